import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installMockBridge, removeMockBridge, type MockBridge } from './testing/mock-bridge';
import {
  INITIAL_REMINDER_STATE,
  checkForUpdates,
  downloadAndInstallWithLogging,
  followUpdateStatus,
  loadUpdateStatusFromBackend,
  routeShowsUpdateStatus,
  updateAvailable,
  updateChecking,
  updateInstalling,
  updateReminderState,
  updaterEnabled
} from './updater';

let bridge: MockBridge;
const pending = { ...INITIAL_REMINDER_STATE, enabled: true, pendingSince: '2026-01-01T00:00:00Z', latestSeenVersion: '2.0.0' };

beforeEach(() => {
  bridge = installMockBridge();
  updaterEnabled.set(true);
  updateAvailable.set({ available: false });
  updateReminderState.set(INITIAL_REMINDER_STATE);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => removeMockBridge());

const names = () => bridge.calls.map((c) => c.name);

describe('update client', () => {
  it('a back end without update commands leaves everything as it was', async () => {
    expect(await loadUpdateStatusFromBackend()).toEqual({ available: false });
    expect(get(updaterEnabled)).toBe(true);
    expect(await checkForUpdates()).toEqual({ available: false });
    expect(get(updateChecking)).toBe(false);
  });

  it('with the updater disabled no command but get_update_status is sent', async () => {
    bridge.handle('get_update_status', () => ({ enabled: false, available: false, version: null }));
    await loadUpdateStatusFromBackend();
    await checkForUpdates();
    expect(await downloadAndInstallWithLogging(undefined, 'about_card')).toEqual({
      success: false,
      message: 'Updater disabled',
      needsRestart: false
    });
    expect(names()).toEqual(['get_update_status']);
  });

  it('a check answering with an error keeps the known update and touches neither reminder nor tray', async () => {
    updateAvailable.set({ available: true, version: '2.0.0' });
    bridge.handle('check_update_with_logging', () => ({ available: false, currentVersion: '1.0.0', error: 'offline' }));
    await checkForUpdates();
    expect(get(updateAvailable)).toEqual({ available: true, version: '2.0.0' });
    expect(names()).toEqual(['check_update_with_logging']);
  });

  it('a check that finds no update after one was pending clears the reminder and the tray item', async () => {
    updateAvailable.set({ available: true, version: '2.0.0' });
    bridge.handle('check_update_with_logging', () => ({ available: false, currentVersion: '1.0.0', error: null }));
    bridge.handle('sync_update_reminder_state', () => INITIAL_REMINDER_STATE);
    bridge.handle('set_update_available', () => null);
    await checkForUpdates();
    expect(bridge.callsTo('sync_update_reminder_state')[0].args).toEqual({ latestVersion: null });
    expect(bridge.callsTo('set_update_available')[0].args).toEqual({ available: false, version: null });
    expect(get(updateAvailable).available).toBe(false);
  });

  it('a found update is stored, synced and announced to the tray', async () => {
    bridge.handle('check_update_with_logging', () => ({
      available: true,
      currentVersion: '1.0.0',
      latestVersion: '2.0.0',
      releaseNotes: 'notes',
      error: null
    }));
    bridge.handle('sync_update_reminder_state', () => pending);
    bridge.handle('set_update_available', () => Promise.reject('no tray'));
    expect(await checkForUpdates()).toEqual({ available: true, version: '2.0.0', notes: 'notes' });
    expect(get(updateReminderState)).toEqual(pending);
    expect(bridge.callsTo('set_update_available')[0].args).toEqual({ available: true, version: '2.0.0' });
  });

  it('an install reports its events with the source, passes progress on and relaunches when asked', async () => {
    updateAvailable.set({ available: true, version: '2.0.0' });
    bridge.handle('track_update_install_event', () => null);
    bridge.handle('plugin:process|restart', () => null);
    bridge.handle('download_and_install_update_with_logging', () => {
      bridge.emit('update-progress', { status: 'downloading', downloadedBytes: 500, totalBytes: null, percentage: null });
      return { success: true, message: 'Update to version 2.0.0 installed successfully', needsRestart: true };
    });
    const progress: unknown[] = [];
    await downloadAndInstallWithLogging((p) => progress.push(p), 'forced_reminder_modal');
    expect(progress).toEqual([{ downloaded: 500, total: null }]);
    expect(bridge.callsTo('track_update_install_event').map((c) => c.args)).toEqual([
      { eventName: 'update_install_started', payload: { latestVersion: '2.0.0', source: 'forced_reminder_modal', errorMessage: null } },
      { eventName: 'update_install_succeeded', payload: { latestVersion: '2.0.0', source: 'forced_reminder_modal', errorMessage: null } }
    ]);
    expect(bridge.callsTo('plugin:process|restart')).toHaveLength(1);
    expect(get(updateInstalling)).toBe(false);
    expect(bridge.listenerCount('update-progress')).toBe(0);
  });
});

describe('following the back end\'s checks', () => {
  it('reloads the status after each scheduled check, and runs no check of its own', async () => {
    vi.useFakeTimers();
    try {
      bridge.handle('get_update_status', () => ({ enabled: true, available: true, version: '2.0.0' }));
      bridge.handle('sync_update_reminder_state', () => pending);
      const stop = await followUpdateStatus();
      await vi.advanceTimersByTimeAsync(48 * 3_600_000);
      expect(names()).toEqual([]);
      bridge.emit('update-status-changed', { enabled: true, available: true, version: '2.0.0' });
      await vi.waitFor(() => expect(get(updateAvailable)).toEqual({ available: true, version: '2.0.0' }));
      expect(get(updateReminderState)).toEqual(pending);
      stop();
      expect(bridge.listenerCount('update-status-changed')).toBe(0);
      expect(bridge.callsTo('check_update_with_logging')).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('only the settings window shows the update state', () => {
    expect(routeShowsUpdateStatus('/settings')).toBe(true);
    for (const p of ['/overlay', '/mini-panel', '/prebreak', '/onboarding', '/light-break', '/wellness-nudge', '/posture', '/cursor-badge'])
      expect(routeShowsUpdateStatus(p)).toBe(false);
  });
});
