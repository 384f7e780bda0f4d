import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { installBreakBridge, setPageUrl, settingsWith, timerState, useLocale } from '$lib/testing/break-fixtures';
import { textsReady } from '$lib/i18n';
import PreBreak from './+page.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
  setPageUrl('/');
});

const WARNING = { state: 'preBreakWarning' as const, remainingSeconds: 20, totalSeconds: 25 };

async function mount(url: string, bridge: MockBridge, locale: 'en-US' | 'es-ES' = 'en-US') {
  bridge.handle('plugin:webview|label', () => 'prebreak');
  setPageUrl(url);
  await useLocale(locale);
  render(PreBreak);
  await vi.advanceTimersByTimeAsync(0);
  return bridge;
}

const closes = (bridge: MockBridge) => bridge.callsTo('plugin:window|close').length;
const countdown = () => screen.getByTestId('countdown').textContent;
const barWidth = () => (screen.getByTestId('progress-fill') as HTMLElement).style.width;

describe('pre-break toast', () => {
  it.each([
    ['/prebreak?type=long', 'en-US', 'Take a Long Break', 'Long break'],
    ['/prebreak?type=short', 'es-ES', 'Toma un descanso corto', 'Descanso corto'],
    ['/prebreak?type=other', 'en-US', 'Take a Short Break', 'Short break']
  ] as const)('%s in %s is titled "%s"', async (url, locale, title, badge) => {
    await mount(url, installBreakBridge({ timer: WARNING }), locale);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(badge)).toBeInTheDocument();
    // The seconds are the time until the break, and say so.
    expect(screen.getByTestId('starts-in').textContent).toBe(locale === 'es-ES' ? 'Empieza en' : 'Starts in');
  });

  it.each([
    ['/prebreak?type=long', 'en-US', 'Long break is coming soon', 'Starts in'],
    ['/prebreak?type=short', 'es-ES', 'Se acerca un descanso corto', 'Empieza en']
  ] as const)('%s in %s is announced by a live region filled once the toast is up', async (url, locale, said, timerName) => {
    const bridge = await mount(url, installBreakBridge({ timer: WARNING }), locale);
    // The toast takes no focus: the alert is what is heard, and only text that comes after the
    // region exists is read out.
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('');
    expect(bridge.callsTo('plugin:window|announce')).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(alert.textContent).toBe(said);
    // The same words, once, for a screen reader on the desktop, which hears no live region of
    // the web engine's.
    expect(bridge.callsTo('plugin:window|announce').map((c) => c.args)).toEqual([{ text: said }]);
    expect(screen.getByRole('timer', { name: timerName }).textContent).toBe('00:20');
  });

  it('says nothing while its texts are not in, rather than a key', async () => {
    setPageUrl('/prebreak?type=short');
    await useLocale('en-US');
    textsReady.set(false);
    installBreakBridge({ timer: WARNING }).handle('plugin:webview|label', () => 'prebreak');
    render(PreBreak);
    await vi.advanceTimersByTimeAsync(500);
    expect(screen.getByRole('alert').textContent).toBe('');
    textsReady.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('alert').textContent).toBe('Short break is coming soon');
  });

  it('a discipline saved while the toast is up changes its buttons at once', async () => {
    const bridge = await mount('/prebreak', installBreakBridge({ timer: WARNING }));
    expect(screen.queryAllByRole('button')).toHaveLength(3);
    bridge.emit('settings-changed', settingsWith({ breakDiscipline: 'strict', preBreakWarningSeconds: 300 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    // The countdown keeps its own length.
    expect(countdown()).toBe('00:20');
    expect(barWidth()).toBe('80%');
  });

  it('counts down with a draining bar, seeded by the settings then by the first pre-break event', async () => {
    const bridge = await mount('/prebreak?type=short', installBreakBridge({ timer: WARNING }));
    // The poll keeps the settings' 25 s as the total.
    expect(countdown()).toBe('00:20');
    expect(barWidth()).toBe('80%');
    bridge.emit('timer-update', timerState({ state: 'preBreakWarning', remainingSeconds: 23 }));
    await vi.advanceTimersByTimeAsync(0);
    bridge.emit('timer-update', timerState({ state: 'preBreakWarning', remainingSeconds: 10 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()).toBe('00:10');
    expect(barWidth()).toMatch(/^43\.47/);
  });

  it('shows no second before the timer is read or heard, never the whole warning a late toast is already into', async () => {
    const bridge = installBreakBridge({ timer: WARNING, settings: { preBreakWarningSeconds: 25 } });
    bridge.handle('get_timer_state', () => new Promise(() => {}));
    await mount('/prebreak', bridge);
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()?.trim()).toBe('');
    bridge.emit('pre-break-warning', { remainingSeconds: 23, kind: 'short' });
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()).toBe('00:23');
    expect(barWidth()).toBe('92%');
  });

  it('takes the kind from "pre-break-warning"', async () => {
    const bridge = await mount('/prebreak?type=short', installBreakBridge({ timer: WARNING }));
    bridge.emit('pre-break-warning', { remainingSeconds: 15, kind: 'long' });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('heading').textContent).toBe('Take a Long Break');
    expect(countdown()).toBe('00:15');
  });

  it.each([
    ['relaxed', ['Skip', 'Postpone 1 min', 'Postpone 5 min']],
    ['balanced', ['Postpone 1 min', 'Postpone 5 min']],
    ['strict', []]
  ] as const)('%s discipline offers %o', async (discipline, expected) => {
    await mount('/prebreak', installBreakBridge({ timer: WARNING, settings: { breakDiscipline: discipline } }));
    expect(screen.queryAllByRole('button').map((b) => b.textContent?.trim())).toEqual(expected);
  });

  it.each([
    ['Postpone 1 min', 'postpone_break', { seconds: 60 }],
    ['Postpone 5 min', 'postpone_break', { seconds: 300 }],
    ['Skip', 'skip_break', {}]
  ])('"%s" sends %s %o and closes the toast', async (label, command, args) => {
    const bridge = await mount('/prebreak', installBreakBridge({ timer: WARNING }));
    await fireEvent.click(screen.getByRole('button', { name: label }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsTo(command).map((c) => c.args)).toEqual([args]);
    expect(closes(bridge)).toBe(1);
  });

  it.each([
    ['a stale refusal closes the toast without a report', 'Can only postpone during working state', 1, 0],
    ['any other failure is reported and the toast stays', 'Postpone not allowed in current discipline mode', 0, 1]
  ])('a failed postpone: %s', async (_case, failure, closed, reported) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBreakBridge({ timer: WARNING });
    bridge.handle('postpone_break', () => Promise.reject(failure));
    await mount('/prebreak', bridge);
    await fireEvent.click(screen.getByRole('button', { name: 'Postpone 1 min' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(closes(bridge)).toBe(closed);
    expect(error.mock.calls.filter((c) => c[0] === '[prebreak] Failed to postpone break')).toHaveLength(reported);
    expect(screen.getByRole('button', { name: 'Postpone 1 min' })).not.toBeDisabled();
  });

  it.each(['shortBreak', 'longBreak', 'idle'] as const)('closes itself when a poll finds %s', async (state) => {
    const bridge = await mount('/prebreak', installBreakBridge({ timer: WARNING }));
    expect(closes(bridge)).toBe(0);
    bridge.handle('get_timer_state', () => timerState({ state }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(closes(bridge)).toBeGreaterThan(0);
  });

  it('a working snapshot above the total leaves the seconds shown alone; a paused one keeps it open', async () => {
    const bridge = await mount('/prebreak', installBreakBridge({ timer: WARNING }));
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 320, isPaused: true, pauseReason: 'manual' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()).toBe('00:20');
    expect(closes(bridge)).toBe(0);
    expect(screen.getByRole('button', { name: 'Skip' })).not.toBeDisabled();
  });

  it('a first pre-break event at 0 s gives a total of 1, never 0', async () => {
    const bridge = installBreakBridge({ timer: WARNING });
    bridge.handle('get_settings', () => Promise.reject('unreadable'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('get_timer_state', () => new Promise(() => {}));
    await mount('/prebreak', bridge);
    bridge.emit('timer-update', timerState({ state: 'preBreakWarning', remainingSeconds: 0 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(barWidth()).toBe('0%');
  });
});
