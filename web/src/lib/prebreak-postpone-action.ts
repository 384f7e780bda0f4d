// The pre-break toast's postpone, written against its dependencies so it runs without a window
// or a back end.
import type { TimerPhase } from './backend-api';

/** The scheduler's refusal of a postpone once the work session has ended. */
export const STALE_POSTPONE_ERROR = 'Can only postpone during working state';

export function isPrebreakActionableTimerPhase(phase: TimerPhase | string | null | undefined): boolean {
  return phase === 'working' || phase === 'preBreakWarning';
}

export function isStalePrebreakPostponeError(error: unknown): boolean {
  if (error === STALE_POSTPONE_ERROR) return true;
  return (
    typeof error === 'object' &&
    error !== null &&
    'message' in error &&
    (error as { message: unknown }).message === STALE_POSTPONE_ERROR
  );
}

export interface PrebreakPostponeActionDependencies {
  postponeBreak(seconds: number): Promise<unknown>;
  closeWindow(): Promise<void>;
  getTimerPhase(): TimerPhase | null;
  isPending(): boolean;
  setPending(pending: boolean): void;
  reportError(error: unknown): void;
}

async function closeReporting(deps: PrebreakPostponeActionDependencies): Promise<void> {
  try {
    await deps.closeWindow();
  } catch (err) {
    deps.reportError(err);
  }
}

export async function runPrebreakPostponeAction(
  seconds: number,
  deps: PrebreakPostponeActionDependencies
): Promise<void> {
  if (!isPrebreakActionableTimerPhase(deps.getTimerPhase())) {
    await closeReporting(deps);
    return;
  }
  if (deps.isPending()) return;
  deps.setPending(true);
  try {
    try {
      await deps.postponeBreak(seconds);
    } catch (err) {
      if (!isStalePrebreakPostponeError(err)) {
        deps.reportError(err);
        return;
      }
    }
    await closeReporting(deps);
  } finally {
    deps.setPending(false);
  }
}
