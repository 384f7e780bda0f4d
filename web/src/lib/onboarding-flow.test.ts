import { describe, expect, it } from 'vitest';
import { normalizeAppSettings, type WorkingHoursConfig } from './backend-api';
import { normalizeOnboardingSource, onboardingErrorType } from './onboarding-analytics';
import {
  buildOnboardingAnalyticsSnapshot,
  buildWizardStateFromSettings,
  buildWorkingHoursConfig,
  getOnboardingSteps,
  initialWizardState,
  stepAt,
  withPreset
} from './onboarding-flow';

const advancedHours = (): WorkingHoursConfig => ({
  enabled: true,
  mode: 'advanced',
  simple: { timeRange: { start: '08:00', end: '16:00' }, activeDays: ['monday', 'wednesday'] },
  advanced: {
    monday: { start: '07:00', end: '15:00' },
    tuesday: null,
    wednesday: { start: '10:00', end: '19:00' },
    thursday: null,
    friday: null,
    saturday: null,
    sunday: null
  }
});

describe('wizard steps and presets', () => {
  it('has three quick and eight custom steps; an index outside shows the welcome step', () => {
    expect(getOnboardingSteps('quick')).toEqual(['welcome', 'quickSetup', 'ready']);
    expect(getOnboardingSteps('custom')).toHaveLength(8);
    expect(stepAt('quick', 3)).toBe('ready');
    expect(stepAt('quick', 7)).toBe('welcome');
  });

  it('a fixed preset replaces edited values, custom keeps them', () => {
    const edited = { ...withPreset(initialWizardState(), 'custom'), workDuration: 70, breaksUntilLong: 6 };
    expect(withPreset(edited, 'custom')).toMatchObject({ workDuration: 70, breaksUntilLong: 6 });
    expect(withPreset(edited, 'deepwork')).toMatchObject({
      timerPreset: 'deepwork',
      workDuration: 50,
      shortBreakDuration: 10,
      longBreakDuration: 30,
      breaksUntilLong: 3
    });
  });

  it.each([
    [{ workDurationMinutes: 25, shortBreakMinutes: 5, longBreakMinutes: 15, breaksUntilLong: 4 }, 'pomodoro'],
    [{ workDurationMinutes: 50, shortBreakMinutes: 10, longBreakMinutes: 30, breaksUntilLong: 3 }, 'deepwork'],
    [{ workDurationMinutes: 15, shortBreakMinutes: 3, longBreakMinutes: 10, breaksUntilLong: 4 }, 'sprints'],
    [{ workDurationMinutes: 25, shortBreakMinutes: 5, longBreakMinutes: 15, breaksUntilLong: 3 }, 'custom']
  ])('settings %o open the tour on %s', (values, preset) => {
    const state = buildWizardStateFromSettings(normalizeAppSettings(values));
    expect(state.timerPreset).toBe(preset);
    expect(state.workDuration).toBe(values.workDurationMinutes);
    expect(state.breaksUntilLong).toBe(values.breaksUntilLong);
  });

  it('takes the schedule and every choice from the settings', () => {
    const state = buildWizardStateFromSettings(
      normalizeAppSettings({ locale: 'es-ES', workingHours: advancedHours(), breakMode: 'light', miniPanelEnabled: true })
    );
    expect(state).toMatchObject({
      selectedLocale: 'es-ES',
      scheduleMode: 'working',
      workStart: '08:00',
      workEnd: '16:00',
      breakMode: 'light',
      miniPanelEnabled: true
    });
  });

  it('lists the snapshot properties in their fixed order', () => {
    expect(Object.keys(buildOnboardingAnalyticsSnapshot(initialWizardState()))).toEqual([
      'locale', 'timer_preset', 'work_duration_minutes', 'short_break_minutes', 'long_break_minutes',
      'breaks_until_long', 'break_mode', 'light_break_position', 'guided_breaks_enabled',
      'meeting_detection_enabled', 'daily_work_limit_enabled', 'daily_work_limit_hours', 'mini_panel_enabled',
      'discipline', 'posture_enabled', 'sound_enabled', 'wellness_nudges_enabled', 'schedule_mode'
    ]);
  });
});

describe('buildWorkingHoursConfig', () => {
  const fromTour = (start: string, end: string) => ({
    ...buildWizardStateFromSettings(normalizeAppSettings({ workingHours: advancedHours() })),
    workStart: start,
    workEnd: end
  });

  it.each([
    ['range unchanged: stays advanced', '08:00', '16:00', 'advanced'],
    ['start changed: simple', '09:00', '16:00', 'simple'],
    ['end changed: simple', '08:00', '17:30', 'simple']
  ])('repeat tour over advanced hours, %s', (_name, start, end, mode) => {
    const config = buildWorkingHoursConfig(fromTour(start, end), advancedHours());
    expect(config.mode).toBe(mode);
    expect(config.simple).toEqual({ timeRange: { start, end }, activeDays: ['monday', 'wednesday'] });
    expect(config.advanced).toEqual(advancedHours().advanced);
    expect(config.enabled).toBe(true);
  });

  it('a first run stores simple hours, Monday to Friday, and no advanced days', () => {
    const config = buildWorkingHoursConfig({ ...initialWizardState(), scheduleMode: 'working', workStart: '22:00', workEnd: '06:00' });
    expect(config).toEqual({
      enabled: true,
      mode: 'simple',
      simple: { timeRange: { start: '22:00', end: '06:00' }, activeDays: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'] },
      advanced: { monday: null, tuesday: null, wednesday: null, thursday: null, friday: null, saturday: null, sunday: null }
    });
  });
});

describe('onboarding analytics helpers', () => {
  it.each([
    ['settings_repeat', 'settings_repeat'],
    ['first_run', 'first_run'],
    ['tray', 'first_run'],
    [null, 'first_run'],
    [undefined, 'first_run']
  ])('source %s is %s', (value, expected) => {
    expect(normalizeOnboardingSource(value)).toBe(expected);
  });

  it.each([
    ['Validation failed', 'string'],
    [new TypeError('x'), 'TypeError'],
    [{ code: 1 }, 'object'],
    [undefined, 'undefined']
  ])('error type of %o is %s', (error, expected) => {
    expect(onboardingErrorType(error)).toBe(expected);
  });
});
