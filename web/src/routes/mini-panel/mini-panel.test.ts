import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import type { DailyWorkProgress, TimerState } from '$lib/backend-api';
import { installMockBridge, removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { setPageUrl, settingsWith, summaryWith, timerState, useLocale } from '$lib/testing/break-fixtures';
import { formatHoursMinutes, formatMinutesSeconds, miniPanelView } from './mini-panel-model';
import MiniPanel from './+page.svelte';

// Whole flows through many steps; slow machines need more than the default.
vi.setConfig({ testTimeout: 20_000 });

const events = vi.hoisted(() => [] as { event: string; properties: Record<string, unknown> }[]);
vi.mock('$lib/analytics', () => ({
  trackFrontendEvent: (event: string, properties: Record<string, unknown> = {}) => events.push({ event, properties }),
  initAnalytics: () => Promise.resolve()
}));

const progress = (over: Partial<DailyWorkProgress> = {}): DailyWorkProgress => ({
  workedSeconds: 3 * 3600,
  limitSeconds: 8 * 3600,
  remainingSeconds: 5 * 3600 + 5 * 60,
  progressPercentage: 40,
  limitEnabled: true,
  limitHours: 8,
  ...over
});

const MIN = 60;

describe('mini panel figures', () => {
  const settings = settingsWith({ workDurationMinutes: 25, shortBreakMinutes: 5, breaksUntilLong: 4 });
  it.each([
    ['idle at the start of a cycle', { state: 'idle', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 0 }, 25 * MIN, 115 * MIN, 0, 0],
    ['working, 10 of 25 minutes done, one break taken', { state: 'working', remainingSeconds: 15 * MIN, totalSeconds: 25 * MIN, breaksCompleted: 1 }, 15 * MIN, 15 * MIN + 2 * 30 * MIN, 0.4, 0.35],
    ['warning before a break counts as working', { state: 'preBreakWarning', remainingSeconds: 20, totalSeconds: 25 * MIN, breaksCompleted: 0 }, 20, 20 + 3 * 30 * MIN, (25 * MIN - 20) / (25 * MIN), (25 * MIN - 20) / (100 * MIN)],
    ['first short break of a cycle', { state: 'shortBreak', remainingSeconds: 3 * MIN, totalSeconds: 5 * MIN, breaksCompleted: 0 }, 28 * MIN, 88 * MIN, 1, 0.25],
    ['long break', { state: 'longBreak', remainingSeconds: 10 * MIN, totalSeconds: 15 * MIN, breaksCompleted: 3 }, 35 * MIN, 10 * MIN, 1, 1],
    ['posture reminder', { state: 'postureReminder', remainingSeconds: 5, totalSeconds: 5, breaksCompleted: 2 }, 25 * MIN, 2 * 25 * MIN + 5 * MIN, 0, 0.5],
    ['daily limit reached', { state: 'dailyLimitReached', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 2 }, null, null, 0, 0.5]
  ] as const)('%s', (_name, state, short, long, shortProgress, longProgress) => {
    const view = miniPanelView(timerState(state as Partial<TimerState>), settings, progress());
    expect(view.shortBreakRemainingSeconds).toBe(short);
    expect(view.longBreakRemainingSeconds).toBe(long);
    expect(view.shortProgress).toBeCloseTo(shortProgress);
    expect(view.longProgress).toBeCloseTo(longProgress);
  });

  it('with one work block per cycle every break is long', () => {
    const view = miniPanelView(
      timerState({ state: 'working', remainingSeconds: 600, totalSeconds: 1500, breaksCompleted: 7 }),
      settingsWith({ breaksUntilLong: 1 }),
      null
    );
    expect(view.longBreakRemainingSeconds).toBe(view.shortBreakRemainingSeconds);
  });

  it('without settings or state there is nothing to count', () => {
    expect(miniPanelView(null, null, null)).toEqual({
      shortProgress: 0,
      longProgress: 0,
      dailyProgress: 0,
      shortBreakRemainingSeconds: null,
      longBreakRemainingSeconds: null,
      dailyRemainingSeconds: null,
      isPaused: false
    });
  });

  it.each([
    [null, '--', '--'],
    [0, '00:00', '0h 0m'],
    [-5, '00:00', '0h 0m'],
    [59.6, '01:00', '0h 1m'],
    [6000, '100:00', '1h 40m'],
    [7 * 3600 + 5 * 60, '425:00', '7h 5m']
  ])('%s seconds read %s and %s', (value, minutes, hours) => {
    expect(formatMinutesSeconds(value)).toBe(minutes);
    expect(formatHoursMinutes(value)).toBe(hours);
  });
});

function installPanelBridge(over: { timer?: Partial<TimerState>; daily?: Partial<DailyWorkProgress>; summary?: object } = {}) {
  const bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  bridge.handle('get_timer_state', () => timerState({ state: 'working', remainingSeconds: 900, totalSeconds: 1500, breaksCompleted: 1, ...over.timer }));
  bridge.handle('get_settings', () => settingsWith({ workDurationMinutes: 25, shortBreakMinutes: 5, breaksUntilLong: 4 }));
  bridge.handle('get_daily_work_progress', () => progress(over.daily));
  bridge.handle('get_gamification_summary', () => summaryWith(over.summary ?? {}));
  bridge.handle('get_no_interruptions_mode', () => false);
  for (const name of ['pause_timer', 'resume_timer', 'show_settings_window', 'acknowledge_gamification_summary']) {
    bridge.handle(name, () => null);
  }
  bridge.handle('toggle_no_interruptions_mode', () => true);
  bridge.handle('plugin:window|start_dragging', () => null);
  bridge.handle('plugin:window|set_size', () => Promise.reject('window.set_size not allowed'));
  return bridge;
}

async function mount(bridge: MockBridge, url = '/mini-panel?controls=0') {
  setPageUrl(url);
  await useLocale('en-US');
  render(MiniPanel);
  await vi.advanceTimersByTimeAsync(50);
  return bridge;
}

const text = (id: string) => screen.getByTestId(id).textContent?.trim();
const width = (id: string) => (screen.getByTestId(id) as HTMLElement).style.width;

beforeEach(() => {
  events.length = 0;
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
  setPageUrl('/');
});

describe('mini panel page', () => {
  it.each([
    ['idle', { state: 'idle', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 0 }, ['25:00', '115:00', '5h 5m'], ['0%', '0%', '40%'], false],
    ['working', { state: 'working', remainingSeconds: 900, totalSeconds: 1500, breaksCompleted: 1 }, ['15:00', '75:00', '5h 5m'], ['40%', '35%', '40%'], false],
    ['paused while working', { state: 'working', remainingSeconds: 900, totalSeconds: 1500, breaksCompleted: 1, isPaused: true }, ['15:00', '75:00', '5h 5m'], ['40%', '35%', '40%'], true],
    ['in a short break', { state: 'shortBreak', remainingSeconds: 180, totalSeconds: 300, breaksCompleted: 0 }, ['28:00', '88:00', '5h 5m'], ['100%', '25%', '40%'], false],
    ['at the daily limit', { state: 'dailyLimitReached', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 0 }, ['--', '--', '5h 5m'], ['0%', '0%', '40%'], false]
  ] as const)('%s', async (_name, timer, values, bars, paused) => {
    await mount(installPanelBridge({ timer: timer as Partial<TimerState> }));
    expect([text('value-short'), text('value-long'), text('value-daily')]).toEqual(values);
    expect([width('bar-short'), width('bar-long'), width('bar-daily')]).toEqual(bars);
    expect(text('header-countdown')).toBe(values[0]);
    expect(screen.queryByTestId('paused-pill')?.textContent?.trim() ?? null).toBe(paused ? 'Paused' : null);
    expect(screen.getByText('Short break')).toBeInTheDocument();
    expect(screen.getByTestId('gamification-chip')).toBeInTheDocument();
    expect(screen.queryByTestId('controls')).toBeNull();
  });

  it('follows timer updates; the daily row is empty without a limit', async () => {
    const bridge = await mount(installPanelBridge({ daily: { limitEnabled: false } }));
    expect(text('value-daily')).toBe('--');
    expect(width('bar-daily')).toBe('0%');
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 61, totalSeconds: 1500, breaksCompleted: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(text('value-short')).toBe('01:01');
  });

  it('follows a settings save at once, also during a break', async () => {
    const bridge = await mount(installPanelBridge({ timer: { state: 'shortBreak', remainingSeconds: 47, totalSeconds: 60, breaksCompleted: 0 } }));
    // 47 s of the break and a 25-minute session after it; the long break 47 s + 2 × 30 min + 25 min.
    expect([text('value-short'), text('value-long')]).toEqual(['25:47', '85:47']);
    bridge.emit('settings-changed', settingsWith({ workDurationMinutes: 1, shortBreakMinutes: 1, longBreakMinutes: 1, breaksUntilLong: 4 }));
    await vi.advanceTimersByTimeAsync(0);
    expect([text('value-short'), text('value-long')]).toEqual(['01:47', '05:47']);
    expect(text('header-countdown')).toBe('01:47');
    // No command was needed for it.
    expect(bridge.callsTo('get_settings')).toHaveLength(1);
  });

  it('shows the first failure of start-up and keeps what arrived before it', async () => {
    const bridge = installPanelBridge();
    bridge.handle('get_daily_work_progress', () => Promise.reject('Statistics are not available'));
    await mount(bridge);
    expect(text('action-error')).toBe('Statistics are not available');
    expect(text('value-short')).toBe('15:00');
    expect(text('value-daily')).toBe('--');
    expect(bridge.callsTo('get_gamification_summary')).toHaveLength(0);
  });

  it('reloads the summary when a break was counted or the daily limit is reached, and polls every 30 s', async () => {
    const bridge = await mount(installPanelBridge());
    const loads = () => bridge.callsTo('get_gamification_summary').length;
    expect(loads()).toBe(1);
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 800, totalSeconds: 1500, breaksCompleted: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(1);
    bridge.emit('timer-update', timerState({ state: 'shortBreak', remainingSeconds: 300, totalSeconds: 300, breaksCompleted: 2 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(2);
    bridge.emit('timer-update', timerState({ state: 'dailyLimitReached', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 2 }));
    bridge.emit('timer-update', timerState({ state: 'dailyLimitReached', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 2 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(3);

    // While not working the poll reads only the progress.
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsTo('get_daily_work_progress')).toHaveLength(2);
    expect(loads()).toBe(3);
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 1500, totalSeconds: 1500, breaksCompleted: 2 }));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsTo('get_daily_work_progress')).toHaveLength(3);
    expect(loads()).toBe(4);
    expect(events.filter((e) => e.event === 'gamification_surface_seen')).toHaveLength(1);
  });

  it('acknowledges only the latest milestone, six seconds after it appeared', async () => {
    const bridge = installPanelBridge({ summary: { milestoneReached: 'bestStreak', bestBreakStreak: 5 } });
    await mount(bridge);
    expect(screen.getByTestId('milestone-banner').textContent).toContain('New best streak: 5!');
    // The small window holds one of the two: the banner stands in the chip's place.
    expect(screen.queryByTestId('gamification-chip')).toBeNull();
    await vi.advanceTimersByTimeAsync(4000);
    // A higher best streak arrives: a new key, the timer starts again.
    bridge.handle('get_gamification_summary', () => summaryWith({ milestoneReached: 'bestStreak', bestBreakStreak: 6 }));
    bridge.emit('timer-update', timerState({ state: 'shortBreak', breaksCompleted: 2 }));
    await vi.advanceTimersByTimeAsync(4000);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(bridge.callsTo('acknowledge_gamification_summary').map((c) => c.args)).toEqual([
      { achievementIds: [], milestoneId: 'bestStreak', bestBreakStreak: 6 }
    ]);
    expect(screen.queryByTestId('milestone-banner')).toBeNull();
    expect(screen.getByTestId('gamification-chip')).toBeInTheDocument();
    expect(events.filter((e) => e.event === 'gamification_milestone_shown').map((e) => e.properties.surface)).toEqual([
      'mini_panel',
      'mini_panel'
    ]);
  });

  it('a failed acknowledgement is silent and still clears the banner', async () => {
    const bridge = installPanelBridge({ summary: { milestoneReached: 'firstBreak', newlyUnlockedAchievementIds: ['firstBreak'] } });
    bridge.handle('acknowledge_gamification_summary', () => Promise.reject('store failed'));
    await mount(bridge);
    await vi.advanceTimersByTimeAsync(6000);
    expect(screen.queryByTestId('milestone-banner')).toBeNull();
    expect(screen.queryByTestId('action-error')).toBeNull();
  });

  it('offers pause or resume, Focus and Settings with controls=1', async () => {
    const bridge = await mount(installPanelBridge(), '/mini-panel?controls=1');
    await fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    expect(bridge.callsTo('pause_timer')).toHaveLength(1);
    bridge.emit('timer-update', timerState({ state: 'working', isPaused: true, breaksCompleted: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    expect(bridge.callsTo('resume_timer')).toHaveLength(1);

    const focus = screen.getByRole('checkbox', { name: 'No Interruptions' });
    expect(focus.dataset.active).toBe('false');
    expect(focus.getAttribute('aria-checked')).toBe('false');
    await fireEvent.click(focus);
    await vi.advanceTimersByTimeAsync(0);
    expect(focus.dataset.active).toBe('true');
    expect(focus.getAttribute('aria-checked')).toBe('true');
    bridge.emit('no-interruptions-changed', false);
    await vi.advanceTimersByTimeAsync(0);
    expect(focus.dataset.active).toBe('false');

    bridge.handle('show_settings_window', () => Promise.reject('Settings window not found'));
    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(text('action-error')).toBe('Settings window not found');
    // The next successful action clears it.
    await fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByTestId('action-error')).toBeNull();
  });

  it('drags the window from anywhere but a button', async () => {
    const bridge = await mount(installPanelBridge(), '/mini-panel?controls=1');
    const panel = screen.getByTestId('mini-panel');
    // The panel is the page's main landmark, headed by the application's name.
    expect(screen.getByRole('main')).toBe(panel);
    expect(screen.getByRole('heading', { level: 1, name: 'Tovrane' })).toBeInTheDocument();
    await fireEvent.mouseDown(screen.getByTestId('row-long'), { button: 0 });
    await fireEvent.mouseDown(panel, { button: 2 });
    await fireEvent.mouseDown(screen.getByRole('button', { name: 'Settings' }), { button: 0 });
    expect(bridge.callsTo('plugin:window|start_dragging')).toHaveLength(1);
  });
});
