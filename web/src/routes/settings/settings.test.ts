import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { normalizeAppSettings, type AppSettings } from '$lib/backend-api';
import { installMockBridge, removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { setPageUrl, summaryWith, useLocale } from '$lib/testing/break-fixtures';
import { updateAvailable, updaterEnabled, updateReminderState, INITIAL_REMINDER_STATE } from '$lib/updater';
import SettingsRoute from './+page.svelte';

let bridge: MockBridge;

function installSettingsBridge(over: Partial<AppSettings> = {}): MockBridge {
  const b = installMockBridge();
  b.handle('get_settings', () => normalizeAppSettings({ locale: 'en-US', ...over }));
  b.handle('get_locale', () => 'en-US');
  b.handle('set_locale', () => null);
  b.handle('get_reminder_copy_overrides', () => ({}));
  b.handle('get_platform_flags', () => ({
    isGnome: false,
    isLinux: true,
    isMacos: false,
    isWindows: false,
    isWindowsStore: false,
    isMacAppStore: false
  }));
  b.handle('get_idle_detection_status', () => ({ available: true, source: 'XScreenSaver' }));
  b.handle('plugin:app|version', () => '1.2.3');
  b.handle('plugin:window|is_visible', () => true);
  b.handle('update_settings', () => null);
  b.handle('validate_shortcut', ({ shortcut }) => (typeof shortcut === 'string' && shortcut.trim() ? shortcut.trim() : null));
  b.handle('is_within_working_hours', () => true);
  b.handle('get_gamification_summary', () => summaryWith());
  b.handle('acknowledge_gamification_summary', () => null);
  b.handle('refresh_meeting_devices', () => [
    [
      { id: 'A', name: 'Desk microphone', deviceType: 'microphone' },
      { id: 'C', name: 'Headset', deviceType: 'microphone' }
    ],
    [{ id: 'CAM', name: 'Webcam', deviceType: 'camera' }]
  ]);
  b.handle('get_available_sounds', () => [
    ['none', 'None'],
    ['chime', 'Chime'],
    ['bell', 'Bell'],
    ['ping', 'Ping'],
    ['pop', 'Pop'],
    ['soft', 'Soft']
  ]);
  b.handle('preview_sound', () => null);
  b.handle('show_break_overlay_preview', () => null);
  b.handle('show_posture_flash', () => null);
  b.handle('show_wellness_nudge_preview', () => ({}));
  b.handle('show_settings_window_for_route', () => null);
  b.handle('plugin:opener|open_url', () => null);
  // The statistics section's reads.
  b.handle('get_statistics', () => ({ breaks: { history: [], currentStreak: 0, longestStreak: 0 }, dailyWork: [], activeSession: null }));
  b.handle('get_daily_work_progress', () => ({
    workedSeconds: 0,
    limitSeconds: 28800,
    remainingSeconds: 28800,
    progressPercentage: 0,
    limitEnabled: true,
    limitHours: 8
  }));
  return b;
}

async function settle() {
  for (let i = 0; i < 30; i++) await vi.advanceTimersByTimeAsync(0);
}

async function mount(query = '', over: Partial<AppSettings> = {}) {
  setPageUrl(`/settings${query}`);
  bridge = installSettingsBridge(over);
  const result = render(SettingsRoute);
  await settle();
  return result;
}

const saves = () => bridge.callsTo('update_settings').map((c) => c.args as { newSettings: AppSettings; source: string });
const lastSaved = () => saves().at(-1)!.newSettings;

async function saveAfterDebounce() {
  await vi.advanceTimersByTimeAsync(1000);
  await settle();
}

beforeAll(async () => {
  // Both dictionaries are loaded once with real timers, so a language switch under fake timers
  // does not wait for a file.
  installMockBridge().handle('get_reminder_copy_overrides', () => ({}));
  await useLocale('es-ES');
  await useLocale('en-US');
});

beforeEach(async () => {
  vi.useFakeTimers();
  updaterEnabled.set(true);
  updateAvailable.set({ available: false });
  updateReminderState.set(INITIAL_REMINDER_STATE);
  installMockBridge().handle('get_reminder_copy_overrides', () => ({}));
  await useLocale('en-US');
});

afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
});

describe('frame', () => {
  it('shows only the loading view until the settings arrive, and stays there when they cannot be read', async () => {
    setPageUrl('/settings');
    bridge = installSettingsBridge();
    bridge.handle('get_settings', () => Promise.reject('App state unavailable'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(SettingsRoute);
    await settle();
    expect(screen.getByText('Loading settings…')).toBeInTheDocument();
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(bridge.callsTo('get_platform_flags')).toHaveLength(0);
  });

  it.each([
    ['?section=meeting', 'Meetings'],
    ['?section=about', 'About'],
    ['?section=nonsense', 'General'],
    ['', 'General']
  ])('the address %s opens on %s', async (query, title) => {
    await mount(query);
    expect(screen.getByTestId('section-title').textContent).toBe(title);
  });

  it('selecting a section from the sidebar rewrites the address without a new history entry', async () => {
    await mount();
    const before = window.history.length;
    await fireEvent.click(screen.getByTestId('nav-timers'));
    expect(window.location.pathname + window.location.search).toBe('/settings?section=timers');
    expect(window.history.length).toBe(before);
    expect(screen.getByTestId('nav-timers')).toHaveAttribute('aria-current', 'page');
  });

  it('another section opens at its top, wherever the last one was scrolled to; the same one stays where it is', async () => {
    await mount('?section=timers');
    const content = screen.getByTestId('settings-content');
    content.scrollTop = 900;
    await fireEvent.click(screen.getByTestId('nav-timers'));
    expect(content.scrollTop).toBe(900);
    await fireEvent.click(screen.getByTestId('nav-about'));
    expect(screen.getByTestId('section-title').textContent).toBe('About');
    expect(content.scrollTop).toBe(0);
    content.scrollTop = 400;
    bridge.emit('settings-section-requested', 'statistics');
    await settle();
    expect(content.scrollTop).toBe(0);
  });

  it('"settings-section-requested" selects a valid section and ignores anything else', async () => {
    await mount('?section=timers');
    bridge.emit('settings-section-requested', 'nonsense');
    bridge.emit('settings-section-requested', 42);
    await settle();
    expect(screen.getByTestId('section-title').textContent).toBe('Timers');
    bridge.emit('settings-section-requested', 'statistics');
    await settle();
    expect(screen.getByTestId('section-title').textContent).toBe('Statistics');
    expect(window.location.search).toBe('?section=statistics');
    expect(screen.getByTestId('statistics-section')).toBeInTheDocument();
  });

  it('shows the saving, saved and error states in the header', async () => {
    await mount();
    let answer: (v: unknown) => void = () => {};
    bridge.handle('update_settings', () => new Promise((resolve) => (answer = resolve)));
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Mini panel' }));
    await saveAfterDebounce();
    expect(screen.getByTestId('save-indicator').textContent).toContain('Saving changes…');
    answer(null);
    await settle();
    expect(screen.getByTestId('save-indicator').textContent).toContain('Changes saved');
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByTestId('save-indicator').textContent?.trim()).toBe('');
  });

  it('a rejected save shows the back end message in the header and at its field', async () => {
    await mount('?section=notifications', { wellnessNudgesEnabled: true });
    bridge.handle('update_settings', () => Promise.reject('Wellness nudge frequency must be between 5 and 180 minutes'));
    await fireEvent.input(screen.getByTestId('wellnessNudgeFrequencyMinutes'), { target: { value: '60' } });
    await saveAfterDebounce();
    const message = 'Wellness nudges must be between 5 and 180 minutes.';
    expect(screen.getByTestId('save-indicator').textContent).toContain(message);
    expect(screen.getByTestId('field-error').textContent).toBe(message);
    expect(screen.getByTestId('wellnessNudgeFrequencyMinutes-value').textContent).toBe('60 min');
  });

  it('"onboarding-finished" drops a pending change, shows the stored settings and "saved"', async () => {
    await mount('?section=timers');
    await fireEvent.input(screen.getByTestId('workDurationMinutes'), { target: { value: '50' } });
    bridge.handle('get_settings', () => normalizeAppSettings({ workDurationMinutes: 40 }));
    bridge.emit('onboarding-finished', null);
    await settle();
    await vi.advanceTimersByTimeAsync(1500);
    expect(saves()).toHaveLength(0);
    expect(screen.getByTestId('workDurationMinutes-value').textContent).toBe('40 min');
    expect(screen.getByTestId('save-indicator').textContent).toContain('Changes saved');
  });

  it('removes its listeners when it goes away and sends nothing pending', async () => {
    const { unmount } = await mount();
    expect(bridge.listenerCount('settings-section-requested')).toBe(1);
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Mini panel' }));
    unmount();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.listenerCount('settings-section-requested')).toBe(0);
    expect(bridge.listenerCount('timer-update')).toBe(0);
    expect(saves()).toHaveLength(0);
  });
});

describe('each control writes its field', () => {
  type Step = (root: HTMLElement) => Promise<unknown>;
  const click = (name: string): Step => () => fireEvent.click(screen.getByRole('checkbox', { name }));
  const slide = (testid: string, value: string): Step => () =>
    fireEvent.input(screen.getByTestId(testid), { target: { value } });
  const choose = (testid: string, value: string): Step => () =>
    fireEvent.change(screen.getByTestId(testid), { target: { value } });
  const press = (testid: string): Step => () => fireEvent.click(screen.getByTestId(testid));
  const tab = (name: string): Step => () => fireEvent.click(screen.getByRole('tab', { name }));

  it.each<[string, string, Partial<AppSettings>, Step[], (s: AppSettings) => unknown, unknown]>([
    ['mini panel', '', {}, [click('Mini panel')], (s) => s.miniPanelEnabled, true],
    ['start at sign-in', '', {}, [click('Start at sign-in')], (s) => s.autostartEnabled, true],
    ['work minutes', '?section=timers', {}, [slide('workDurationMinutes', '45')], (s) => s.workDurationMinutes, 45],
    ['short break', '?section=timers', {}, [slide('shortBreakMinutes', '10')], (s) => s.shortBreakMinutes, 10],
    ['long break', '?section=timers', {}, [slide('longBreakMinutes', '20')], (s) => s.longBreakMinutes, 20],
    ['breaks until long', '?section=timers', {}, [slide('breaksUntilLong', '6')], (s) => s.breaksUntilLong, 6],
    ['discipline', '?section=timers', {}, [tab('Break discipline'), press('discipline-strict')], (s) => s.breakDiscipline, 'strict'],
    ['idle switch', '?section=timers', {}, [tab('Idle detection'), click('Detect when I\'m away')], (s) => s.idleDetectionEnabled, false],
    ['idle pause', '?section=timers', {}, [tab('Idle detection'), slide('idlePauseAfterSeconds', '120')], (s) => s.idlePauseAfterSeconds, 120],
    ['idle pause emptied', '?section=timers', {}, [tab('Idle detection'), slide('idlePauseAfterSeconds', '')], (s) => s.idlePauseAfterSeconds, null],
    ['idle reset', '?section=timers', {}, [tab('Idle detection'), slide('idleResetAfterMinutes', '15')], (s) => s.idleResetAfterMinutes, 15],
    ['pause breaks on activity', '?section=timers', {}, [tab('Idle detection'), click('Pause breaks when I\'m active')], (s) => s.pauseBreaksOnActivity, false],
    ['daily limit hours', '?section=timers', {}, [tab('Daily work limit'), slide('dailyWorkLimitHours', '2.5')], (s) => s.dailyWorkLimitHours, 2.5],
    ['daily limit switch', '?section=timers', {}, [tab('Daily work limit'), click('Remind me to clock out')], (s) => s.dailyWorkLimitEnabled, false],
    ['posture switch', '?section=posture', {}, [click('Posture reminders')], (s) => s.postureReminderEnabled, false],
    ['posture minutes', '?section=posture', {}, [slide('postureReminderMinutes', '20')], (s) => s.postureReminderMinutes, 20],
    ['posture flash slider', '?section=posture', {}, [slide('posture-flash-slider', '1200')], (s) => s.postureFlashDurationMs, 1200],
    ['pre-break switch', '?section=notifications', {}, [click('Warn me before a break')], (s) => s.preBreakNotificationEnabled, false],
    ['pre-break seconds', '?section=notifications', {}, [slide('preBreakWarningSeconds', '60')], (s) => s.preBreakWarningSeconds, 60],
    ['cursor badge', '?section=notifications', {}, [click('Show a badge next to the cursor before a break')], (s) => s.cursorBadgeEnabled, false],
    ['nudges switch', '?section=notifications', {}, [click('Show wellness nudges')], (s) => s.wellnessNudgesEnabled, true],
    ['nudge auto-dismiss', '?section=notifications', {}, [slide('wellnessNudgeAutoDismissSeconds', '30')], (s) => s.wellnessNudgeAutoDismissSeconds, 30],
    ['nudge position', '?section=notifications', {}, [choose('wellnessNudgePosition', 'top-left')], (s) => s.wellnessNudgePosition, 'top-left'],
    ['nudge categories', '?section=notifications', {}, [press('nudge-category-vision'), press('nudge-category-vision'), press('nudge-category-movement')], (s) => s.wellnessNudgeCategories, ['posture', 'breathing', 'hydration', 'vision']],
    ['sound switch', '?section=sound', {}, [click('Sound')], (s) => s.soundEnabled, false],
    ['volume', '?section=sound', {}, [slide('soundVolume', '35')], (s) => s.soundVolume, 35],
    ['break start sound', '?section=sound', {}, [choose('soundBreakStart', 'pop')], (s) => s.soundBreakStart, 'pop'],
    ['clock-out sound', '?section=sound', {}, [choose('soundClockOut', 'none')], (s) => s.soundClockOut, 'none'],
    ['meeting switch', '?section=meeting', {}, [click('Hold breaks during meetings')], (s) => s.meetingDetectionEnabled, true],
    ['force break', '?section=meeting', { meetingDetectionEnabled: true }, [click('Break after the meeting')], (s) => s.forceBreakOnMeetingEnd, true],
    ['shortcuts switch', '?section=shortcuts', {}, [click('Shortcuts')], (s) => s.shortcutsEnabled, true],
    ['break mode', '?section=appearance', {}, [press('break-mode-light')], (s) => s.breakMode, 'light'],
    ['card position', '?section=appearance', { breakMode: 'light' }, [choose('lightBreakPosition', 'top-right')], (s) => s.lightBreakPosition, 'top-right'],
    ['guided breaks', '?section=appearance', {}, [click('Show guided breaks')], (s) => s.guidedBreaksEnabled, false],
    ['allow switch', '?section=appearance', {}, [click('Allow changing the suggestion')], (s) => s.guidedBreaksAllowSuggestionsSwitch, false],
    ['guided categories all off', '?section=appearance', {}, ['movement', 'breathing', 'vision', 'posture'].map((c) => press(`guided-category-${c}`)), (s) => s.guidedBreakCategories, []],
    ['theme', '?section=appearance', {}, [choose('theme', 'custom')], (s) => s.theme, 'custom']
  ])('%s', async (_name, query, over, steps, read, expected) => {
    const { container } = await mount(query, over);
    for (const step of steps) {
      await step(container);
      await settle();
    }
    await saveAfterDebounce();
    expect(saves()).toHaveLength(1);
    expect(read(lastSaved())).toEqual(expected);
  });

  it.each([
    // The same ranges as the first-run wizard's.
    ['workDurationMinutes', '1', '90'],
    ['shortBreakMinutes', '1', '30'],
    ['longBreakMinutes', '1', '60'],
    ['breaksUntilLong', '2', '10'],
    ['dailyWorkLimitHours', '1', '16'],
    ['soundVolume', '0', '100'],
    ['wellnessNudgeFrequencyMinutes', '5', '180'],
    ['wellnessNudgeAutoDismissSeconds', '5', '60'],
    ['posture-flash-slider', '400', '3000']
  ])('slider %s spans %s to %s', async (testid, min, max) => {
    const query = testid.startsWith('sound')
      ? '?section=sound'
      : testid.startsWith('wellness')
        ? '?section=notifications'
        : testid.startsWith('posture')
          ? '?section=posture'
          : '?section=timers';
    await mount(query);
    if (testid === 'dailyWorkLimitHours') await fireEvent.click(screen.getByRole('tab', { name: 'Daily work limit' }));
    const slider = screen.getByTestId(testid);
    expect([slider.getAttribute('min'), slider.getAttribute('max')]).toEqual([min, max]);
  });

  it('a stored value outside the slider stays in the record and its label until the slider moves', async () => {
    await mount('?section=timers', { workDurationMinutes: 90 });
    expect(screen.getByTestId('workDurationMinutes-value').textContent).toBe('90 min');
    await fireEvent.click(screen.getByTestId('nav-sound'));
    await saveAfterDebounce();
    expect(saves()).toHaveLength(0);
  });
});

describe('general section', () => {
  it('choosing Spanish switches the texts at once, calls set_locale once and saves the locale a second later', async () => {
    await mount();
    await fireEvent.change(screen.getByTestId('language-select'), { target: { value: 'es-ES' } });
    await settle();
    expect(screen.getByTestId('section-title').textContent).toBe('General');
    expect(screen.getByText('Minipanel')).toBeInTheDocument();
    expect(bridge.callsTo('set_locale').map((c) => c.args)).toEqual([{ locale: 'es-ES' }]);
    expect(saves()).toHaveLength(0);
    await saveAfterDebounce();
    expect(lastSaved().locale).toBe('es-ES');
    await useLocale('en-US');
  });

  it('the repeat tour saves first, reports the click and opens the wizard in this window', async () => {
    await mount();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Mini panel' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Run setup again' }));
    await settle();
    const order = bridge.calls.map((c) => c.name).filter((n) => n === 'update_settings' || n === 'show_settings_window_for_route');
    expect(order).toEqual(['update_settings', 'show_settings_window_for_route']);
    expect(bridge.callsTo('show_settings_window_for_route')[0].args).toEqual({
      route: '/onboarding?source=settings_repeat&repeat=1'
    });
  });

  it.each([
    [true, true],
    [false, false],
    ['reject', false]
  ])('a packaged install writes the start-up task answer (%s) into the record', async (answer, stored) => {
    setPageUrl('/settings');
    bridge = installSettingsBridge();
    bridge.handle('get_platform_flags', () => ({ isWindowsStore: true }));
    bridge.handle('set_windows_startup_task_enabled', () => (answer === 'reject' ? Promise.reject('denied') : answer));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(SettingsRoute);
    await settle();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Start at sign-in' }));
    await saveAfterDebounce();
    expect(bridge.callsTo('set_windows_startup_task_enabled')[0].args).toEqual({ enabled: true });
    expect(lastSaved().autostartEnabled).toBe(stored);
  });
});

describe('idle detection', () => {
  it.each([
    [{ available: false, source: null }, true],
    [{ available: true, source: 'org_kde_kwin_idle' }, false],
    ['reject', false]
  ])('the idle tab says where idle detection is offered only when this session has none (%j)', async (status, told) => {
    setPageUrl('/settings?section=timers');
    bridge = installSettingsBridge();
    bridge.handle('get_idle_detection_status', () => (status === 'reject' ? Promise.reject('unknown command') : status));
    render(SettingsRoute);
    await settle();
    await fireEvent.click(screen.getByRole('tab', { name: 'Idle detection' }));
    await settle();
    const notice = screen.queryByTestId('idle-unavailable');
    expect(notice !== null).toBe(told);
    if (told) expect(notice!.textContent).toContain('GNOME, KDE Plasma and sway sessions, and on X11 desktops');
  });
});

describe('working hours', () => {
  async function openWorkingHours(over: Partial<AppSettings['workingHours']> = {}) {
    const base = normalizeAppSettings({}).workingHours;
    await mount('?section=timers', { workingHours: { ...base, enabled: true, ...over } });
    await fireEvent.click(screen.getByRole('tab', { name: 'Working hours' }));
  }

  it('day cards keep the order in which days were added', async () => {
    const base = normalizeAppSettings({}).workingHours;
    await openWorkingHours({ simple: { ...base.simple, activeDays: [] } });
    await fireEvent.click(screen.getByTestId('wh-day-friday'));
    await fireEvent.click(screen.getByTestId('wh-day-monday'));
    await saveAfterDebounce();
    expect(lastSaved().workingHours.simple.activeDays).toEqual(['friday', 'monday']);
    await fireEvent.click(screen.getByTestId('wh-day-friday'));
    await saveAfterDebounce();
    expect(lastSaved().workingHours.simple.activeDays).toEqual(['monday']);
  });

  it('switching a day on in advanced mode gives 09:00-18:00, off gives null', async () => {
    await openWorkingHours({ mode: 'advanced' });
    await fireEvent.click(screen.getByTestId('wh-adv-saturday'));
    await saveAfterDebounce();
    expect(lastSaved().workingHours.advanced.saturday).toEqual({ start: '09:00', end: '18:00' });
    await fireEvent.input(screen.getByTestId('wh-saturday-end'), { target: { value: '13:30' } });
    await saveAfterDebounce();
    expect(lastSaved().workingHours.advanced.saturday).toEqual({ start: '09:00', end: '13:30' });
    await fireEvent.click(screen.getByTestId('wh-adv-saturday'));
    await saveAfterDebounce();
    expect(lastSaved().workingHours.advanced.saturday).toBeNull();
  });

  it('polls the status every minute while enabled and stops when switched off', async () => {
    let inside = false;
    setPageUrl('/settings?section=timers');
    bridge = installSettingsBridge({ workingHours: { ...normalizeAppSettings({}).workingHours, enabled: true } });
    bridge.handle('is_within_working_hours', () => inside);
    render(SettingsRoute);
    await settle();
    await fireEvent.click(screen.getByRole('tab', { name: 'Working hours' }));
    expect(screen.getByTestId('wh-status').textContent).toContain('You are outside your working hours');
    inside = true;
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(screen.getByTestId('wh-status').textContent).toContain('You are within your working hours');
    const calls = bridge.callsTo('is_within_working_hours').length;
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Working hours' }));
    await vi.advanceTimersByTimeAsync(180_000);
    expect(bridge.callsTo('is_within_working_hours').length).toBe(calls);
    expect(lastSaved().workingHours.enabled).toBe(false);
  });
});

describe('posture and notifications', () => {
  it('typing in the flash field sends nothing until it is left', async () => {
    await mount('?section=posture');
    const field = screen.getByTestId('posture-flash-input') as HTMLInputElement;
    await fireEvent.input(field, { target: { value: '25' } });
    await saveAfterDebounce();
    expect(saves()).toHaveLength(0);
    await fireEvent.blur(field);
    expect(field.value).toBe('50');
    expect(screen.getByTestId('posture-flash-title').textContent).toContain('50 ms');
    await saveAfterDebounce();
    expect(lastSaved().postureFlashDurationMs).toBe(50);
  });

  it('Preview right after a change saves once with "preview_sync" and then shows the nudge', async () => {
    await mount('?section=notifications', { wellnessNudgesEnabled: true });
    await fireEvent.input(screen.getByTestId('wellnessNudgeFrequencyMinutes'), { target: { value: '90' } });
    await vi.advanceTimersByTimeAsync(300);
    await fireEvent.click(screen.getByRole('button', { name: 'Preview nudge' }));
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves().map((s) => [s.source, s.newSettings.wellnessNudgeFrequencyMinutes])).toEqual([['preview_sync', 90]]);
    const names = bridge.calls.map((c) => c.name);
    expect(names.indexOf('show_wellness_nudge_preview')).toBeGreaterThan(names.indexOf('update_settings'));
  });

  it('Preview while the record is refused shows the save error and no nudge', async () => {
    await mount('?section=notifications');
    bridge.handle('update_settings', () => Promise.reject('Pre-break warning seconds must be between 1 and 600'));
    await fireEvent.click(screen.getByRole('button', { name: 'Preview nudge' }));
    await settle();
    expect(bridge.callsTo('show_wellness_nudge_preview')).toHaveLength(0);
    expect(screen.getByTestId('save-indicator').textContent).toContain('Could not save changes');
  });

  it('turning nudges off greys out their options but leaves Preview usable', async () => {
    await mount('?section=notifications', { wellnessNudgesEnabled: false });
    expect(screen.getByTestId('nudge-options')).toHaveClass('pointer-events-none');
    expect(screen.getByRole('button', { name: 'Preview nudge' })).toBeEnabled();
  });
});

describe('units and order in both languages', () => {
  it('the seconds and minutes read as the language writes them, in every section that shows them', async () => {
    await mount('?section=notifications', { wellnessNudgesEnabled: true, dailyWorkLimitHours: 7.5 });
    await useLocale('es-ES');
    await settle();
    const section = screen.getByTestId('settings-content');
    expect(section.textContent).toContain('5-60 s');
    expect(section.textContent).toContain('15 s');
    expect(section.textContent).toContain('45 min');
    expect(section.textContent).not.toMatch(/\bsec\b/);
    await fireEvent.click(screen.getByTestId('nav-timers'));
    await fireEvent.click(screen.getByRole('tab', { name: 'Detección de inactividad' }));
    await settle();
    expect(screen.getByTestId('settings-content').textContent).not.toMatch(/\bsec\b/);
    await fireEvent.click(screen.getByRole('tab', { name: 'Límite de trabajo diario' }));
    await settle();
    expect(screen.getByTestId('dailyWorkLimitHours-value').textContent).toBe('7,5 h');
    await useLocale('en-US');
    await settle();
    expect(screen.getByTestId('dailyWorkLimitHours-value').textContent).toBe('7.5h');
  });

  it('the position of the nudges comes before the categories heading, which stands right above its cards', async () => {
    await mount('?section=notifications', { wellnessNudgesEnabled: true });
    const position = screen.getByTestId('wellnessNudgePosition');
    const heading = screen.getByText('Categories');
    const firstCard = screen.getByText('Movement');
    expect(position.compareDocumentPosition(heading) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(heading.compareDocumentPosition(firstCard) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

describe('meeting detection and sound', () => {
  it('loads the devices once when the section opens, even with detection off', async () => {
    await mount('?section=meeting');
    expect(bridge.callsTo('refresh_meeting_devices')).toHaveLength(1);
    await fireEvent.click(screen.getByTestId('nav-general'));
    await fireEvent.click(screen.getByTestId('nav-meeting'));
    await settle();
    expect(bridge.callsTo('refresh_meeting_devices')).toHaveLength(1);
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Hold breaks during meetings' }));
    await settle();
    expect(bridge.callsTo('refresh_meeting_devices')).toHaveLength(2);
    expect(within(screen.getByTestId('devices-cameras')).getByText('Webcam')).toBeInTheDocument();
  });

  it('unchecking a device appends it to the exclusions, checking removes it', async () => {
    await mount('?section=meeting', { meetingDetectionEnabled: true, excludedMicrophones: ['B'] });
    const desk = screen.getByRole('checkbox', { name: 'Desk microphone' });
    expect(desk).toBeChecked();
    await fireEvent.click(desk);
    await saveAfterDebounce();
    expect(lastSaved().excludedMicrophones).toEqual(['B', 'A']);
    await fireEvent.click(desk);
    await saveAfterDebounce();
    expect(lastSaved().excludedMicrophones).toEqual(['B']);
  });

  it('a failed sound list is asked for again on the next visit', async () => {
    setPageUrl('/settings?section=sound');
    bridge = installSettingsBridge();
    let fail = true;
    bridge.handle('get_available_sounds', () => (fail ? Promise.reject('boom') : [['chime', 'Chime']]));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(SettingsRoute);
    await settle();
    fail = false;
    await fireEvent.click(screen.getByTestId('nav-general'));
    await fireEvent.click(screen.getByTestId('nav-sound'));
    await settle();
    expect(bridge.callsTo('get_available_sounds')).toHaveLength(2);
    await fireEvent.click(screen.getByTestId('nav-general'));
    await fireEvent.click(screen.getByTestId('nav-sound'));
    await settle();
    expect(bridge.callsTo('get_available_sounds')).toHaveLength(2);
  });

  it('names the sounds in the page language, and keeps the back end\'s name for one it has no text for', async () => {
    setPageUrl('/settings?section=sound');
    bridge = installSettingsBridge();
    bridge.handle('get_available_sounds', () => [['none', 'None'], ['chime', 'Chime'], ['gong', 'Gong']]);
    await useLocale('es-ES');
    render(SettingsRoute);
    await settle();
    const names = [...screen.getByTestId('soundBreakStart').querySelectorAll('option')].map((o) => o.textContent);
    expect(names).toEqual(['Ninguno', 'Campanilla', 'Gong']);
    await useLocale('en-US');
  });

  it('plays a sound once per 500 ms hold and never "none"', async () => {
    await mount('?section=sound', { soundBreakStart: 'none' });
    expect(screen.getByTestId('play-soundBreakStart')).toBeDisabled();
    await fireEvent.click(screen.getByTestId('play-soundBreakEnd'));
    await settle();
    await fireEvent.click(screen.getByTestId('play-soundBreakEnd'));
    await vi.advanceTimersByTimeAsync(499);
    expect(bridge.callsTo('preview_sound').map((c) => c.args)).toEqual([{ soundId: 'bell' }]);
    await vi.advanceTimersByTimeAsync(1);
    await fireEvent.click(screen.getByTestId('play-soundPosture'));
    await settle();
    expect(bridge.callsTo('preview_sound').map((c) => c.args)).toEqual([{ soundId: 'bell' }, { soundId: 'ping' }]);
  });
});

describe('shortcuts', () => {
  const row = (field: string) => within(screen.getByTestId(`shortcut-row-${field}`));

  it('records Ctrl+Shift+K, validates it and saves it', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true });
    await fireEvent.click(row('shortcutSkipBreak').getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'K', code: 'KeyK' });
    await fireEvent.keyDown(window, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    expect(bridge.callsTo('validate_shortcut')).toHaveLength(0);
    await fireEvent.keyDown(window, { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true });
    await settle();
    expect(bridge.callsTo('validate_shortcut').map((c) => c.args)).toEqual([{ shortcut: 'Ctrl+Shift+K' }]);
    expect(row('shortcutSkipBreak').getByTestId('shortcut-display').textContent).toBe('Ctrl + Shift + K');
    await saveAfterDebounce();
    expect(lastSaved().shortcutSkipBreak).toBe('Ctrl+Shift+K');
  });

  it.each([
    ['everywhere', null],
    ['x11-windows', /work only while a window of an X11 program/],
    ['nowhere', /not available on this display/]
  ])('where the shortcuts reach %s, the section says so', async (reach, text) => {
    setPageUrl('/settings?section=shortcuts');
    bridge = installSettingsBridge({ shortcutsEnabled: true });
    bridge.handle('get_global_shortcut_reach', () => reach);
    render(SettingsRoute);
    await settle();
    const note = screen.queryByTestId('shortcut-reach');
    if (text === null) expect(note).toBeNull();
    else expect(note?.textContent).toMatch(text);
  });

  it('names the Shift key in Spanish as its help text does', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true });
    await useLocale('es-ES');
    await settle();
    expect(row('shortcutPauseResume').getByTestId('shortcut-display').textContent).toBe('Ctrl + Mayús + P');
    expect(screen.getByText(/Ctrl, Alt o Mayús/)).toBeInTheDocument();
    await useLocale('en-US');
  });

  it('Escape removes the shortcut; Enter alone stops and keeps it', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true });
    await fireEvent.click(row('shortcutPauseResume').getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'Enter', code: 'Enter' });
    await settle();
    expect(bridge.callsTo('validate_shortcut')).toHaveLength(0);
    expect(row('shortcutPauseResume').getByRole('button', { name: /^Edit/ })).toBeInTheDocument();
    await fireEvent.click(row('shortcutPauseResume').getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    await settle();
    expect(bridge.callsTo('validate_shortcut').map((c) => c.args)).toEqual([{ shortcut: null }]);
    expect(row('shortcutPauseResume').getByTestId('shortcut-display').textContent).toBe('—');
  });

  it('starting to record on a second row stops the first', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true });
    await fireEvent.click(row('shortcutPauseResume').getByRole('button', { name: /^Edit/ }));
    await fireEvent.click(row('shortcutOpenSettings').getByRole('button', { name: /^Edit/ }));
    expect(row('shortcutPauseResume').queryByRole('button', { name: /^Press keys/ })).toBeNull();
    expect(row('shortcutOpenSettings').getByRole('button', { name: /^Press keys/ })).toBeInTheDocument();
  });

  it('the same combination on two rows shows a conflict on both, naming the other; clearing one removes both', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true });
    await fireEvent.click(row('shortcutSkipBreak').getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'P', code: 'KeyP', metaKey: true, shiftKey: true });
    await settle();
    expect(row('shortcutSkipBreak').getByRole('alert').textContent).toBe(
      'Already used for Pause / resume. Choose another combination.'
    );
    expect(row('shortcutPauseResume').getByRole('alert').textContent).toBe(
      'Already used for Skip break. Choose another combination.'
    );
    await fireEvent.click(row('shortcutPauseResume').getByRole('button', { name: /^Clear/ }));
    await settle();
    expect(screen.queryAllByRole('alert')).toHaveLength(0);
  });

  it('a refused combination keeps the old shortcut and says it cannot be used; the record is still saved', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true });
    bridge.handle('validate_shortcut', () => Promise.reject('Invalid shortcut format: unknown key'));
    await fireEvent.click(row('shortcutOpenSettings').getByRole('button', { name: /^Edit/ }));
    await fireEvent.keyDown(window, { key: 'F13', code: 'F13', ctrlKey: true });
    await settle();
    expect(row('shortcutOpenSettings').getByRole('alert').textContent).toBe("This key combination can't be used.");
    await saveAfterDebounce();
    expect(lastSaved().shortcutOpenSettings).toBe('CmdOrCtrl+Shift+R');
  });

  it('Reset is disabled without a default and otherwise validates the default', async () => {
    await mount('?section=shortcuts', { shortcutsEnabled: true, shortcutPauseResume: 'Ctrl+Alt+9' });
    expect(row('shortcutNoInterruptions').getByRole('button', { name: /^Reset/ })).toBeDisabled();
    await fireEvent.click(row('shortcutPauseResume').getByRole('button', { name: /^Reset/ }));
    await settle();
    expect(bridge.callsTo('validate_shortcut').map((c) => c.args)).toEqual([{ shortcut: 'CmdOrCtrl+Shift+P' }]);
    await saveAfterDebounce();
    expect(lastSaved().shortcutPauseResume).toBe('CmdOrCtrl+Shift+P');
  });
});

describe('appearance', () => {
  it('light mode hides the theme card and shows the position; back shows the previous theme', async () => {
    await mount('?section=appearance', { theme: 'ocean' });
    await fireEvent.click(screen.getByTestId('break-mode-light'));
    expect(screen.queryByTestId('theme')).toBeNull();
    expect(screen.getByTestId('lightBreakPosition')).toBeInTheDocument();
    await fireEvent.click(screen.getByTestId('break-mode-fullscreen'));
    expect((screen.getByTestId('theme') as HTMLSelectElement).value).toBe('ocean');
  });

  it('"custom" without an image shows a dash; "random" shows the dice', async () => {
    await mount('?section=appearance', { theme: 'custom', customBackgroundPath: null });
    expect(screen.getByTestId('theme-preview').textContent?.trim()).toBe('—');
    await fireEvent.change(screen.getByTestId('theme'), { target: { value: 'random' } });
    await settle();
    expect(screen.getByTestId('theme-preview').querySelector('[data-icon="dice-5"]')).not.toBeNull();
  });

  it('importing an image sets the custom theme and its path together', async () => {
    await mount('?section=appearance');
    bridge.handle('plugin:dialog|open', () => '/home/u/Pictures/lake.webp');
    bridge.handle('import_custom_background', () => '/data/backgrounds/custom.webp');
    bridge.handle('get_custom_background_data_url', () => 'data:image/webp;base64,AAAA');
    await fireEvent.click(screen.getByRole('button', { name: 'Choose image…' }));
    await settle();
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(bridge.callsTo('import_custom_background')[0].args).toEqual({ sourcePath: '/home/u/Pictures/lake.webp' });
    expect(saves()).toHaveLength(1);
    expect([lastSaved().theme, lastSaved().customBackgroundPath]).toEqual(['custom', '/data/backgrounds/custom.webp']);
    expect(screen.getByTestId('theme-preview').querySelector('img')?.getAttribute('src')).toBe('data:image/webp;base64,AAAA');
  });

  it('a cancelled file dialog changes nothing', async () => {
    await mount('?section=appearance');
    bridge.handle('plugin:dialog|open', () => null);
    await fireEvent.click(screen.getByRole('button', { name: 'Choose image…' }));
    await saveAfterDebounce();
    expect(bridge.callsTo('import_custom_background')).toHaveLength(0);
    expect(saves()).toHaveLength(0);
  });

  it.each([
    ['Preview break screen', 'show_break_overlay_preview'],
    ['Preview posture flash', 'show_posture_flash']
  ])('"%s" calls %s', async (button, command) => {
    await mount('?section=appearance');
    await fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(bridge.callsTo(command)).toHaveLength(1);
  });
});

describe('about and updates', () => {
  it('without update commands in the back end it shows the version and an up-to-date card, and a check fails quietly', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount('?section=about');
    expect(screen.getByTestId('app-version').textContent).toBe('Version 1.2.3');
    expect(screen.getByTestId('updates-current')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await settle();
    expect(bridge.callsTo('check_update_with_logging')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeEnabled();
  });

  it('without an updater, says what is true for the copy: a store updates a packaged install, nothing else does', async () => {
    updaterEnabled.set(false);
    await mount('?section=about');
    expect(screen.getByTestId('updates-managed').textContent).toContain('This build does not update itself');
    expect(screen.queryByText('Updates come from the store')).toBeNull();

    setPageUrl('/settings?section=about');
    bridge.handle('get_platform_flags', () => ({ isLinux: false, isWindows: true, isWindowsStore: true, isGnome: false, isMacos: false, isMacAppStore: false }));
    document.body.innerHTML = '';
    render(SettingsRoute);
    await settle();
    expect(screen.getByTestId('updates-managed').textContent).toContain('Updates come from the store');
  });

  it('links follow the page language', async () => {
    await mount('?section=about');
    await fireEvent.click(screen.getByTestId('link-about.links.documentation'));
    await settle();
    expect(String(bridge.callsTo('plugin:opener|open_url')[0].args.url)).toMatch(/\/en\/docs\/$/);
  });

  it('an address asking for the reminder opens it once and drops the reminder parameters', async () => {
    setPageUrl('/settings?section=about&updateReminder=1');
    bridge = installSettingsBridge();
    bridge.handle('mark_update_reminder_prompted', () => ({
      ...INITIAL_REMINDER_STATE,
      enabled: true,
      pendingSince: '2026-01-01T00:00:00Z',
      lastPromptedAt: '2026-01-09T00:00:00Z',
      latestSeenVersion: '2.0.0',
      daysSinceFirstDetection: 8
    }));
    render(SettingsRoute);
    await settle();
    expect(screen.getByTestId('update-reminder').textContent).toContain('Tovrane 2.0.0 is available');
    expect(window.location.search).toBe('?section=about');
    expect(screen.getByTestId('section-title').textContent).toBe('About');
    await fireEvent.click(screen.getByRole('button', { name: 'Remind me tomorrow' }));
    expect(screen.queryByTestId('update-reminder')).toBeNull();
  });
});

describe('gamification surface', () => {
  it('shows the compact card in the sidebar and the full one in General; both open Statistics', async () => {
    await mount();
    const compact = screen.getByTestId('gamification-overview-compact');
    // Each of its figures carries its label, on screen.
    expect(compact.querySelector('[data-metric="streak"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('2 Current streak');
    expect(compact.querySelector('[data-metric="week"]')?.textContent).toContain('This week');
    const full = screen.getByTestId('gamification-overview-default');
    expect(within(full).getByTestId('weekly-detail').textContent?.trim()).toBe('No breaks yet this week');
    await fireEvent.click(within(full).getByRole('button', { name: 'Open statistics' }));
    expect(screen.getByTestId('section-title').textContent).toBe('Statistics');
    expect(screen.queryByTestId('gamification-overview-default')).toBeNull();
  });

  it('acknowledges a new milestone seen for 6 s in General; the badge goes', async () => {
    setPageUrl('/settings');
    bridge = installSettingsBridge();
    bridge.handle('get_gamification_summary', () => summaryWith({ milestoneReached: 'onFire', newlyUnlockedAchievementIds: ['onFire'] }));
    render(SettingsRoute);
    await settle();
    expect(screen.getByTestId('stats-new-badge')).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(5999);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(bridge.callsTo('acknowledge_gamification_summary').map((c) => c.args)).toEqual([
      { achievementIds: ['onFire'], milestoneId: 'onFire', bestBreakStreak: 5 }
    ]);
    expect(screen.queryByTestId('stats-new-badge')).toBeNull();
  });

  it('leaving General within 6 s cancels; coming back waits a full 6 s again', async () => {
    setPageUrl('/settings');
    bridge = installSettingsBridge();
    bridge.handle('get_gamification_summary', () => summaryWith({ milestoneReached: 'bestStreak' }));
    render(SettingsRoute);
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    await fireEvent.click(screen.getByTestId('nav-timers'));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    await fireEvent.click(screen.getByTestId('nav-general'));
    await vi.advanceTimersByTimeAsync(5999);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(1);
  });

  it('a hidden window reads no summary on timer updates; a visible one reads once per worked minute', async () => {
    setPageUrl('/settings');
    bridge = installSettingsBridge();
    let visible = false;
    bridge.handle('plugin:window|is_visible', () => visible);
    render(SettingsRoute);
    await settle();
    const working = (remaining: number) => ({
      state: 'working',
      remainingSeconds: remaining,
      totalSeconds: 1500,
      breaksCompleted: 0,
      isPaused: false
    });
    bridge.emit('timer-update', working(1500));
    await settle();
    expect(bridge.callsTo('get_gamification_summary')).toHaveLength(0);
    visible = true;
    window.dispatchEvent(new Event('focus'));
    await settle();
    const afterShow = bridge.callsTo('get_gamification_summary').length;
    for (let r = 1499; r >= 1380; r--) bridge.emit('timer-update', working(r));
    await settle();
    expect(bridge.callsTo('get_gamification_summary').length - afterShow).toBe(2);
  });
});
