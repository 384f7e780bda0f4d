// The pages' side of updating, as the settings window uses it: the update state it shows, one
// check through the back end, the install through the back end's command with progress, and the
// reminder state kept in step with the back end. Failures never reach the user as messages: they
// are logged and the stores keep what they had.
import { get, writable } from 'svelte/store';
import {
  getUpdateReminderState,
  getUpdateStatus,
  invoke,
  listen,
  markUpdateReminderPrompted as markPromptedCommand,
  syncUpdateReminderState,
  type UnlistenFn,
  type UpdateDownloadProgress,
  type UpdateReminderState
} from './backend-api';

export type { UpdateDownloadProgress };

export interface UpdateCheckResult {
  available: boolean;
  version?: string;
  notes?: string;
  date?: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export type UpdateInstallSource = 'settings_banner' | 'about_card' | 'forced_reminder_modal';

export interface UpdateCheckResponse {
  available: boolean;
  currentVersion: string;
  latestVersion: string | null;
  downloadUrl: string | null;
  releaseNotes: string | null;
  error: string | null;
}

export interface UpdateInstallResult {
  success: boolean;
  message: string;
  needsRestart: boolean;
}

const NOT_AVAILABLE: UpdateCheckResult = { available: false };

export const INITIAL_REMINDER_STATE: UpdateReminderState = {
  enabled: false,
  pendingSince: null,
  lastPromptedAt: null,
  latestSeenVersion: null,
  daysSinceFirstDetection: 0,
  shouldPromptToday: false
};

export const updateAvailable = writable<UpdateCheckResult>(NOT_AVAILABLE);
export const updaterEnabled = writable(true);
export const updateChecking = writable(false);
export const updateInstalling = writable(false);
export const updateReminderState = writable<UpdateReminderState>(INITIAL_REMINDER_STATE);

/** The back end's last known status, without any network access. */
export async function loadUpdateStatusFromBackend(): Promise<UpdateCheckResult> {
  try {
    const status = await getUpdateStatus();
    updaterEnabled.set(status.enabled);
    if (!status.enabled) {
      updateAvailable.set(NOT_AVAILABLE);
      updateReminderState.set(INITIAL_REMINDER_STATE);
      return NOT_AVAILABLE;
    }
    if (status.available) {
      const result: UpdateCheckResult = { available: true, version: status.version ?? undefined };
      updateAvailable.set(result);
      updateReminderState.set(await syncUpdateReminderState(status.version ?? null));
      return result;
    }
    updateAvailable.set(NOT_AVAILABLE);
    updateReminderState.set(await getUpdateReminderState());
    return NOT_AVAILABLE;
  } catch (err) {
    console.error('Failed to load update status from backend:', err);
    return NOT_AVAILABLE;
  }
}

/** The raw check through the back end. */
export async function checkForUpdatesWithLogging(): Promise<UpdateCheckResponse> {
  if (!get(updaterEnabled)) {
    return {
      available: false,
      currentVersion: 'unknown',
      latestVersion: null,
      downloadUrl: null,
      releaseNotes: null,
      error: 'Updater disabled'
    };
  }
  return invoke<UpdateCheckResponse>('check_update_with_logging');
}

/** One check now; the back end's tray item and reminder state follow what it found. */
export async function checkForUpdates(): Promise<UpdateCheckResult> {
  if (!get(updaterEnabled)) {
    updateAvailable.set(NOT_AVAILABLE);
    return NOT_AVAILABLE;
  }
  updateChecking.set(true);
  try {
    const response = await checkForUpdatesWithLogging();
    if (response.available) {
      const result: UpdateCheckResult = {
        available: true,
        version: response.latestVersion ?? undefined,
        notes: response.releaseNotes ?? undefined
      };
      updateAvailable.set(result);
      updateReminderState.set(await syncUpdateReminderState(response.latestVersion ?? null));
      try {
        await invoke('set_update_available', { available: true, version: response.latestVersion ?? null });
      } catch (err) {
        console.error('Failed to notify backend of update:', err);
      }
      return result;
    }
    if (response.error) {
      console.error('Update check failed:', response.error);
      return get(updateAvailable);
    }
    updateAvailable.set(NOT_AVAILABLE);
    updateReminderState.set(await syncUpdateReminderState(null));
    try {
      await invoke('set_update_available', { available: false, version: null });
    } catch (err) {
      console.error('Failed to notify backend of no update:', err);
    }
    return NOT_AVAILABLE;
  } catch (err) {
    console.error('Update check failed:', err);
    return get(updateAvailable);
  } finally {
    updateChecking.set(false);
  }
}

/**
 * Keeps the stores in step with the back end's scheduled checks: each "update-status-changed"
 * reloads the status. Resolves with the function that stops following.
 */
export function followUpdateStatus(): Promise<UnlistenFn> {
  // Sent after each of the back end's scheduled update checks (the checks and the update reminder
  // run in the back end, whether or not any page exists).
  return listen('update-status-changed', () => void loadUpdateStatusFromBackend());
}

/** Whether a route's window shows the update state: only the settings window (and the placeholder). */
export function routeShowsUpdateStatus(pathname: string): boolean {
  const transient = ['/overlay', '/posture', '/prebreak', '/cursor-badge', '/onboarding', '/light-break', '/wellness-nudge', '/mini-panel'];
  return !transient.some((prefix) => pathname.startsWith(prefix));
}

/** Tells the back end that the reminder was shown now; answers and stores its new state. */
export async function markUpdateReminderPrompted(): Promise<UpdateReminderState> {
  const state = await markPromptedCommand();
  updateReminderState.set(state);
  return state;
}

async function trackInstallEvent(eventName: string, source: UpdateInstallSource, errorMessage: string | null) {
  try {
    await invoke('track_update_install_event', {
      eventName,
      payload: { latestVersion: get(updateAvailable).version ?? null, source, errorMessage }
    });
  } catch (err) {
    console.warn('Failed to record update install event:', err);
  }
}

/** Downloads and installs through the back end's command, passing its progress events on. */
export async function downloadAndInstallWithLogging(
  onProgress?: (progress: UpdateProgress) => void,
  source: UpdateInstallSource = 'settings_banner'
): Promise<UpdateInstallResult> {
  if (!get(updaterEnabled)) return { success: false, message: 'Updater disabled', needsRestart: false };
  updateInstalling.set(true);
  let unlisten: UnlistenFn | null = null;
  try {
    if (onProgress) {
      try {
        unlisten = await listen('update-progress', (p) =>
          onProgress({ downloaded: p.downloadedBytes, total: p.totalBytes ?? null })
        );
      } catch (err) {
        console.warn('Failed to listen to update progress:', err);
      }
    }
    await trackInstallEvent('update_install_started', source, null);
    let result: UpdateInstallResult;
    try {
      result = await invoke<UpdateInstallResult>('download_and_install_update_with_logging');
    } catch (err) {
      await trackInstallEvent('update_install_failed', source, err instanceof Error ? err.message : String(err));
      throw err;
    }
    if (result.success) {
      await trackInstallEvent('update_install_succeeded', source, null);
      if (result.needsRestart) {
        try {
          await invoke('plugin:process|restart');
        } catch (err) {
          console.error('Failed to restart after the update:', err);
        }
      }
    } else {
      await trackInstallEvent('update_install_failed', source, result.message);
    }
    return result;
  } finally {
    unlisten?.();
    updateInstalling.set(false);
  }
}
