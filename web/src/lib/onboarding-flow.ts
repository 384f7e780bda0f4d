// The onboarding wizard's model: its steps per track, the timer presets, the state the steps
// edit, and the records it hands to the back end and to analytics.
import { FALLBACK_LOCALE } from './languages';
import type {
  AdvancedWorkingHours,
  AppSettings,
  BreakDiscipline,
  BreakMode,
  DayOfWeek,
  LightBreakPosition,
  OnboardingSettings,
  WorkingHoursConfig
} from './backend-api';

export type OnboardingTrack = 'quick' | 'custom';
export type OnboardingStepId =
  | 'welcome'
  | 'quickSetup'
  | 'timers'
  | 'breakExperience'
  | 'smartPauses'
  | 'discipline'
  | 'reminders'
  | 'schedule'
  | 'ready';
export type TimerPreset = 'pomodoro' | 'deepwork' | 'sprints' | 'custom';
export type FixedTimerPreset = Exclude<TimerPreset, 'custom'>;
export type ScheduleMode = 'always' | 'working';

export interface OnboardingWizardState {
  selectedLocale: string;
  timerPreset: TimerPreset;
  workDuration: number;
  shortBreakDuration: number;
  longBreakDuration: number;
  breaksUntilLong: number;
  discipline: BreakDiscipline;
  postureEnabled: boolean;
  soundEnabled: boolean;
  scheduleMode: ScheduleMode;
  workStart: string;
  workEnd: string;
  breakMode: BreakMode;
  lightBreakPosition: LightBreakPosition;
  guidedBreaksEnabled: boolean;
  meetingDetectionEnabled: boolean;
  dailyWorkLimitEnabled: boolean;
  dailyWorkLimitHours: number;
  miniPanelEnabled: boolean;
  wellnessNudgesEnabled: boolean;
}

export interface PresetDurations {
  workDuration: number;
  shortBreakDuration: number;
  longBreakDuration: number;
  breaksUntilLong: number;
}

export const TIMER_PRESETS: Record<FixedTimerPreset, PresetDurations> = {
  pomodoro: { workDuration: 25, shortBreakDuration: 5, longBreakDuration: 15, breaksUntilLong: 4 },
  deepwork: { workDuration: 50, shortBreakDuration: 10, longBreakDuration: 30, breaksUntilLong: 3 },
  sprints: { workDuration: 15, shortBreakDuration: 3, longBreakDuration: 10, breaksUntilLong: 4 }
};
export const FIXED_PRESETS: readonly FixedTimerPreset[] = ['pomodoro', 'deepwork', 'sprints'];

const STEPS: Record<OnboardingTrack, readonly OnboardingStepId[]> = {
  quick: ['welcome', 'quickSetup', 'ready'],
  custom: ['welcome', 'timers', 'breakExperience', 'smartPauses', 'discipline', 'reminders', 'schedule', 'ready']
};

export function getOnboardingSteps(track: OnboardingTrack): OnboardingStepId[] {
  return [...STEPS[track]];
}

/** The step shown at a 1-based index; the welcome step for an index outside the list. */
export function stepAt(track: OnboardingTrack, index: number): OnboardingStepId {
  return STEPS[track][index - 1] ?? 'welcome';
}

export function isFixedPreset(preset: TimerPreset): preset is FixedTimerPreset {
  return preset !== 'custom';
}

/** The state with `preset` chosen: a fixed preset brings its four values, "custom" keeps them. */
export function withPreset(state: OnboardingWizardState, preset: TimerPreset): OnboardingWizardState {
  return isFixedPreset(preset) ? { ...state, timerPreset: preset, ...TIMER_PRESETS[preset] } : { ...state, timerPreset: preset };
}

export function initialWizardState(): OnboardingWizardState {
  return {
    selectedLocale: FALLBACK_LOCALE,
    timerPreset: 'pomodoro',
    ...TIMER_PRESETS.pomodoro,
    discipline: 'relaxed',
    postureEnabled: true,
    soundEnabled: true,
    scheduleMode: 'always',
    workStart: '09:00',
    workEnd: '18:00',
    breakMode: 'fullscreen',
    lightBreakPosition: 'center',
    guidedBreaksEnabled: true,
    meetingDetectionEnabled: false,
    dailyWorkLimitEnabled: true,
    dailyWorkLimitHours: 8,
    miniPanelEnabled: false,
    wellnessNudgesEnabled: false
  };
}

const WEEKDAYS: readonly DayOfWeek[] = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'];
const WORKWEEK: readonly DayOfWeek[] = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'];

export function buildWorkingHoursConfig(
  state: OnboardingWizardState,
  existing?: WorkingHoursConfig | null
): WorkingHoursConfig {
  let mode: WorkingHoursConfig['mode'] = existing ? existing.mode : 'simple';
  if (
    existing &&
    existing.mode === 'advanced' &&
    (state.workStart !== existing.simple.timeRange.start || state.workEnd !== existing.simple.timeRange.end)
  ) {
    // The user changed the one range the wizard shows: it now rules every active day.
    mode = 'simple';
  }
  const advanced = Object.fromEntries(WEEKDAYS.map((d) => [d, null])) as unknown as AdvancedWorkingHours;
  if (existing?.advanced) {
    for (const day of WEEKDAYS) {
      const range = existing.advanced[day];
      if (range !== undefined) advanced[day] = range ? { ...range } : null;
    }
  }
  return {
    enabled: state.scheduleMode === 'working',
    mode,
    simple: {
      timeRange: { start: state.workStart, end: state.workEnd },
      activeDays: existing ? [...existing.simple.activeDays] : [...WORKWEEK]
    },
    advanced
  };
}

export function buildOnboardingSettings(
  state: OnboardingWizardState,
  existing?: WorkingHoursConfig | null
): OnboardingSettings {
  return {
    workDurationMinutes: state.workDuration,
    shortBreakMinutes: state.shortBreakDuration,
    longBreakMinutes: state.longBreakDuration,
    breaksUntilLong: state.breaksUntilLong,
    breakDiscipline: state.discipline,
    postureReminderEnabled: state.postureEnabled,
    soundEnabled: state.soundEnabled,
    workingHours: buildWorkingHoursConfig(state, existing),
    locale: state.selectedLocale,
    breakMode: state.breakMode,
    lightBreakPosition: state.lightBreakPosition,
    guidedBreaksEnabled: state.guidedBreaksEnabled,
    meetingDetectionEnabled: state.meetingDetectionEnabled,
    dailyWorkLimitEnabled: state.dailyWorkLimitEnabled,
    dailyWorkLimitHours: state.dailyWorkLimitHours,
    miniPanelEnabled: state.miniPanelEnabled,
    wellnessNudgesEnabled: state.wellnessNudgesEnabled
  };
}

export interface OnboardingAnalyticsSnapshot {
  locale: string;
  timer_preset: TimerPreset;
  work_duration_minutes: number;
  short_break_minutes: number;
  long_break_minutes: number;
  breaks_until_long: number;
  break_mode: BreakMode;
  light_break_position: LightBreakPosition;
  guided_breaks_enabled: boolean;
  meeting_detection_enabled: boolean;
  daily_work_limit_enabled: boolean;
  daily_work_limit_hours: number;
  mini_panel_enabled: boolean;
  discipline: BreakDiscipline;
  posture_enabled: boolean;
  sound_enabled: boolean;
  wellness_nudges_enabled: boolean;
  schedule_mode: ScheduleMode;
}

export function buildOnboardingAnalyticsSnapshot(state: OnboardingWizardState): OnboardingAnalyticsSnapshot {
  return {
    locale: state.selectedLocale,
    timer_preset: state.timerPreset,
    work_duration_minutes: state.workDuration,
    short_break_minutes: state.shortBreakDuration,
    long_break_minutes: state.longBreakDuration,
    breaks_until_long: state.breaksUntilLong,
    break_mode: state.breakMode,
    light_break_position: state.lightBreakPosition,
    guided_breaks_enabled: state.guidedBreaksEnabled,
    meeting_detection_enabled: state.meetingDetectionEnabled,
    daily_work_limit_enabled: state.dailyWorkLimitEnabled,
    daily_work_limit_hours: state.dailyWorkLimitHours,
    mini_panel_enabled: state.miniPanelEnabled,
    discipline: state.discipline,
    posture_enabled: state.postureEnabled,
    sound_enabled: state.soundEnabled,
    wellness_nudges_enabled: state.wellnessNudgesEnabled,
    schedule_mode: state.scheduleMode
  };
}

/** The first fixed preset whose four values the settings have, else "custom". */
export function inferTimerPreset(values: PresetDurations): TimerPreset {
  for (const preset of FIXED_PRESETS) {
    const p = TIMER_PRESETS[preset];
    if (
      p.workDuration === values.workDuration &&
      p.shortBreakDuration === values.shortBreakDuration &&
      p.longBreakDuration === values.longBreakDuration &&
      p.breaksUntilLong === values.breaksUntilLong
    ) {
      return preset;
    }
  }
  return 'custom';
}

export function buildWizardStateFromSettings(settings: AppSettings): OnboardingWizardState {
  const durations: PresetDurations = {
    workDuration: settings.workDurationMinutes,
    shortBreakDuration: settings.shortBreakMinutes,
    longBreakDuration: settings.longBreakMinutes,
    breaksUntilLong: settings.breaksUntilLong
  };
  return {
    selectedLocale: settings.locale,
    timerPreset: inferTimerPreset(durations),
    ...durations,
    discipline: settings.breakDiscipline,
    postureEnabled: settings.postureReminderEnabled,
    soundEnabled: settings.soundEnabled,
    scheduleMode: settings.workingHours.enabled ? 'working' : 'always',
    workStart: settings.workingHours.simple.timeRange.start,
    workEnd: settings.workingHours.simple.timeRange.end,
    breakMode: settings.breakMode,
    lightBreakPosition: settings.lightBreakPosition,
    guidedBreaksEnabled: settings.guidedBreaksEnabled,
    meetingDetectionEnabled: settings.meetingDetectionEnabled,
    dailyWorkLimitEnabled: settings.dailyWorkLimitEnabled,
    dailyWorkLimitHours: settings.dailyWorkLimitHours,
    miniPanelEnabled: settings.miniPanelEnabled,
    wellnessNudgesEnabled: settings.wellnessNudgesEnabled
  };
}
