import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './backend-api';
import { installMockBridge, removeMockBridge, type MockBridge } from './testing/mock-bridge';
// The back end's defaults as it writes them; a back-end test holds its own record to this file.
import backEndDefaults from './testing/default-settings.json';

let bridge: MockBridge;

beforeEach(() => {
  bridge = installMockBridge();
});

afterEach(() => {
  removeMockBridge();
});

describe('normalizeAppSettings', () => {
  it("gives an empty record the back end's defaults, field for field", () => {
    expect(api.normalizeAppSettings({})).toStrictEqual(backEndDefaults);
  });

  it('fills every field of an empty record with the defaults', () => {
    const s = api.normalizeAppSettings({});
    expect(Object.keys(s)).toHaveLength(55);
    expect(s).toMatchObject({
      workDurationMinutes: 25,
      shortBreakMinutes: 5,
      longBreakMinutes: 15,
      breaksUntilLong: 4,
      theme: 'forest',
      locale: 'en-US',
      soundBreakStart: 'chime',
      soundClockOut: 'bell',
      breakMode: 'fullscreen',
      lightBreakPosition: 'center',
      wellnessNudgePosition: 'bottom-right',
      breakDiscipline: 'relaxed',
      dailyWorkLimitEnabled: true,
      dailyWorkLimitHours: 8,
      customBackgroundPath: null,
      shortcutPauseResume: 'CmdOrCtrl+Shift+P',
      shortcutSkipBreak: 'CmdOrCtrl+Shift+S',
      shortcutOpenSettings: 'CmdOrCtrl+Shift+R',
      shortcutNoInterruptions: null,
      guidedBreakCategories: ['movement', 'breathing', 'vision', 'posture'],
      wellnessNudgeCategories: ['movement', 'posture', 'vision', 'breathing', 'hydration']
    });
    expect(s.workingHours.advanced.saturday).toBeNull();
  });

  it.each([
    ['null shortcut is kept (no shortcut assigned)', { shortcutSkipBreak: null }, null],
    ['absent shortcut takes the default', {}, 'CmdOrCtrl+Shift+S'],
    ['a set shortcut is kept', { shortcutSkipBreak: 'Alt+K' }, 'Alt+K']
  ])('%s', (_name, record, expected) => {
    expect(api.normalizeAppSettings(record).shortcutSkipBreak).toBe(expected);
  });

  it('treats null as absent for ordinary fields and keeps the values it was given', () => {
    const s = api.normalizeAppSettings({ workDurationMinutes: null, shortBreakMinutes: 7, theme: 'space' });
    expect(s.workDurationMinutes).toBe(25);
    expect(s.shortBreakMinutes).toBe(7);
    expect(s.theme).toBe('space');
  });

  it('takes lists whole instead of merging them', () => {
    const s = api.normalizeAppSettings({ guidedBreakCategories: ['vision'], excludedCameras: ['cam-1'] });
    expect(s.guidedBreakCategories).toEqual(['vision']);
    expect(s.excludedCameras).toEqual(['cam-1']);
  });

  it('merges working hours level by level', () => {
    const onlyEnabled = api.normalizeAppSettings({ workingHours: { enabled: true } }).workingHours;
    expect(onlyEnabled).toEqual({
      enabled: true,
      mode: 'simple',
      simple: {
        timeRange: { start: '09:00', end: '18:00' },
        activeDays: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday']
      },
      advanced: {
        monday: { start: '09:00', end: '18:00' },
        tuesday: { start: '09:00', end: '18:00' },
        wednesday: { start: '09:00', end: '18:00' },
        thursday: { start: '09:00', end: '18:00' },
        friday: { start: '09:00', end: '18:00' },
        saturday: null,
        sunday: null
      }
    });

    const partial = api.normalizeAppSettings({
      workingHours: {
        simple: { timeRange: { start: '07:30' }, activeDays: ['sunday'] },
        advanced: { monday: null, saturday: { start: '10:00', end: '12:00' } }
      }
    }).workingHours;
    expect(partial.simple.timeRange).toEqual({ start: '07:30', end: '18:00' });
    expect(partial.simple.activeDays).toEqual(['sunday']);
    expect(partial.advanced.monday).toBeNull();
    expect(partial.advanced.tuesday).toEqual({ start: '09:00', end: '18:00' });
    expect(partial.advanced.saturday).toEqual({ start: '10:00', end: '12:00' });
  });

  it('does not share default objects between results', () => {
    const a = api.normalizeAppSettings({});
    a.workingHours.simple.activeDays.push('sunday');
    a.guidedBreakCategories.pop();
    const b = api.normalizeAppSettings({});
    expect(b.workingHours.simple.activeDays).toHaveLength(5);
    expect(b.guidedBreakCategories).toHaveLength(4);
  });
});

describe('normalizeGamificationSummary', () => {
  it('turns a missing summary into zeros, empty lists and no milestone', () => {
    expect(api.normalizeGamificationSummary(null)).toEqual({
      currentBreakStreak: 0,
      bestBreakStreak: 0,
      weeklyCompletionRate: 0,
      weeklyCompletedBreaks: 0,
      weeklyTotalBreaks: 0,
      todayCompletedBreaks: 0,
      todaySkippedBreaks: 0,
      todayCompletionRate: 0,
      unlockedAchievementIds: [],
      newlyUnlockedAchievementIds: [],
      milestoneReached: null
    });
  });

  it('keeps values it was given and replaces broken lists', () => {
    const s = api.normalizeGamificationSummary({
      currentBreakStreak: 3,
      bestBreakStreak: null,
      unlockedAchievementIds: ['firstBreak'],
      newlyUnlockedAchievementIds: 'onFire',
      milestoneReached: 'bestStreak'
    });
    expect(s.currentBreakStreak).toBe(3);
    expect(s.bestBreakStreak).toBe(0);
    expect(s.unlockedAchievementIds).toEqual(['firstBreak']);
    expect(s.newlyUnlockedAchievementIds).toEqual([]);
    expect(s.milestoneReached).toBe('bestStreak');
  });
});

describe('formatting', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [307, '05:07'],
    [5999, '99:59'],
    [6000, '100:00'],
    [-5, '00:00']
  ])('formatTime(%d) = %s', (seconds, text) => {
    expect(api.formatTime(seconds)).toBe(text);
  });

  it.each([
    [0, '0m'],
    [59, '0m'],
    [3599, '59m'],
    [3600, '1h 0m'],
    [3660 + 59, '1h 1m'],
    [36000, '10h 0m']
  ])('formatDuration(%d) = %s', (seconds, text) => {
    expect(api.formatDuration(seconds)).toBe(text);
  });
});

describe('command wrappers', () => {
  const settings = api.normalizeAppSettings({});
  const onboarding = { workDurationMinutes: 25 } as unknown as api.OnboardingSettings;

  // [call, command, argument record]
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['getTimerState', () => api.getTimerState(), 'get_timer_state', {}],
    ['showBreakOverlay', () => api.showBreakOverlay(), 'show_break_overlay_preview', {}],
    ['hideBreakOverlay', () => api.hideBreakOverlay(), 'hide_break_overlay_preview', {}],
    ['showCurrentWindowNoActivate', () => api.showCurrentWindowNoActivate(), 'show_current_window_no_activate', {}],
    ['requestMeetingDetectionPermissions', () => api.requestMeetingDetectionPermissions(), 'request_meeting_detection_permissions', {}],
    ['setWindowsStartupTaskEnabled', () => api.setWindowsStartupTaskEnabled(true), 'set_windows_startup_task_enabled', { enabled: true }],
    ['postponeBreak', () => api.postponeBreak(60), 'postpone_break', { seconds: 60 }],
    ['snoozeBreak', () => api.snoozeBreak(120), 'snooze_break', { seconds: 120 }],
    ['setNoInterruptionsMode', () => api.setNoInterruptionsMode(false), 'set_no_interruptions_mode', { enabled: false }],
    ['activateOverlayWindow (label only)', () => api.activateOverlayWindow('overlay-0'), 'activate_overlay_window', { windowLabel: 'overlay-0' }],
    ['activateOverlayWindow (all)', () => api.activateOverlayWindow('overlay-1', 'tok', 7), 'activate_overlay_window', { windowLabel: 'overlay-1', surfaceToken: 'tok', surfaceRequestId: 7 }],
    ['acknowledgeActiveBreakSurfaceVisible', () => api.acknowledgeActiveBreakSurfaceVisible('tok', 9), 'acknowledge_active_break_surface_visible', { token: 'tok', requestId: 9 }],
    ['dismissWellnessNudge', () => api.dismissWellnessNudge('auto', 15, false), 'dismiss_wellness_nudge', { reason: 'auto', secondsVisible: 15, expanded: false }],
    ['expandWellnessNudge', () => api.expandWellnessNudge(4), 'expand_wellness_nudge', { secondsVisible: 4 }],
    ['updateSettings (default source)', () => api.updateSettings(settings), 'update_settings', { newSettings: settings, source: 'settings' }],
    ['updateSettings (source)', () => api.updateSettings(settings, 'preview_sync'), 'update_settings', { newSettings: settings, source: 'preview_sync' }],
    ['validateShortcut', () => api.validateShortcut(null), 'validate_shortcut', { shortcut: null }],
    ['importCustomBackground', () => api.importCustomBackground('/p.png'), 'import_custom_background', { sourcePath: '/p.png' }],
    ['getCustomBackgroundDataUrl', () => api.getCustomBackgroundDataUrl('/p.png'), 'get_custom_background_data_url', { sourcePath: '/p.png' }],
    ['getRecentBreaks', () => api.getRecentBreaks(10), 'get_recent_breaks', { count: 10 }],
    ['getWorkHistory', () => api.getWorkHistory(7), 'get_work_history', { days: 7 }],
    ['acknowledgeGamificationSummary', () => api.acknowledgeGamificationSummary(['onFire'], null, 5), 'acknowledge_gamification_summary', { achievementIds: ['onFire'], milestoneId: null, bestBreakStreak: 5 }],
    ['previewSound', () => api.previewSound('chime'), 'preview_sound', { soundId: 'chime' }],
    ['applyOnboardingSettings', () => api.applyOnboardingSettings(onboarding), 'apply_onboarding_settings', { onboarding }],
    ['finishOnboarding (default)', () => api.finishOnboarding(), 'finish_onboarding', { source: 'first_run' }],
    ['showOnboardingWindow (default)', () => api.showOnboardingWindow(), 'show_onboarding_window', { source: 'settings_repeat' }],
    ['markOnboardingWindowReady', () => api.markOnboardingWindowReady('/onboarding?source=first_run'), 'mark_onboarding_window_ready', { route: '/onboarding?source=first_run' }],
    ['syncUpdateReminderState', () => api.syncUpdateReminderState('2.0.0'), 'sync_update_reminder_state', { latestVersion: '2.0.0' }],
    ['showSettingsWindowForRoute', () => api.showSettingsWindowForRoute('/settings?section=about'), 'show_settings_window_for_route', { route: '/settings?section=about' }]
  ];

  it.each(cases)('%s sends its command and argument record', async (_label, run, command, args) => {
    bridge.handle(command, () => null);
    await run();
    expect(bridge.calls).toEqual([{ name: command, args }]);
  });

  it('passes a refusal through unchanged, as the plain text', async () => {
    bridge.handle('skip_break', () => {
      throw 'Skip not allowed in current discipline mode';
    });
    await expect(api.skipBreak()).rejects.toBe('Skip not allowed in current discipline mode');
  });

  it('normalises the settings and the gamification summary it reads', async () => {
    bridge.handle('get_settings', () => ({ workDurationMinutes: 50 }));
    bridge.handle('get_gamification_summary', () => null);
    const s = await api.getSettings();
    expect(s.workDurationMinutes).toBe(50);
    expect(s.shortBreakMinutes).toBe(5);
    expect((await api.getGamificationSummary()).milestoneReached).toBeNull();
  });

  it('turns sound pairs into options in order', async () => {
    bridge.handle('get_available_sounds', () => [
      ['chime', 'Chime'],
      ['bell', 'Bell']
    ]);
    expect(await api.getAvailableSounds()).toEqual([
      { id: 'chime', name: 'Chime' },
      { id: 'bell', name: 'Bell' }
    ]);
  });

  it('rejects with a plain text outside the shell', async () => {
    removeMockBridge();
    expect(api.isInsideShell()).toBe(false);
    const reason = await api.getTimerState().catch((e) => e);
    expect(typeof reason).toBe('string');
  });
});

describe('scheduleTimeScale', () => {
  it.each([
    ['not handed over', undefined, 1],
    ['a faster run', 20, 20],
    ['a fraction', 2.5, 2.5],
    ['zero', 0, 1],
    ['a negative number', -3, 1],
    ['not a number', Number.NaN, 1],
    ['infinity', Number.POSITIVE_INFINITY, 1],
    ['a text', '20', 1]
  ])('is the bridge value when it is %s', (_case, value, expected) => {
    (bridge as unknown as Record<string, unknown>).timeScale = value;
    expect(api.scheduleTimeScale()).toBe(expected);
  });

  it('is real time outside the shell', () => {
    removeMockBridge();
    expect(api.scheduleTimeScale()).toBe(1);
  });
});

describe('shellDiagnostics', () => {
  it('is what the shell hands over, trimmed', () => {
    bridge.diagnostics = { crashReportDsn: ' https://k@reports.example/1 ', analyticsKey: 'phc_x', analyticsHost: 'https://eu.example' };
    expect(api.shellDiagnostics()).toEqual({
      crashReportDsn: 'https://k@reports.example/1',
      analyticsKey: 'phc_x',
      analyticsHost: 'https://eu.example'
    });
  });

  it('is off for anything the shell did not give as a text, and outside the shell', () => {
    const off = { crashReportDsn: '', analyticsKey: '', analyticsHost: '' };
    (bridge as unknown as Record<string, unknown>).diagnostics = { crashReportDsn: 7, analyticsKey: null };
    expect(api.shellDiagnostics()).toEqual(off);
    delete bridge.diagnostics;
    expect(api.shellDiagnostics()).toEqual(off);
    removeMockBridge();
    expect(api.shellDiagnostics()).toEqual(off);
  });
});

describe('event subscriptions', () => {
  it.each([
    ['listenToTimerUpdates', api.listenToTimerUpdates, 'timer-update', { state: 'working' }],
    ['listenToBreakExperienceUpdates', api.listenToBreakExperienceUpdates, 'break-experience-updated', null],
    ['listenToPreBreakWarning', api.listenToPreBreakWarning, 'pre-break-warning', { remainingSeconds: 25 }],
    ['listenToNoInterruptionsChanges', api.listenToNoInterruptionsChanges, 'no-interruptions-changed', true]
  ] as const)('%s hands the payload over until unlistened', async (_name, subscribe, event, payload) => {
    const callback = vi.fn();
    const unlisten = await (subscribe as (cb: (p: unknown) => void) => Promise<() => void>)(callback);
    bridge.emit(event, payload);
    unlisten();
    bridge.emit(event, payload);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith(payload);
  });

  it('hands a stored settings record over completed with the defaults', async () => {
    const callback = vi.fn();
    const unlisten = await api.listenToSettingsChanges(callback);
    bridge.emit('settings-changed', { workDurationMinutes: 1, breakDiscipline: 'strict' });
    unlisten();
    bridge.emit('settings-changed', { workDurationMinutes: 2 });
    expect(callback).toHaveBeenCalledTimes(1);
    const received = callback.mock.calls[0][0];
    expect(received.workDurationMinutes).toBe(1);
    expect(received.breakDiscipline).toBe('strict');
    // What the record left out comes from the same defaults getSettings fills in.
    expect(received.shortBreakMinutes).toBe(5);
    expect(received.workingHours.simple.activeDays).toHaveLength(5);
  });

  it('rejects when the subscription fails', async () => {
    bridge.failListen('timer-update', 'listen refused');
    await expect(api.listenToTimerUpdates(() => {})).rejects.toBe('listen refused');
  });
});
