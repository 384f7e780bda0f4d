// What the break pages (full-screen overlay and light-break card) read from the timer before the
// back end has answered, the figures they draw from it, and the events they follow while shown.
import {
  getTimerState,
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

/**
 * Reads the timer for a page that has just loaded, hearing its updates from before the read, and
 * gives `apply` every state as it arrives, the one read included. The back end's answers and
 * events reach a page in the order they were sent: an update heard before the answer is not newer
 * than it, one heard after is, and the page never draws the read over a newer second (nor waits
 * for its other reads with a second already past on screen). Resolves with the state read; the
 * way to stop is added to `unlisteners` before the read.
 */
export async function readAndFollowTimer(
  unlisteners: UnlistenFn[],
  apply: (next: TimerState) => void
): Promise<TimerState> {
  unlisteners.push(await listenToTimerUpdates(apply));
  const read = await getTimerState();
  apply(read);
  return read;
}

export interface BreakPageFollowers {
  /** Left out by a page that follows the timer already (readAndFollowTimer). */
  timer?: (next: TimerState) => void;
  experience: (next: BreakExperiencePayload | null) => void;
  /** The buttons follow the discipline as it is saved, while the break is up. */
  settings: (next: AppSettings) => void;
}

/** Follows the timer, the guided-break suggestion and the settings. Each way to stop is added to
 * `unlisteners` as soon as it exists, so a failure part way leaves none behind unstoppable. */
export async function followBreak(unlisteners: UnlistenFn[], follow: BreakPageFollowers): Promise<void> {
  if (follow.timer) unlisteners.push(await listenToTimerUpdates(follow.timer));
  unlisteners.push(await listenToBreakExperienceUpdates((payload) => follow.experience(payload ?? null)));
  unlisteners.push(await listenToSettingsChanges(follow.settings));
}
