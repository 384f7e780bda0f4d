import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { clearShowHooks, experience, installBreakBridge, setPageUrl, settingsWith, timerState, useLocale } from '$lib/testing/break-fixtures';
import LightBreak from './+page.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
  clearShowHooks();
  setPageUrl('/');
});

const cardVisible = () => screen.getByTestId('light-card').classList.contains('visible');
const buttons = () => screen.getAllByRole('button').map((b) => b.textContent?.trim());

async function mount(url: string, bridge: MockBridge) {
  setPageUrl(url);
  await useLocale('en-US');
  render(LightBreak);
  (window as unknown as { __tovraneScheduleShow: () => void }).__tovraneScheduleShow();
  await vi.advanceTimersByTimeAsync(100);
  return bridge;
}

describe('light-break card', () => {
  it.each([
    ['relaxed', ['Take Full Break', 'Snooze', 'Skip Break'], false],
    ['balanced', ['Take Full Break', 'Snooze'], false],
    ['strict', ['Take Full Break'], true]
  ] as const)('%s discipline offers exactly its actions', async (discipline, expected, strict) => {
    await mount('/light-break?type=short', installBreakBridge({ settings: { breakDiscipline: discipline } }));
    expect(buttons()).toEqual(expected);
    expect(screen.queryByText('Strict Mode') !== null).toBe(strict);
  });

  it.each([
    ['Snooze', 'snooze_light_break'],
    ['Skip Break', 'skip_active_break']
  ])('"%s" fades the card out, then sends %s', async (label, command) => {
    const bridge = await mount('/light-break?type=long', installBreakBridge());
    expect(screen.getByRole('heading').textContent).toBe('Take a Long Break');
    await fireEvent.click(screen.getByRole('button', { name: label }));
    expect(cardVisible()).toBe(false);
    await vi.advanceTimersByTimeAsync(150);
    expect(bridge.callsTo(command)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.callsTo(command).map((c) => c.args)).toEqual([{}]);
  });

  it('a discipline saved during the break changes the buttons at once', async () => {
    const bridge = await mount('/light-break?type=short', installBreakBridge());
    expect(buttons()).toEqual(['Take Full Break', 'Snooze', 'Skip Break']);
    bridge.emit('settings-changed', settingsWith({ breakDiscipline: 'balanced' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(buttons()).toEqual(['Take Full Break', 'Snooze']);
  });

  it('a stale snooze closes the card and reports nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBreakBridge();
    bridge.handle('snooze_light_break', () => Promise.reject('Can only snooze while on a break'));
    await mount('/light-break?type=short', bridge);
    await fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    await vi.advanceTimersByTimeAsync(600);
    expect(bridge.callsTo('hide_break_overlay_preview')).toHaveLength(1);
    expect(error).not.toHaveBeenCalled();
  });

  it.each([
    [true, false],
    [false, true]
  ])('take_full_break answering %s leaves the card visible: %s', async (answer, staysVisible) => {
    const bridge = installBreakBridge();
    bridge.handle('take_full_break', () => answer);
    await mount('/light-break?type=short', bridge);
    await fireEvent.click(screen.getByRole('button', { name: 'Take Full Break' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsTo('take_full_break')).toHaveLength(1);
    expect(cardVisible()).toBe(staysVisible);
    expect(screen.getByRole('button', { name: 'Take Full Break' })).not.toBeDisabled();
  });

  it.each([
    ['working', 20, true, true],
    ['working', 30, true, false],
    ['working', 1, false, true],
    ['working', 2, false, false],
    ['preBreakWarning', 300, true, true],
    ['idle', 0, true, false],
    ['postureReminder', 0, true, false],
    ['dailyLimitReached', 0, true, false]
  ] as const)('in %s with %i s left (warnings %s) take-full-break enabled: %s', async (state, remaining, warn, enabled) => {
    const bridge = installBreakBridge({
      settings: { preBreakNotificationEnabled: warn, preBreakWarningSeconds: 25 },
      timer: { state, remainingSeconds: remaining }
    });
    await mount('/light-break?type=short', bridge);
    expect(!screen.getByRole('button', { name: 'Take Full Break' }).hasAttribute('disabled')).toBe(enabled);
  });

  it('a preview disables every action but the two close buttons and reads the preview teaser', async () => {
    const bridge = await mount(
      '/light-break?type=short&preview=true',
      installBreakBridge({
        experience: experience(),
        settings: { shortBreakMinutes: 6 },
        timer: { state: 'working', remainingSeconds: 1495, totalSeconds: 1500 }
      })
    );
    // The length of the break it stands for, not the work session running behind it.
    expect(screen.getByTestId('countdown').textContent).toBe('06:00');
    expect((screen.getByTestId('progress-fill') as HTMLElement).style.width).toBe('0%');
    const enabled = screen.getAllByRole('button').filter((b) => !b.hasAttribute('disabled'));
    expect(enabled.map((b) => b.textContent?.trim())).toEqual(['Close Preview', 'Close Preview']);
    expect(screen.getByTestId('teaser').textContent).toMatch(/^Preview:/);
    await fireEvent.click(enabled[0]);
    await vi.advanceTimersByTimeAsync(250);
    expect(bridge.callsTo('hide_break_overlay_preview')).toHaveLength(1);
  });

  it('is announced once it shows, and its countdown is a timer named for what it counts', async () => {
    const bridge = installBreakBridge({ timer: { state: 'longBreak', remainingSeconds: 600 } });
    setPageUrl('/light-break?type=long');
    await useLocale('en-US');
    render(LightBreak);
    await vi.advanceTimersByTimeAsync(500);
    expect(screen.getByRole('alert').textContent).toBe('');
    expect(bridge.callsTo('plugin:window|announce')).toEqual([]);
    (window as unknown as { __tovraneScheduleShow: () => void }).__tovraneScheduleShow();
    await vi.advanceTimersByTimeAsync(300);
    expect(cardVisible()).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('Take a Long Break');
    // The same words, once, for a screen reader on the desktop.
    expect(bridge.callsTo('plugin:window|announce').map((c) => c.args)).toEqual([{ text: 'Take a Long Break' }]);
    expect(screen.getByRole('timer', { name: 'Time left' }).textContent).toBe('10:00');
  });

  it('stays invisible without a show signal, and counts down from "timer-update"', async () => {
    setPageUrl('/light-break?type=short');
    await useLocale('en-US');
    const bridge = installBreakBridge({ experience: experience() });
    render(LightBreak);
    await vi.advanceTimersByTimeAsync(2000);
    expect(cardVisible()).toBe(false);
    expect(screen.getByTestId('teaser').textContent).toBe('A gentle neck reset to undo screen tension.');
    bridge.emit('timer-update', timerState({ remainingSeconds: 75 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByTestId('countdown').textContent).toBe('01:15');
  });

  // Without a compositing manager the shell shapes the window to what the page gives it: nothing
  // until the card shows, then the card's box (the window would show black around it otherwise).
  it.each([
    [true, [{ x: 0, y: 0, width: 0, height: 0 }, { x: 6, y: 6, width: 368, height: 368 }, { x: 0, y: 0, width: 0, height: 0 }]],
    [false, []]
  ] as const)('a window the shell shapes (%s) shows exactly the card while it is shown', async (shaped, shapes) => {
    const g = window as unknown as Record<string, unknown>;
    if (shaped) g.__tovraneShapedWindow = true;
    // The card rests 6 px inside a 380 px window (jsdom lays nothing out).
    const props = ['offsetLeft', 'offsetTop', 'offsetWidth', 'offsetHeight'] as const;
    const values = { offsetLeft: 6, offsetTop: 6, offsetWidth: 368, offsetHeight: 368 };
    const spies = props.map((p) => vi.spyOn(HTMLElement.prototype, p, 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'light-card' ? values[p] : 0;
    }));
    try {
      setPageUrl('/light-break?type=short&preview=true');
      await useLocale('en-US');
      const bridge = installBreakBridge();
      bridge.handle('plugin:window|set_shape', () => null);
      render(LightBreak);
      await vi.advanceTimersByTimeAsync(100);
      (window as unknown as { __tovraneScheduleShow: () => void }).__tovraneScheduleShow();
      await vi.advanceTimersByTimeAsync(100);
      expect(cardVisible()).toBe(true);
      await fireEvent.click(screen.getAllByRole('button', { name: 'Close Preview' })[0]);
      await vi.advanceTimersByTimeAsync(250);
      const sent = bridge.callsTo('plugin:window|set_shape').map(({ args }) => ({
        x: args.x,
        y: args.y,
        width: args.width,
        height: args.height
      }));
      expect(sent).toEqual(shapes);
      expect(document.documentElement.classList.contains('shaped-window')).toBe(shaped);
    } finally {
      for (const spy of spies) spy.mockRestore();
      delete g.__tovraneShapedWindow;
      document.documentElement.classList.remove('shaped-window');
    }
  });
  // A compositing manager that ends and starts again while the card is up: the shell says so,
  // and the page shapes its window only while nothing blends.
  it('follows the compositing manager coming and going while the card is shown', async () => {
    const props = ['offsetLeft', 'offsetTop', 'offsetWidth', 'offsetHeight'] as const;
    const values = { offsetLeft: 6, offsetTop: 6, offsetWidth: 368, offsetHeight: 368 };
    const spies = props.map((p) => vi.spyOn(HTMLElement.prototype, p, 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'light-card' ? values[p] : 0;
    }));
    const g = window as unknown as Record<string, unknown>;
    const follow = (shaped: boolean) => (g.__tovraneFollowShape as (shaped: boolean) => void)(shaped);
    try {
      setPageUrl('/light-break?type=short&preview=true');
      await useLocale('en-US');
      const bridge = installBreakBridge();
      bridge.handle('plugin:window|set_shape', () => null);
      render(LightBreak);
      await vi.advanceTimersByTimeAsync(100);
      (window as unknown as { __tovraneScheduleShow: () => void }).__tovraneScheduleShow();
      await vi.advanceTimersByTimeAsync(100);
      const shapes = () => bridge.callsTo('plugin:window|set_shape').map(({ args }) => [args.width, args.height]);
      expect(shapes()).toEqual([]);

      follow(true);
      expect(g.__tovraneShapedWindow).toBe(true);
      expect(document.documentElement.classList.contains('shaped-window')).toBe(true);
      expect(shapes()).toEqual([[368, 368]]);

      follow(false);
      expect(g.__tovraneShapedWindow).toBe(false);
      expect(document.documentElement.classList.contains('shaped-window')).toBe(false);
      window.dispatchEvent(new Event('resize'));
      expect(shapes()).toEqual([[368, 368]]);

      // Gone again: the shell dropped the shape when it came, so the page sends it anew.
      follow(true);
      expect(shapes()).toEqual([[368, 368], [368, 368]]);
    } finally {
      for (const spy of spies) spy.mockRestore();
      delete g.__tovraneShapedWindow;
      document.documentElement.classList.remove('shaped-window');
    }
  });
});
