import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import type { GamificationSummary, UserStatistics } from '$lib/backend-api';
import { installMockBridge, removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { settingsWith, summaryWith, timerState, useLocale } from '$lib/testing/break-fixtures';
import StatisticsSection from './StatisticsSection.svelte';

// Whole flows through many steps; slow machines need more than the default.
vi.setConfig({ testTimeout: 20_000 });

const events = vi.hoisted(() => [] as { event: string; properties: Record<string, unknown> }[]);
vi.mock('$lib/analytics', () => ({
  trackFrontendEvent: (event: string, properties: Record<string, unknown> = {}) => events.push({ event, properties }),
  initAnalytics: () => Promise.resolve()
}));

// Daylight saving ends in this zone on Sunday 2025-10-26, a day of 25 hours.
const previousTz = process.env.TZ;
process.env.TZ = 'Europe/Madrid';
afterAll(() => {
  if (previousTz === undefined) delete process.env.TZ;
  else process.env.TZ = previousTz;
});

const local = (mo: number, d: number, h = 0, mi = 0) => new Date(2025, mo - 1, d, h, mi).toISOString();
// Times of day follow the web view's own locale, as the section shows them.
const clock = (mo: number, d: number, h = 0, mi = 0) =>
  new Date(2025, mo - 1, d, h, mi).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
// Monday 27 October, 10:00.
const NOW = new Date(2025, 9, 27, 10, 0);

function fixtureStatistics(): UserStatistics {
  return {
    breaks: {
      history: [
        { timestamp: local(10, 24, 11), breakType: 'short', outcome: 'completed' },
        { timestamp: local(10, 26, 15), breakType: 'short', outcome: 'skipped' },
        { timestamp: local(10, 27, 8, 30), breakType: 'short', outcome: 'completed' },
        { timestamp: local(10, 27, 9, 0), breakType: 'long', outcome: 'skipped' },
        { timestamp: local(10, 27, 9, 30), breakType: 'short', outcome: 'completed' }
      ],
      currentStreak: 1,
      longestStreak: 6
    },
    dailyWork: [
      { date: '2025-10-24', sessions: [], totalSeconds: 7200 },
      // Across the long Sunday into Monday: 26 real hours of which 25 lie on Sunday.
      {
        date: '2025-10-27',
        sessions: [{ startTime: local(10, 26, 0), endTime: local(10, 27, 1), durationSeconds: 26 * 3600 }],
        totalSeconds: 26 * 3600
      }
    ],
    activeSession: { startTime: local(10, 27, 9, 15), endTime: null, durationSeconds: 1500 }
  };
}

interface Fixture {
  statistics?: UserStatistics;
  summary?: Partial<GamificationSummary>;
  workedSeconds?: number;
  dailyLimitHours?: number;
}

function installBridge(f: Fixture = {}): MockBridge {
  const bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  bridge.handle('get_statistics', () => structuredClone(f.statistics ?? fixtureStatistics()));
  bridge.handle('get_gamification_summary', () =>
    summaryWith({
      currentBreakStreak: 1,
      bestBreakStreak: 6,
      weeklyCompletionRate: 60,
      weeklyCompletedBreaks: 3,
      weeklyTotalBreaks: 5,
      todayCompletedBreaks: 2,
      todaySkippedBreaks: 1,
      todayCompletionRate: 66,
      unlockedAchievementIds: ['firstBreak', 'onFire'],
      ...f.summary
    })
  );
  bridge.handle('get_settings', () => settingsWith({ dailyWorkLimitHours: f.dailyLimitHours ?? 8 }));
  bridge.handle('get_daily_work_progress', () => ({
    workedSeconds: f.workedSeconds ?? 7200,
    limitSeconds: 28800,
    remainingSeconds: 21600,
    progressPercentage: 25,
    limitEnabled: true,
    limitHours: 8
  }));
  bridge.handle('acknowledge_gamification_summary', () => null);
  bridge.handle('reset_statistics', () => null);
  return bridge;
}

async function mount(bridge: MockBridge, props: Record<string, unknown> = {}) {
  await useLocale('en-US');
  const view = render(StatisticsSection, { props });
  await vi.advanceTimersByTimeAsync(0);
  return { bridge, view };
}

const text = (testId: string) => screen.getByTestId(testId).textContent?.replace(/\s+/g, ' ').trim();

beforeEach(() => {
  events.length = 0;
  vi.useFakeTimers({ now: NOW, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
});

describe('statistics section numbers', () => {
  it('shows the cards, the week by local day and today\'s lists for a fixture history', async () => {
    await mount(installBridge());

    expect(text('card-streak')).toContain('1');
    expect(text('card-best')).toContain('6');
    expect(text('card-week')).toContain('60%');
    expect(text('card-week')).toContain('3/5 Total');
    expect(text('card-today')).toContain('2/3');
    expect(text('card-today')).toContain('66% completion rate');

    // Tuesday 21 to Monday 27; Sunday's 25 hours are the tallest bar.
    const heights = (key: string) => Number(screen.getByTestId(`day-${key}`).dataset.height);
    expect(heights('2025-10-26')).toBeCloseTo(100);
    expect(heights('2025-10-24')).toBeCloseTo((2 / 25) * 100);
    // Monday: the hour after midnight plus the running session's 25 minutes.
    expect(heights('2025-10-27')).toBeCloseTo(((3600 + 1500) / 3600 / 25) * 100);
    expect(heights('2025-10-21')).toBe(0);
    expect(within(screen.getByTestId('day-2025-10-27')).getByText('Mon')).toBeInTheDocument();
    const dots = (key: string, kind: string) =>
      within(screen.getByTestId(`day-${key}`)).getByTestId(`dots-${kind}`).children.length;
    expect([dots('2025-10-27', 'completed'), dots('2025-10-27', 'skipped'), dots('2025-10-26', 'skipped')]).toEqual([2, 1, 1]);
    // The bars' scale and unit: the longest day, Sunday's 25 hours, tops it.
    expect(text('weekly-scale-top')).toBe('25h 0m');
    expect(text('weekly-activity')).toContain('Hours worked per day');
    // The streaks are shown once, in their cards; no chip repeats them.
    expect(screen.queryByTestId('gamification-chip')).toBeNull();
    // Session times are counted work: the list says pauses and idle time are left out.
    expect(text('sessions-hint')).toBe('Work time counted; pauses and idle time are left out.');

    const sessions = screen.getAllByTestId('session-item').map((li) => li.textContent?.replace(/\s+/g, ' ').trim());
    expect(sessions).toHaveLength(2);
    expect(sessions[0]).toBe(`2 ${clock(10, 27, 9, 15)} - In progress 25m`);
    expect(sessions[1]).toBe(`1 ${clock(10, 27, 0)} - ${clock(10, 27, 1)} 1h 0m`);

    const breaks = screen.getAllByTestId('break-item').map((li) => li.textContent?.replace(/\s+/g, ' ').trim());
    expect(breaks).toEqual([
      `Short break ${clock(10, 27, 9, 30)} Completed`,
      `Long break ${clock(10, 27, 9)} Skipped`,
      `Short break ${clock(10, 27, 8, 30)} Completed`
    ]);

    expect(screen.getByTestId('achievement-onFire').dataset.unlocked).toBe('true');
    expect(screen.getByTestId('achievement-marathon').dataset.unlocked).toBe('false');
    // No timer state yet: no current-session block.
    expect(screen.queryByTestId('current-session')).toBeNull();
  });

  it.each([
    [
      'working, 10 of 25 minutes left, one break done',
      { state: 'working', remainingSeconds: 600, totalSeconds: 1500, breaksCompleted: 1 },
      7200,
      { short: '10:00', shortBar: 60, long: '70:00', longBar: ((6900 - 4200) / 6900) * 100, daily: '2h 0m / 8h 0m', dailyBar: 25 }
    ],
    [
      'first short break of a cycle',
      { state: 'shortBreak', remainingSeconds: 180, totalSeconds: 300, breaksCompleted: 0 },
      3600,
      { short: '--:--', shortBar: 100, long: '88:00', longBar: ((6900 - 5280) / 6900) * 100, daily: '1h 0m / 8h 0m', dailyBar: 12.5 }
    ],
    [
      'idle past the daily limit',
      { state: 'idle', remainingSeconds: 0, totalSeconds: 0, breaksCompleted: 0 },
      9 * 3600,
      { short: '25:00', shortBar: 0, long: '115:00', longBar: 0, daily: 'Overtime (113%)', dailyBar: 100 }
    ]
  ] as const)('current session: %s', async (_name, state, worked, expected) => {
    const { bridge } = await mount(installBridge({ workedSeconds: worked }));
    bridge.emit('timer-update', timerState(state));
    await vi.advanceTimersByTimeAsync(0);
    expect(text('session-value-short')).toBe(expected.short);
    expect(text('session-value-long')).toBe(expected.long);
    expect(text('session-value-daily')).toBe(expected.daily);
    const width = (id: string) => parseFloat((screen.getByTestId(`session-bar-${id}`) as HTMLElement).style.width);
    expect(width('short')).toBeCloseTo(expected.shortBar);
    expect(width('long')).toBeCloseTo(expected.longBar);
    expect(width('daily')).toBeCloseTo(expected.dailyBar);
  });

  it('a day with more breaks than dots says how many more', async () => {
    const stats = fixtureStatistics();
    for (let i = 0; i < 6; i++) {
      stats.breaks.history.push({ timestamp: local(10, 27, 9, 31 + i), breakType: 'short', outcome: 'completed' });
    }
    await mount(installBridge({ statistics: stats }));
    const day = within(screen.getByTestId('day-2025-10-27'));
    // 8 completed: five dots and "+3".
    expect(day.getByTestId('dots-completed').querySelectorAll('span.rounded-full')).toHaveLength(5);
    expect(day.getByTestId('more-completed').textContent).toBe('+3');
    expect(day.queryByTestId('more-skipped')).toBeNull();
  });

  it('works the session rows out from the lengths as they are saved', async () => {
    const { bridge } = await mount(installBridge());
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 30, totalSeconds: 60, breaksCompleted: 0 }));
    await vi.advanceTimersByTimeAsync(0);
    // Still the 25-minute lengths read when the section opened.
    expect(text('session-value-long')).toBe('90:30');
    bridge.emit('settings-changed', settingsWith({ workDurationMinutes: 1, shortBreakMinutes: 1, dailyWorkLimitHours: 8 }));
    await vi.advanceTimersByTimeAsync(0);
    // 30 s, then three more sessions of a minute with a one-minute break before each.
    expect(text('session-value-long')).toBe('06:30');
    expect(parseFloat((screen.getByTestId('session-bar-short') as HTMLElement).style.width)).toBeCloseTo(50);
  });

  it('counts worked seconds into the running session and reloads once per worked minute', async () => {
    const { bridge } = await mount(installBridge());
    const loads = () => bridge.callsTo('get_statistics').length;
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 1000, totalSeconds: 1500 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(2); // the first update always reloads
    // 1500 s counted so far: 30 more seconds stay inside minute 25.
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 970, totalSeconds: 1500 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(2);
    expect(bridge.callsTo('get_daily_work_progress').length).toBe(3);
    expect(screen.getAllByTestId('session-item')[0].textContent).toContain('25m');
    // 30 more cross into minute 26.
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 940, totalSeconds: 1500 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(3);
    // A pause reloads as well.
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 940, totalSeconds: 1500, isPaused: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(4);
  });
});

describe('statistics milestone acknowledgement', () => {
  const milestone: Partial<GamificationSummary> = { milestoneReached: 'onFire', newlyUnlockedAchievementIds: ['onFire'] };

  it('acknowledges a shown milestone after six seconds with the summary\'s own values', async () => {
    const changed = vi.fn();
    const { bridge } = await mount(installBridge({ summary: milestone }), { onGamificationSummaryChanged: changed });
    expect(screen.getByTestId('milestone-banner')).toBeInTheDocument();
    expect(within(screen.getByTestId('achievement-onFire')).getByTestId('new-badge')).toBeInTheDocument();
    expect(events.filter((e) => e.event === 'gamification_milestone_shown')).toHaveLength(1);
    expect(events.find((e) => e.event === 'gamification_surface_seen')?.properties.surface).toBe('statistics');

    await vi.advanceTimersByTimeAsync(5999);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsTo('acknowledge_gamification_summary').map((c) => c.args)).toEqual([
      { achievementIds: ['onFire'], milestoneId: 'onFire', bestBreakStreak: 6 }
    ]);
    expect(screen.queryByTestId('milestone-banner')).toBeNull();
    expect(screen.queryByTestId('new-badge')).toBeNull();
    expect(changed).toHaveBeenLastCalledWith(expect.objectContaining({ milestoneReached: null, newlyUnlockedAchievementIds: [] }));
  });

  it('acknowledges new achievements without a milestone at once', async () => {
    const { bridge } = await mount(installBridge({ summary: { newlyUnlockedAchievementIds: ['firstBreak'] } }));
    expect(bridge.callsTo('acknowledge_gamification_summary').map((c) => c.args)).toEqual([
      { achievementIds: ['firstBreak'], milestoneId: null, bestBreakStreak: 6 }
    ]);
    expect(events.some((e) => e.event === 'gamification_milestone_shown')).toBe(false);
  });

  it('waits while hidden, and a hide within the six seconds cancels until shown again', async () => {
    const { bridge, view } = await mount(installBridge({ summary: milestone }), { contentVisible: false });
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    expect(events.some((e) => e.event === 'gamification_surface_seen')).toBe(false);

    await view.rerender({ contentVisible: true });
    await vi.advanceTimersByTimeAsync(3000);
    await view.rerender({ contentVisible: false });
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);

    await view.rerender({ contentVisible: true });
    await vi.advanceTimersByTimeAsync(6000);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(1);
    expect(events.filter((e) => e.event === 'gamification_milestone_shown')).toHaveLength(2);
  });

  it('a failed acknowledgement keeps the milestone and is tried again at the next load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = installBridge({ summary: milestone });
    bridge.handle('acknowledge_gamification_summary', () => Promise.reject('store failed'));
    await mount(bridge);
    await vi.advanceTimersByTimeAsync(6000);
    expect(warn).toHaveBeenCalledWith('Failed to acknowledge statistics gamification summary', 'store failed');
    expect(screen.getByTestId('milestone-banner')).toBeInTheDocument();
    bridge.handle('acknowledge_gamification_summary', () => null);
    bridge.emit('timer-update', timerState({ state: 'working' }));
    await vi.advanceTimersByTimeAsync(6000);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(2);
    expect(screen.queryByTestId('milestone-banner')).toBeNull();
  });
});

describe('statistics reset', () => {
  it('resets, reports it, reloads and closes the dialog; today\'s sessions stay', async () => {
    const bridge = installBridge();
    await mount(bridge);
    const afterReset = fixtureStatistics();
    afterReset.breaks = { history: [], currentStreak: 0, longestStreak: 0 };
    afterReset.dailyWork = afterReset.dailyWork.filter((d) => d.date === '2025-10-27');
    bridge.handle('reset_statistics', () => {
      bridge.handle('get_statistics', () => afterReset);
      bridge.handle('get_gamification_summary', () => summaryWith({ currentBreakStreak: 0, bestBreakStreak: 0 }));
      return null;
    });

    await fireEvent.click(screen.getByRole('button', { name: 'Reset statistics' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await vi.advanceTimersByTimeAsync(0);

    expect(bridge.callsTo('reset_statistics')).toHaveLength(1);
    expect(events.filter((e) => e.event === 'stats_reset')).toEqual([{ event: 'stats_reset', properties: {} }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(text('card-streak')).toContain('0');
    expect(screen.getAllByTestId('session-item')).toHaveLength(2);
    expect(screen.getByText('No breaks today yet')).toBeInTheDocument();
  });

  it('keeps the dialog open when the reset fails; the backdrop closes it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBridge();
    bridge.handle('reset_statistics', () => Promise.reject('disk full'));
    await mount(bridge);
    await fireEvent.click(screen.getByRole('button', { name: 'Reset statistics' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(error).toHaveBeenCalledWith('Failed to reset statistics:', 'disk full');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('dialog'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await fireEvent.click(screen.getByTestId('reset-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
