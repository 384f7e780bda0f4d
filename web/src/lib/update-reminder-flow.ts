// The settings window's update-reminder flow: after the status load and after every check it
// decides whether to bring the reminder up now. While a window the reminder must not cover is
// showing it waits and asks again every 30 s; analytics hear once per eligibility and once per
// blocking reason.
import { get } from 'svelte/store';
import { trackFrontendEvent } from './analytics';
import { getUpdateReminderContext, showSettingsWindowForRoute } from './backend-api';
import { updateAvailable, updateReminderState, updaterEnabled } from './updater';

export type UpdateReminderTriggerSource = 'startup_check' | 'periodic_check';

export const REMINDER_POLL_MS = 30_000;
export const REMINDER_ROUTE = '/settings?section=about&updateReminder=1&updateReminderSource=';

export interface UpdateReminderFlow {
  maybeShowUpdateReminder(source: UpdateReminderTriggerSource): Promise<void>;
  /** Stops the poll (the layout is going away). */
  stop(): void;
}

export function createUpdateReminderFlow(): UpdateReminderFlow {
  let pendingSource: UpdateReminderTriggerSource | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  let lastEligibilityKey: string | null = null;
  let lastBlockedKey: string | null = null;

  const stopPoll = () => {
    if (poll !== null) clearInterval(poll);
    poll = null;
  };
  const startPoll = () => {
    if (poll !== null) return;
    poll = setInterval(() => {
      if (!pendingSource) {
        stopPoll();
        return;
      }
      void maybeShowUpdateReminder(pendingSource);
    }, REMINDER_POLL_MS);
  };

  async function maybeShowUpdateReminder(source: UpdateReminderTriggerSource): Promise<void> {
    if (!get(updaterEnabled) || !get(updateAvailable).available) return;
    const state = get(updateReminderState);
    if (!state.shouldPromptToday || !state.pendingSince) {
      pendingSource = null;
      stopPoll();
      return;
    }
    const properties = {
      latest_version: state.latestSeenVersion,
      pending_days: state.daysSinceFirstDetection,
      days_since_first_detection: state.daysSinceFirstDetection,
      source
    };
    const eligibilityKey = `${state.pendingSince}:${state.lastPromptedAt ?? 'never'}`;
    if (eligibilityKey !== lastEligibilityKey) {
      lastEligibilityKey = eligibilityKey;
      trackFrontendEvent('update_reminder_eligible', properties);
    }
    try {
      const context = await getUpdateReminderContext();
      if (context.blocked) {
        const reason = context.reason ?? 'unknown';
        const blockedKey = `${eligibilityKey}:${reason}`;
        if (blockedKey !== lastBlockedKey) {
          lastBlockedKey = blockedKey;
          trackFrontendEvent('update_reminder_blocked_context', { ...properties, blocked_reason: reason });
        }
        pendingSource = source;
        startPoll();
        return;
      }
      pendingSource = null;
      stopPoll();
      await showSettingsWindowForRoute(REMINDER_ROUTE + source);
    } catch {
      // The next check or poll tries again.
    }
  }

  return {
    maybeShowUpdateReminder,
    stop() {
      pendingSource = null;
      stopPoll();
    }
  };
}

/** Whether a route's window runs update checks: only the settings window (and the placeholder). */
export function routeRunsUpdateChecks(pathname: string): boolean {
  const transient = ['/overlay', '/posture', '/prebreak', '/cursor-badge', '/onboarding', '/light-break', '/wellness-nudge', '/mini-panel'];
  return !transient.some((prefix) => pathname.startsWith(prefix));
}
