// Keyboard for a group of choice buttons marked role="radio": one Tab stop (the checked choice,
// or the first when none is), and the arrow keys, Home and End move to a choice and pick it, as a
// group of native radio buttons does. The buttons stay buttons: a click picks, as before.

const RADIO = '[role="radio"]';

function choices(group: HTMLElement): HTMLElement[] {
  return [...group.querySelectorAll<HTMLElement>(RADIO)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.closest('[role="radiogroup"]') === group
  );
}

function rove(group: HTMLElement) {
  const all = choices(group);
  const checked = all.find((el) => el.getAttribute('aria-checked') === 'true') ?? all[0];
  for (const el of all) el.tabIndex = el === checked ? 0 : -1;
}

const STEP: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function radioGroup(group: HTMLElement) {
  function onKeyDown(event: KeyboardEvent) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const all = choices(group);
    const at = all.indexOf(event.target as HTMLElement);
    if (at < 0) return;
    let next: number;
    if (event.key in STEP) next = (at + STEP[event.key] + all.length) % all.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = all.length - 1;
    else return;
    event.preventDefault();
    all[next].focus();
    if (all[next].getAttribute('aria-checked') !== 'true') all[next].click();
  }

  rove(group);
  // The checked choice changes on clicks and from outside (a record loaded, a preset picked).
  const observer = new MutationObserver(() => rove(group));
  observer.observe(group, { subtree: true, childList: true, attributeFilter: ['aria-checked', 'disabled'] });
  group.addEventListener('keydown', onKeyDown);
  return {
    destroy() {
      observer.disconnect();
      group.removeEventListener('keydown', onKeyDown);
    }
  };
}
