// What the break pages (full-screen overlay and light-break card) read from the timer before the
// back end has answered, the figures they draw from it, and the events they follow while shown.
import {
  listenToBreakExperienceUpdates,
  listenToSettingsChanges,
  listenToTimerUpdates,
  type AppSettings,
  type BreakExperiencePayload,
  type TimerState,
  type UnlistenFn
} from './backend-api';

/** A break of unknown length: nothing counts down and no action is offered until the first state. */
export function initialBreakTimerState(): TimerState {
  return {
    state: 'shortBreak',
    remainingSeconds: 0,
    totalSeconds: 0,
    breaksCompleted: 0,
    isPaused: false,
    pauseReason: null
  };
}

/** A break held because the user is working through it. */
export function isBreakPausedByActivity(timer: TimerState): boolean {
  return (
    (timer.state === 'shortBreak' || timer.state === 'longBreak') &&
    timer.isPaused &&
    timer.pauseReason === 'breakActivity'
  );
}

/** The share of the break already behind, from 0 to 1; 0 while the length is unknown. */
export function breakElapsedRatio(timer: TimerState): number {
  if (timer.totalSeconds <= 0) return 0;
  return Math.min(1, Math.max(0, (timer.totalSeconds - timer.remainingSeconds) / timer.totalSeconds));
}

export interface BreakPageFollowers {
  timer: (next: TimerState) => void;
  experience: (next: BreakExperiencePayload | null) => void;
  /** The buttons follow the discipline as it is saved, while the break is up. */
  settings: (next: AppSettings) => void;
}

/** Follows the timer, the guided-break suggestion and the settings. Each way to stop is added to
 * `unlisteners` as soon as it exists, so a failure part way leaves none behind unstoppable. */
export async function followBreak(unlisteners: UnlistenFn[], follow: BreakPageFollowers): Promise<void> {
  unlisteners.push(await listenToTimerUpdates(follow.timer));
  unlisteners.push(await listenToBreakExperienceUpdates((payload) => follow.experience(payload ?? null)));
  unlisteners.push(await listenToSettingsChanges(follow.settings));
}
