// The guard both break pages put around a button that acts on the running break (postpone, skip):
// a preview only closes, a second press while one is under way is dropped, and a break that has
// already ended only takes its window away instead of sending the back end a command it refuses.
import { isActiveBreakState, isStaleBreakActionError } from './break-action-errors';
import type { TimerPhase } from './backend-api';

export interface BreakActionPage {
  isPreview(): boolean;
  closePreview(): Promise<unknown> | void;
  timerPhase(): TimerPhase | string | null | undefined;
  /** Takes away a window whose break the back end has already ended. */
  hideEnded(): Promise<unknown>;
  isPending(): boolean;
  setPending(pending: boolean): void;
  reportError(error: unknown, failure: string): void;
}

export interface BreakAction {
  run(): Promise<unknown>;
  /** The log line when the action fails. */
  failure: string;
  /** Whether the back end's "break already over" refusal only means the window should go. */
  staleHides: boolean;
}

export async function runBreakAction(page: BreakActionPage, action: BreakAction): Promise<void> {
  if (page.isPreview()) {
    await page.closePreview();
    return;
  }
  if (page.isPending()) return;
  if (!isActiveBreakState(page.timerPhase())) {
    await page.hideEnded();
    return;
  }
  page.setPending(true);
  try {
    await action.run();
  } catch (err) {
    if (action.staleHides && isStaleBreakActionError(err)) {
      await page.hideEnded();
    } else {
      page.reportError(err, action.failure);
    }
  } finally {
    page.setPending(false);
  }
}
