// What the mini panel shows, worked out from the timer, the settings and today's progress.
// All times are in seconds; "none" is null and shows as "--".
import type { AppSettings, DailyWorkProgress, GamificationSummary, TimerState } from '$lib/backend-api';

export interface MiniPanelView {
  shortProgress: number;
  longProgress: number;
  dailyProgress: number;
  shortBreakRemainingSeconds: number | null;
  longBreakRemainingSeconds: number | null;
  dailyRemainingSeconds: number | null;
  isPaused: boolean;
}

const isWorking = (s: TimerState) => s.state === 'working' || s.state === 'preBreakWarning';
const isBreak = (s: TimerState) => s.state === 'shortBreak' || s.state === 'longBreak';

export function miniPanelView(
  timer: TimerState | null,
  settings: AppSettings | null,
  daily: DailyWorkProgress | null
): MiniPanelView {
  const W = settings ? settings.workDurationMinutes * 60 : 0;
  const S = settings ? settings.shortBreakMinutes * 60 : 0;
  const N = settings ? Math.max(settings.breaksUntilLong, 1) : 1;

  let workElapsedCurrent = 0;
  if (timer && isWorking(timer)) workElapsedCurrent = timer.totalSeconds - timer.remainingSeconds;
  else if (timer && isBreak(timer)) workElapsedCurrent = W;

  const shortProgress = W > 0 ? Math.min(1, workElapsedCurrent / W) : 0;
  const workSessionsCompleted = timer && settings ? timer.breaksCompleted % N : 0;
  const cycle = W * N;
  const longProgress = cycle > 0 ? Math.min(1, (W * workSessionsCompleted + workElapsedCurrent) / cycle) : 0;
  const dailyProgress =
    daily && daily.limitEnabled && daily.progressPercentage !== null && daily.progressPercentage !== undefined
      ? Math.min(1, daily.progressPercentage / 100)
      : 0;

  let shortBreakRemainingSeconds: number | null = null;
  let longBreakRemainingSeconds: number | null = null;
  if (timer && settings && timer.state !== 'dailyLimitReached') {
    const remaining = timer.remainingSeconds;
    const breaksRemaining = N - workSessionsCompleted;
    if (isWorking(timer)) {
      shortBreakRemainingSeconds = remaining;
      longBreakRemainingSeconds = remaining + (breaksRemaining - 1) * (W + S);
    } else if (timer.state === 'shortBreak') {
      shortBreakRemainingSeconds = remaining + W;
      longBreakRemainingSeconds = remaining + (breaksRemaining - 2) * (W + S) + W;
    } else if (timer.state === 'longBreak') {
      shortBreakRemainingSeconds = remaining + W;
      longBreakRemainingSeconds = remaining;
    } else {
      shortBreakRemainingSeconds = W;
      longBreakRemainingSeconds = breaksRemaining * W + (breaksRemaining - 1) * S;
    }
  }

  return {
    shortProgress: Math.max(0, shortProgress),
    longProgress: Math.max(0, longProgress),
    dailyProgress: Math.max(0, dailyProgress),
    shortBreakRemainingSeconds,
    longBreakRemainingSeconds,
    dailyRemainingSeconds: daily && daily.limitEnabled ? daily.remainingSeconds : null,
    isPaused: timer?.isPaused ?? false
  };
}

function wholeSeconds(value: number): number {
  const rounded = Math.round(value);
  return Number.isFinite(rounded) && rounded > 0 ? rounded : 0;
}

/** "MM:SS"; minutes keep growing past 59 (100 minutes are "100:00"). */
export function formatMinutesSeconds(value: number | null | undefined): string {
  if (value === null || value === undefined) return '--';
  const total = wholeSeconds(value);
  return `${String(Math.floor(total / 60)).padStart(2, '0')}:${String(total % 60).padStart(2, '0')}`;
}

/** "7h 5m". */
export function formatHoursMinutes(value: number | null | undefined): string {
  if (value === null || value === undefined) return '--';
  const total = wholeSeconds(value);
  return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m`;
}

/** The mini panel's acknowledgement key; only a summary with a milestone has one. */
export function miniPanelMilestoneKey(summary: GamificationSummary | null | undefined): string | null {
  if (!summary || !summary.milestoneReached) return null;
  return [summary.milestoneReached, summary.bestBreakStreak, summary.newlyUnlockedAchievementIds.join(',')].join(':');
}

/** What the user sees of a failure: a plain-text rejection as it is, an error's message. */
export function failureMessage(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
