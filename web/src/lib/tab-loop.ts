// The keyboard's lap of a page window. Past a page's last control Chromium hands the focus to
// whatever holds the web view, and in a window that is nothing but the web view that is a press
// that lands nowhere: nothing on the page is focused until the next Tab comes back in at the top.
// Here Tab on the last stop goes to the first and Shift+Tab on the first to the last, so every
// press lands on a control. A page with no control at all keeps the focus where it is.

const CANDIDATES = [
  'a[href]',
  'area[href]',
  'button',
  'input',
  'select',
  'textarea',
  'iframe',
  'summary',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])'
].join(',');

function rendered(el: Element): boolean {
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (node instanceof HTMLElement && node.hidden) return false;
    if (getComputedStyle(node).display === 'none') return false;
  }
  return getComputedStyle(el).visibility !== 'hidden';
}

/** Whether Tab can stop on the element: enabled, in sight, not inert, not taken out of the order. */
export function isTabStop(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || el.matches(':disabled')) return false;
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
  if (el.closest('[inert]')) return false;
  return rendered(el);
}

/** The Tab stops inside `root`, in document order (the pages set no positive tabindex). */
export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(isTabStop);
}

function firstStop(candidates: HTMLElement[]): HTMLElement | undefined {
  return candidates.find(isTabStop);
}

function lastStop(candidates: HTMLElement[]): HTMLElement | undefined {
  for (let i = candidates.length - 1; i >= 0; i--) if (isTabStop(candidates[i])) return candidates[i];
  return undefined;
}

/** Makes Tab and Shift+Tab come round at the ends of the page; returns the function that stops it. */
export function tabLoop(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;

  function onKeyDown(event: KeyboardEvent) {
    // A dialog that keeps the focus, or a control that uses Tab itself, has had its say already.
    if (event.key !== 'Tab' || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
    const candidates = [...doc.querySelectorAll<HTMLElement>(CANDIDATES)];
    const first = firstStop(candidates);
    if (!first) {
      event.preventDefault();
      return;
    }
    const active = doc.activeElement;
    // With nothing focused the browser itself starts at the first (or last) stop.
    if (!active || active === doc.body || active === doc.documentElement) return;
    if (event.shiftKey) {
      if (active !== first && active.compareDocumentPosition(first) & Node.DOCUMENT_POSITION_PRECEDING) return;
      event.preventDefault();
      lastStop(candidates)?.focus();
    } else {
      const last = lastStop(candidates)!;
      if (active !== last && active.compareDocumentPosition(last) & Node.DOCUMENT_POSITION_FOLLOWING) return;
      event.preventDefault();
      first.focus();
    }
  }

  // Bubbling, on the window: it comes after every handler of the page's own.
  win.addEventListener('keydown', onKeyDown);
  return () => win.removeEventListener('keydown', onKeyDown);
}
