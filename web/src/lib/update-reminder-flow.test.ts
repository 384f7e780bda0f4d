import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge, type MockBridge } from './testing/mock-bridge';

const tracked: Array<{ name: string; props: Record<string, unknown> }> = [];
vi.mock('./analytics', () => ({
  trackFrontendEvent: (name: string, props: Record<string, unknown>) => tracked.push({ name, props })
}));

import { createUpdateReminderFlow, REMINDER_ROUTE, routeRunsUpdateChecks } from './update-reminder-flow';
import {
  INITIAL_REMINDER_STATE,
  checkForUpdatesIfNeeded,
  resetUpdateCheckTime,
  startPeriodicUpdateChecks,
  updateAvailable,
  updateReminderState,
  updaterEnabled
} from './updater';

let bridge: MockBridge;
const due = {
  ...INITIAL_REMINDER_STATE,
  enabled: true,
  pendingSince: '2026-01-01T00:00:00+00:00',
  latestSeenVersion: '2.0.0',
  daysSinceFirstDetection: 9,
  shouldPromptToday: true
};

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  tracked.length = 0;
  updaterEnabled.set(true);
  updateAvailable.set({ available: true, version: '2.0.0' });
  updateReminderState.set(due);
  resetUpdateCheckTime();
});
afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('update reminder flow', () => {
  it('shows the reminder at once when nothing blocks it', async () => {
    bridge.handle('get_update_reminder_context', () => ({ blocked: false, reason: null }));
    bridge.handle('show_settings_window_for_route', () => null);
    const flow = createUpdateReminderFlow();
    await flow.maybeShowUpdateReminder('startup_check');
    expect(bridge.callsTo('show_settings_window_for_route')[0].args).toEqual({ route: REMINDER_ROUTE + 'startup_check' });
    expect(tracked.map((t) => t.name)).toEqual(['update_reminder_eligible']);
    expect(tracked[0].props).toEqual({ latest_version: '2.0.0', pending_days: 9, days_since_first_detection: 9, source: 'startup_check' });
  });

  it('waits while blocked, reports each reason once and shows the reminder when the window goes', async () => {
    let reason: string | null = 'prebreak';
    bridge.handle('get_update_reminder_context', () => ({ blocked: reason !== null, reason }));
    bridge.handle('show_settings_window_for_route', () => null);
    const flow = createUpdateReminderFlow();
    await flow.maybeShowUpdateReminder('periodic_check');
    await flow.maybeShowUpdateReminder('periodic_check');
    expect(tracked.map((t) => t.name)).toEqual(['update_reminder_eligible', 'update_reminder_blocked_context']);
    expect(tracked[1].props.blocked_reason).toBe('prebreak');
    reason = 'overlay';
    await vi.advanceTimersByTimeAsync(30_000);
    expect(tracked.map((t) => t.name)).toEqual([
      'update_reminder_eligible',
      'update_reminder_blocked_context',
      'update_reminder_blocked_context'
    ]);
    reason = null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsTo('show_settings_window_for_route')[0].args).toEqual({ route: REMINDER_ROUTE + 'periodic_check' });
    const contextCalls = bridge.callsTo('get_update_reminder_context').length;
    await vi.advanceTimersByTimeAsync(90_000);
    expect(bridge.callsTo('get_update_reminder_context').length).toBe(contextCalls);
    flow.stop();
  });

  it('stops waiting once the state no longer asks for a prompt today', async () => {
    bridge.handle('get_update_reminder_context', () => ({ blocked: true, reason: 'onboarding' }));
    const flow = createUpdateReminderFlow();
    await flow.maybeShowUpdateReminder('startup_check');
    updateReminderState.set({ ...due, shouldPromptToday: false });
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsTo('get_update_reminder_context')).toHaveLength(1);
    flow.stop();
  });

  it('does nothing with the updater off or no update', async () => {
    const flow = createUpdateReminderFlow();
    updateAvailable.set({ available: false });
    await flow.maybeShowUpdateReminder('startup_check');
    updaterEnabled.set(false);
    updateAvailable.set({ available: true, version: '2.0.0' });
    await flow.maybeShowUpdateReminder('startup_check');
    expect(bridge.calls).toEqual([]);
    expect(tracked).toEqual([]);
  });

  it('only the settings window runs update checks', () => {
    expect(routeRunsUpdateChecks('/settings')).toBe(true);
    for (const p of ['/overlay', '/mini-panel', '/prebreak', '/onboarding', '/light-break', '/wellness-nudge', '/posture', '/cursor-badge'])
      expect(routeRunsUpdateChecks(p)).toBe(false);
  });
});

describe('periodic update checks', () => {
  it('checks after 5 s, then skips the 24-hour tick while the last check is recent', async () => {
    bridge.handle('check_update_with_logging', () => ({ available: false, currentVersion: '1.0.0', error: null }));
    bridge.handle('sync_update_reminder_state', () => INITIAL_REMINDER_STATE);
    bridge.handle('set_update_available', () => null);
    const after = vi.fn();
    const stop = startPeriodicUpdateChecks(after);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(bridge.callsTo('check_update_with_logging')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(bridge.callsTo('check_update_with_logging')).toHaveLength(1);
    expect(after).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(86_400_000 - 5_000);
    await flush();
    expect(bridge.callsTo('check_update_with_logging')).toHaveLength(1);
    expect(after).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(86_400_000 * 3);
    expect(after).toHaveBeenCalledTimes(2);
  });

  it('a check answering an error is not counted as done', async () => {
    bridge.handle('check_update_with_logging', () => ({ available: false, currentVersion: '1.0.0', error: 'offline' }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await checkForUpdatesIfNeeded();
    await checkForUpdatesIfNeeded();
    expect(bridge.callsTo('check_update_with_logging')).toHaveLength(2);
  });
});
