import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useLocale } from '$lib/testing/break-fixtures';
import ShortcutRecorder from './ShortcutRecorder.svelte';

beforeEach(() => useLocale('en-US'));

function mount(value: string | null = 'CmdOrCtrl+Shift+P') {
  const oncapture = vi.fn();
  render(ShortcutRecorder, {
    value,
    editLabel: 'Edit',
    recordingLabel: 'Press keys',
    clearLabel: 'Clear',
    hint: 'hint',
    pendingLabel: 'Saving',
    name: 'Pause',
    oncapture
  });
  return oncapture;
}

const recording = () => screen.queryByRole('button', { name: /^Press keys/ }) !== null;

describe('shortcut recorder keys', () => {
  it.each([
    ['Tab', { key: 'Tab', code: 'Tab' }],
    ['Shift+Tab', { key: 'Tab', code: 'Tab', shiftKey: true }]
  ])('%s leaves the recorder: nothing is recorded and the focus moves as usual', async (_name, key) => {
    const oncapture = mount();
    await fireEvent.click(screen.getByRole('button', { name: /^Edit/ }));
    expect(recording()).toBe(true);
    const moved = await fireEvent.keyDown(window, key);
    expect(moved).toBe(true); // the default action (moving the focus) is not suppressed
    expect(recording()).toBe(false);
    expect(oncapture).not.toHaveBeenCalled();
    // The next keys are the page's again.
    await fireEvent.keyDown(window, { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true });
    expect(oncapture).not.toHaveBeenCalled();
  });

  it('Escape ends the recording by removing the shortcut, and is never recorded itself', async () => {
    const oncapture = mount();
    await fireEvent.click(screen.getByRole('button', { name: /^Edit/ }));
    const moved = await fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(moved).toBe(false);
    expect(recording()).toBe(false);
    expect(oncapture).toHaveBeenCalledTimes(1);
    expect(oncapture).toHaveBeenCalledWith(null);
  });

  it('a combination is still recorded, and Ctrl+Tab counts as one', async () => {
    const oncapture = mount(null);
    await fireEvent.click(screen.getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'Tab', code: 'Tab', ctrlKey: true });
    expect(oncapture).toHaveBeenCalledWith('Ctrl+Tab');
    await fireEvent.click(screen.getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true });
    expect(oncapture).toHaveBeenLastCalledWith('Ctrl+Shift+K');
  });
});
