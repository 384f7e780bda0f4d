// What a modal dialog owes the keyboard: it takes the focus when it opens (the element marked
// data-autofocus, else its first control, else the dialog itself), keeps it while open (Tab and
// Shift+Tab wrap inside it; the page behind is inert), closes on Escape wherever the focus is,
// and gives the focus back to where it was when it closes.
import { tabStops } from './tab-loop';

export interface ModalOptions {
  /** Escape anywhere in the page while the dialog is open; absent, Escape does nothing. */
  onEscape?: () => void;
}

export function modal(dialog: HTMLElement, options: ModalOptions = {}) {
  let current = options;
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;

  // Everything outside the dialog's own line of ancestors goes inert: no Tab stop, no click, and
  // nothing of it in the accessibility tree while the dialog is up.
  const madeInert: HTMLElement[] = [];
  for (let node: HTMLElement | null = dialog; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sibling of parent.children) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.hasAttribute('inert')) continue;
      if (sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      sibling.setAttribute('inert', '');
      madeInert.push(sibling);
    }
  }

  const first = dialog.querySelector<HTMLElement>('[data-autofocus]:not([disabled])') ?? tabStops(dialog)[0] ?? dialog;
  first.focus();

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === 'Escape') {
      if (!current.onEscape) return;
      event.preventDefault();
      event.stopPropagation();
      current.onEscape();
      return;
    }
    if (event.key !== 'Tab') return;
    const all = tabStops(dialog);
    if (all.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const active = document.activeElement as HTMLElement | null;
    const inside = active !== null && dialog.contains(active);
    const at = inside ? all.indexOf(active) : -1;
    if (event.shiftKey && (at <= 0 || !inside)) {
      event.preventDefault();
      all[all.length - 1].focus();
    } else if (!event.shiftKey && (at === all.length - 1 || !inside || at < 0)) {
      event.preventDefault();
      all[0].focus();
    }
  }

  // Focus that lands outside (a script, a click on the blurred page) is brought back in.
  function onFocusIn(event: FocusEvent) {
    if (event.target instanceof Node && !dialog.contains(event.target)) dialog.focus();
  }

  window.addEventListener('keydown', onKeyDown, true);
  document.addEventListener('focusin', onFocusIn);

  return {
    update(next: ModalOptions = {}) {
      current = next;
    },
    destroy() {
      window.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('focusin', onFocusIn);
      for (const el of madeInert) el.removeAttribute('inert');
      const active = document.activeElement;
      const focusWasInside = active === null || active === document.body || dialog.contains(active);
      if (focusWasInside && opener && opener.isConnected) opener.focus();
    }
  };
}
