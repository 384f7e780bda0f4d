// Where no compositing manager runs, the window system cannot blend a transparent window with
// what lies beneath: the clear space around a card would show as a black rectangle. The shell
// then says so before the page's scripts run (`window.__tovraneShapedWindow`), shows nothing of
// the window at first, and from then on only the shape the page gives it: the card, drawn opaque.
import { invoke } from './backend-api';

const SHAPED_FLAG = '__tovraneShapedWindow';
/** Set on the root element of a shaped window's page, for the styles that differ there. */
export const SHAPED_CLASS = 'shaped-window';

export interface WindowShape {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export const NO_SHAPE: WindowShape = { x: 0, y: 0, width: 0, height: 0, radius: 0 };

export function isShapedWindow(): boolean {
  return typeof window !== 'undefined' && (window as unknown as Record<string, unknown>)[SHAPED_FLAG] === true;
}

/** Sets the root element's class; done as this module loads, before the card is first styled,
 * so that the card never starts from the blended window's look (and never transitions from it). */
export function markShapedWindow(): void {
  if (isShapedWindow()) document.documentElement.classList.add(SHAPED_CLASS);
}

markShapedWindow();

/**
 * The element's border box in the window where it rests (transforms left out: a card fading in
 * from a slightly smaller size is shaped to where it ends), whole pixels that cover it, and its
 * corner radius.
 */
export function shapeOf(element: HTMLElement): WindowShape {
  let left = 0;
  let top = 0;
  for (let e: HTMLElement | null = element; e; e = e.offsetParent as HTMLElement | null) {
    left += e.offsetLeft + (e === element ? 0 : e.clientLeft);
    top += e.offsetTop + (e === element ? 0 : e.clientTop);
  }
  const x = Math.max(0, Math.floor(left));
  const y = Math.max(0, Math.floor(top));
  const radius = Number.parseFloat(getComputedStyle(element).borderTopLeftRadius);
  return {
    x,
    y,
    width: Math.max(0, Math.ceil(left + element.offsetWidth) - x),
    height: Math.max(0, Math.ceil(top + element.offsetHeight) - y),
    radius: Number.isFinite(radius) && radius > 0 ? radius : 0
  };
}

type ShapeFollower = (shaped: boolean) => void;
const followers = new Set<ShapeFollower>();

/**
 * The shell's word that a compositing manager started (`false`: the window is blended again and
 * shows whole) or ended (`true`: the window shows only the shape its page gives it) after the
 * window was made. The page's look and every shaped element follow.
 */
export function followShape(shaped: boolean): void {
  (window as unknown as Record<string, unknown>)[SHAPED_FLAG] = shaped;
  document.documentElement.classList.toggle(SHAPED_CLASS, shaped);
  for (const follow of followers) follow(shaped);
}

/**
 * Svelte action: in a shaped window, the window shows `element` (its border box with its
 * rounded corners) while `shown` is true and nothing while it is false, and follows the
 * element's size. Does nothing while windows are blended, and starts or stops as the shell says
 * a compositing manager ended or started.
 */
export function windowShape(element: HTMLElement, shown: boolean) {
  let visible = shown;
  let last = '';
  let active = false;
  let observer: ResizeObserver | null = null;
  const send = () => {
    const shape = visible ? shapeOf(element) : NO_SHAPE;
    const key = `${shape.x},${shape.y},${shape.width},${shape.height},${shape.radius}`;
    if (key === last) return;
    last = key;
    invoke('plugin:window|set_shape', { ...shape }).catch(() => {
      // The window is closing, or the shell takes no shape: nothing to do about it here.
    });
  };
  const start = () => {
    if (active || !isShapedWindow()) return;
    active = true;
    markShapedWindow();
    observer = typeof ResizeObserver === 'function' ? new ResizeObserver(send) : null;
    observer?.observe(element);
    window.addEventListener('resize', send);
    send();
  };
  const stop = () => {
    if (!active) return;
    active = false;
    observer?.disconnect();
    observer = null;
    window.removeEventListener('resize', send);
    // A later start sends the shape again: the shell dropped it with the compositing manager's coming.
    last = '';
  };
  const follow: ShapeFollower = (shaped) => (shaped ? start() : stop());
  followers.add(follow);
  // Where the shell's word arrives.
  (window as unknown as Record<string, unknown>).__tovraneFollowShape = followShape;
  start();
  return {
    update(next: boolean) {
      visible = next;
      if (active) send();
    },
    destroy() {
      followers.delete(follow);
      stop();
    }
  };
}
