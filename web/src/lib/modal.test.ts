import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import CloseConfirmModal from '$lib/components/onboarding/CloseConfirmModal.svelte';
import { useLocale } from '$lib/testing/break-fixtures';

let behind: HTMLButtonElement;

beforeEach(async () => {
  await useLocale('en-US');
  // The page behind the dialog, with the control that had the focus when it opened.
  behind = document.createElement('button');
  behind.textContent = 'Behind';
  document.body.appendChild(behind);
  behind.focus();
});
afterEach(() => behind.remove());

function open(isSubmitting = false) {
  const onCancel = vi.fn();
  const onConfirm = vi.fn();
  const view = render(CloseConfirmModal, { onCancel, onConfirm, isSubmitting });
  const dialog = screen.getByRole('dialog');
  const buttons = [...dialog.querySelectorAll('button')];
  return { onCancel, onConfirm, view, dialog, first: buttons[0], last: buttons[buttons.length - 1] };
}

describe('modal dialog', () => {
  it('takes the focus when it opens (its safe choice) and makes the page behind inert', () => {
    const { dialog } = open();
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement?.textContent?.trim()).toBe('Keep going');
    expect(behind.closest('[inert]')).not.toBeNull();
  });

  it.each([
    ['Tab on the last control goes to the first', false, 'last', 'first'],
    ['Shift+Tab on the first control goes to the last', true, 'first', 'last']
  ] as const)('keeps the focus: %s', async (_name, shiftKey, from, to) => {
    const parts = open();
    parts[from].focus();
    const moved = await fireEvent.keyDown(parts[from], { key: 'Tab', shiftKey });
    expect(moved).toBe(false);
    expect(document.activeElement).toBe(parts[to]);
  });

  it('focus that lands outside is brought back in', async () => {
    const { dialog } = open();
    behind.focus();
    await fireEvent.focusIn(behind);
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('Escape closes it wherever the focus is', async () => {
    const { onCancel } = open();
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('gives the focus back to where it was, and the page behind its keys, when it closes', () => {
    const { view } = open();
    view.unmount();
    expect(document.activeElement).toBe(behind);
    expect(behind.closest('[inert]')).toBeNull();
  });
});
