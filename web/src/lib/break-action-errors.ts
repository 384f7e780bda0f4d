// Rules shared by the full-screen overlay and the light-break card for deciding whether a break
// action may still be attempted, and which failures only mean the break has already ended.
import type { AppSettings, TimerPhase } from './backend-api';

/** The text the back end answers when a snooze arrives after its break has ended. */
export const STALE_SNOOZE_ERROR = 'Can only snooze while on a break';

export function isActiveBreakState(state: TimerPhase | string | null | undefined): boolean {
  return state === 'shortBreak' || state === 'longBreak';
}

function messageOf(error: unknown): unknown {
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    return (error as { message: unknown }).message;
  }
  return undefined;
}

export function isStaleBreakActionError(error: unknown): boolean {
  return messageOf(error) === STALE_SNOOZE_ERROR;
}

/**
 * Whether "take full break" can do anything now: during a break or its warning, and in the last
 * moments of a work session (the warning window when warnings are on, else the final second).
 */
export function canAttemptTakeFullBreak(
  state: TimerPhase | string | null | undefined,
  remainingSeconds: number | null | undefined,
  settings?: Pick<AppSettings, 'preBreakNotificationEnabled' | 'preBreakWarningSeconds'> | null
): boolean {
  if (isActiveBreakState(state) || state === 'preBreakWarning') return true;
  if (state !== 'working') return false;
  if (typeof remainingSeconds !== 'number' || !Number.isFinite(remainingSeconds)) return false;
  if (settings && settings.preBreakNotificationEnabled) {
    return remainingSeconds <= settings.preBreakWarningSeconds;
  }
  return remainingSeconds <= 1;
}
