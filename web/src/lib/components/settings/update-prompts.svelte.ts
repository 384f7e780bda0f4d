// The settings page's update surfaces: install progress shared by the banner, the About card and
// the reminder dialog, and the reminder dialog opened by the window's address.
import { get } from 'svelte/store';
import { trackFrontendEvent } from '$lib/analytics';
import {
  downloadAndInstallWithLogging,
  markUpdateReminderPrompted,
  updateReminderState,
  type UpdateInstallSource,
  type UpdateProgress
} from '$lib/updater';

export type ReminderSource = string;

function reminderProperties(source: string): Record<string, unknown> {
  const state = get(updateReminderState);
  return {
    latest_version: state.latestSeenVersion,
    pending_days: state.daysSinceFirstDetection,
    days_since_first_detection: state.daysSinceFirstDetection,
    source
  };
}

export class UpdatePrompts {
  progress = $state<UpdateProgress | null>(null);
  dialogOpen = $state(false);
  private shownKey: string | null = null;

  get progressPercent(): number {
    const p = this.progress;
    if (!p) return 0;
    if (p.total && p.total > 0) return Math.round((p.downloaded / p.total) * 100);
    return 50;
  }

  async install(source: UpdateInstallSource): Promise<void> {
    this.progress = { downloaded: 0, total: null };
    try {
      await downloadAndInstallWithLogging((progress) => {
        this.progress = progress;
      }, source);
    } catch (err) {
      // The updater module has logged and reported it; the buttons come back by themselves.
      console.warn('[settings] Update install failed', err);
    }
  }

  /**
   * Opens the reminder when the address asks for it. `replaceAddress` then removes the reminder
   * parameters from the address.
   */
  async maybeOpenFromAddress(query: URLSearchParams, replaceAddress: () => void): Promise<void> {
    if (query.get('updateReminder') !== '1') return;
    const source = query.get('updateReminderSource') || 'startup_check';
    const state = get(updateReminderState);
    const key = [source, state.pendingSince ?? '', state.lastPromptedAt ?? ''].join(':');
    if (this.dialogOpen || key === this.shownKey) {
      replaceAddress();
      return;
    }
    try {
      const next = await markUpdateReminderPrompted();
      trackFrontendEvent('update_reminder_shown', reminderProperties(source));
      this.shownKey = [source, next.pendingSince ?? '', next.lastPromptedAt ?? ''].join(':');
    } catch (err) {
      console.warn('[settings] Failed to mark the update reminder as shown', err);
      this.shownKey = key;
    }
    this.dialogOpen = true;
    replaceAddress();
  }

  defer(): void {
    const source = this.shownKey ? this.shownKey.split(':')[0] : 'forced_reminder_modal';
    trackFrontendEvent('update_reminder_deferred', reminderProperties(source));
    this.dialogOpen = false;
  }
}
