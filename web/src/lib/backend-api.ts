/**
 * The pages' one door to the back end.
 *
 * The desktop shell injects a global object into every page of its own origin, before any page
 * script runs:
 *
 *   window.__TOVRANE__ = {
 *     // Runs the named command with one JSON object of named arguments ({} when there are none).
 *     // Resolves with the command's JSON result (null for commands that only act); rejects with
 *     // the failure value exactly as the back end sent it: a plain string, never an Error object.
 *     invoke(name: string, args: object): Promise<unknown>,
 *
 *     // Subscribes to a named event. Resolves (once the subscription is in place) with a function
 *     // that ends it; calling that function twice is harmless. The handler receives the event's
 *     // JSON payload itself (not a wrapper record). Rejects with a plain string on failure.
 *     listen(event: string, handler: (payload: unknown) => void): Promise<() => void>,
 *
 *     // Called by the shell, never by pages: delivers one event with its JSON payload to every
 *     // handler of this page currently listening to `event`, in subscription order.
 *     __emit(event: string, payload: unknown): void,
 *
 *     // How many times faster than real time the break schedule runs. Only a test build's faster
 *     // run sets it; read it through scheduleTimeScale().
 *     timeScale?: number,
 *
 *     // Where the page's diagnostics go, from the same build options the back end uses: the
 *     // crash-report address (reports are still handed to the back end, which sends them) and
 *     // the analytics project. Empty texts turn that side off. Read it through shellDiagnostics().
 *     diagnostics?: { crashReportDsn: string, analyticsKey: string, analyticsHost: string },
 *   }
 *
 * The object's presence is how a page knows it runs inside the shell (a page opened in an ordinary
 * browser has none and sets up neither analytics nor crash reporting).
 *
 * Shell services other than the back end's commands travel through the same `invoke`, under names
 * of the form "plugin:<service>|<operation>". The pages use one: the crash-report bridge,
 * "plugin:crash-report|envelope" with { envelope } and "plugin:crash-report|breadcrumb" with
 * { breadcrumb } (see crash-reporting.ts). When the shell has no crash-reporting client the
 * service is absent and those calls reject.
 *
 * Commands never travel over URLs in this shell. Should a transport over URLs ever be used, its
 * addresses are "tovrane-ipc://localhost/..." or "http(s)://ipc.localhost/...", which the crash
 * reporter already keeps out of its breadcrumbs.
 *
 * Tests replace the global object (see testing/mock-bridge.ts); nothing else in the pages touches it.
 */

import { FALLBACK_LOCALE } from './languages';

// ---------------------------------------------------------------------------------------------
// The global interface object
// ---------------------------------------------------------------------------------------------

export type UnlistenFn = () => void;

export interface ShellBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  __emit?(event: string, payload: unknown): void;
  timeScale?: number;
  diagnostics?: Partial<ShellDiagnostics>;
}

export interface ShellDiagnostics {
  crashReportDsn: string;
  analyticsKey: string;
  analyticsHost: string;
}

export const BRIDGE_GLOBAL = '__TOVRANE__';

/** The shell's crash-report bridge operations, carried by `invoke`. */
export const CRASH_REPORT_ENVELOPE = 'plugin:crash-report|envelope';
export const CRASH_REPORT_BREADCRUMB = 'plugin:crash-report|breadcrumb';

const NO_SHELL = 'The Tovrane shell is not available';

function bridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const candidate = (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
  if (candidate && typeof (candidate as ShellBridge).invoke === 'function') {
    return candidate as ShellBridge;
  }
  return undefined;
}

/** True when the page runs inside the desktop shell. */
export function isInsideShell(): boolean {
  return bridge() !== undefined;
}

/**
 * How many times faster than real time the break schedule runs: 1, except in a test build's faster
 * run. A countdown a page keeps itself (rather than following "timer-update") divides its waits by
 * it and multiplies the time it measures by it.
 */
export function scheduleTimeScale(): number {
  const scale = bridge()?.timeScale;
  return typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? scale : 1;
}

/**
 * Where this page's crash reports and analytics go, as the shell says; empty texts (off) outside
 * the shell or for anything the shell did not give as a text.
 */
export function shellDiagnostics(): ShellDiagnostics {
  const given = bridge()?.diagnostics;
  const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  return {
    crashReportDsn: text(given?.crashReportDsn),
    analyticsKey: text(given?.analyticsKey),
    analyticsHost: text(given?.analyticsHost)
  };
}

/**
 * Invokes a named command. The rejection reason is the back end's text, unchanged; outside the
 * shell every call rejects with a plain text too, so callers handle one kind of failure.
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL);
  try {
    return b.invoke(name, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Subscribes to one of the back end's events (BackendEvents); resolves with the function that
 * ends the subscription.
 */
export function listen<E extends BackendEventName>(
  event: E,
  handler: (payload: BackendEvents[E]) => void
): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL);
  try {
    return b.listen(event, handler as (payload: unknown) => void);
  } catch (err) {
    return Promise.reject(err);
  }
}

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

export type DayOfWeek =
  | 'monday'
  | 'tuesday'
  | 'wednesday'
  | 'thursday'
  | 'friday'
  | 'saturday'
  | 'sunday';
export type WorkingHoursMode = 'simple' | 'advanced';
export type BreakMode = 'fullscreen' | 'light';
export type LightBreakPosition = 'top-left' | 'top-right' | 'bottom-right' | 'bottom-left' | 'center';
export type GuidedBreakCategory = 'movement' | 'breathing' | 'vision' | 'posture';
export type GuidedBreakKind = 'short' | 'long';
export type GuidedBreakDurationBucket = 'micro' | 'short' | 'long';
export type WellnessNudgeCategory = 'movement' | 'posture' | 'vision' | 'breathing' | 'hydration';
export type BreakDiscipline = 'relaxed' | 'balanced' | 'strict';
export type MediaDeviceType = 'microphone' | 'camera';
export type BreakType = 'short' | 'long';
export type BreakOutcome = 'completed' | 'skipped';
export type GamificationAchievementId =
  | 'firstBreak'
  | 'onFire'
  | 'weekWarrior'
  | 'marathon'
  | 'perfectDay';
export type GamificationMilestoneId = GamificationAchievementId | 'bestStreak';
export type ActiveBreakSurfaceKind = 'short' | 'long';
export type ActiveBreakSurfaceSource = 'automatic' | 'manual' | 'nativeManual';
export type ActiveBreakSurfaceStatus =
  | 'requested'
  | 'acknowledged-visible'
  | 'fallback-notified'
  | 'suppressed-pending'
  | 'retrying'
  | 'failed';

export type TimerPhase =
  | 'idle'
  | 'working'
  | 'shortBreak'
  | 'longBreak'
  | 'postureReminder'
  | 'preBreakWarning'
  | 'dailyLimitReached';
export type PauseReason = 'manual' | 'idleAuto' | 'breakActivity';

export interface TimeRange {
  start: string;
  end: string;
}

export interface SimpleWorkingHours {
  timeRange: TimeRange;
  activeDays: DayOfWeek[];
}

export interface AdvancedWorkingHours {
  monday: TimeRange | null;
  tuesday: TimeRange | null;
  wednesday: TimeRange | null;
  thursday: TimeRange | null;
  friday: TimeRange | null;
  saturday: TimeRange | null;
  sunday: TimeRange | null;
}

export interface WorkingHoursConfig {
  enabled: boolean;
  mode: WorkingHoursMode;
  simple: SimpleWorkingHours;
  advanced: AdvancedWorkingHours;
}

export interface TimerState {
  state: TimerPhase;
  remainingSeconds: number;
  totalSeconds: number;
  breaksCompleted: number;
  isPaused: boolean;
  pauseReason?: PauseReason | null;
}

export interface AppSettings {
  onboardingCompleted: boolean;
  workDurationMinutes: number;
  shortBreakMinutes: number;
  longBreakMinutes: number;
  breaksUntilLong: number;
  postureReminderMinutes: number;
  postureReminderEnabled: boolean;
  postureFlashDurationMs: number;
  preBreakWarningSeconds: number;
  preBreakNotificationEnabled: boolean;
  cursorBadgeEnabled: boolean;
  autostartEnabled: boolean;
  miniPanelEnabled: boolean;
  theme: string;
  customBackgroundPath?: string | null;
  skipBreakEnabled: boolean;
  snoozeDurationMinutes: number;
  locale: string;
  idlePauseAfterSeconds: number;
  idleResetAfterMinutes: number;
  pauseBreaksOnActivity: boolean;
  idleDetectionEnabled: boolean;
  meetingDetectionEnabled: boolean;
  forceBreakOnMeetingEnd: boolean;
  excludedMicrophones: string[];
  excludedCameras: string[];
  soundEnabled: boolean;
  soundVolume: number;
  soundBreakStart: string;
  soundBreakEnd: string;
  soundPosture: string;
  soundPrebreak: string;
  shortcutsEnabled: boolean;
  shortcutPauseResume: string | null;
  shortcutSkipBreak: string | null;
  shortcutOpenSettings: string | null;
  shortcutNoInterruptions: string | null;
  workingHours: WorkingHoursConfig;
  breakMode: BreakMode;
  lightBreakPosition: LightBreakPosition;
  guidedBreaksEnabled: boolean;
  guidedBreakCategories: GuidedBreakCategory[];
  guidedBreaksAllowSuggestionsSwitch: boolean;
  wellnessNudgesEnabled: boolean;
  wellnessNudgeFrequencyMinutes: number;
  wellnessNudgeAutoDismissSeconds: number;
  wellnessNudgeCategories: WellnessNudgeCategory[];
  wellnessNudgePosition: LightBreakPosition;
  breakDiscipline: BreakDiscipline;
  dailyWorkLimitEnabled: boolean;
  dailyWorkLimitHours: number;
  soundClockOut: string;
  updateReminderPendingSince?: string | null;
  updateReminderLastPromptedAt?: string | null;
  updateReminderLatestSeenVersion?: string | null;
}

export interface MediaDevice {
  id: string;
  name: string;
  deviceType: MediaDeviceType;
}

export interface MonitorInfo {
  name: string;
  size: [number, number];
  position: [number, number];
  scaleFactor: number;
}

export interface BreakRecord {
  timestamp: string;
  breakType: BreakType;
  outcome: BreakOutcome;
}

export interface BreakStatistics {
  history: BreakRecord[];
  currentStreak: number;
  longestStreak: number;
}

export interface WorkSession {
  startTime: string;
  endTime: string | null;
  durationSeconds: number;
}

export interface DailyWorkSummary {
  date: string;
  sessions: WorkSession[];
  totalSeconds: number;
}

export interface UserStatistics {
  breaks: BreakStatistics;
  dailyWork: DailyWorkSummary[];
  activeSession: WorkSession | null;
}

export interface GamificationSummary {
  currentBreakStreak: number;
  bestBreakStreak: number;
  weeklyCompletionRate: number;
  weeklyCompletedBreaks: number;
  weeklyTotalBreaks: number;
  todayCompletedBreaks: number;
  todaySkippedBreaks: number;
  todayCompletionRate: number;
  unlockedAchievementIds: GamificationAchievementId[];
  newlyUnlockedAchievementIds: GamificationAchievementId[];
  milestoneReached: GamificationMilestoneId | null;
}

export interface DailyWorkProgress {
  workedSeconds: number;
  limitSeconds: number | null;
  remainingSeconds: number | null;
  progressPercentage: number | null;
  limitEnabled: boolean;
  limitHours: number;
}

export interface BreakExperiencePayload {
  experienceId: string;
  category: GuidedBreakCategory;
  breakKind: GuidedBreakKind;
  durationBucket: GuidedBreakDurationBucket;
  teaserKey: string;
  selectionNonce: number;
  candidateIds: string[];
}

export interface ActiveBreakSurfaceIntent {
  token: string;
  requestId: number;
  kind: ActiveBreakSurfaceKind;
  source: ActiveBreakSurfaceSource;
  status: ActiveBreakSurfaceStatus;
  suppressionReason?: string | null;
  attempts: number;
}

export interface WellnessNudgePayload {
  id: string;
  category: WellnessNudgeCategory;
  titleKey: string;
  bodyKey: string;
  detailKey?: string | null;
  autoDismissSeconds: number;
  selectionNonce: number;
  isPreview: boolean;
}

export interface PlatformFlags {
  isGnome: boolean;
  isLinux: boolean;
  isMacos: boolean;
  isWindows: boolean;
  isWindowsStore: boolean;
  isMacAppStore: boolean;
}

// Whether this session has a source of idle time ("XScreenSaver", "org.gnome.Mutter.IdleMonitor",
// "ext_idle_notifier_v1", "org_kde_kwin_idle"), or none.
export interface IdleDetectionStatus {
  available: boolean;
  source: string | null;
}

export interface AnalyticsMetadata {
  app_version: string;
  os: string;
  arch: string;
  platform: string;
  distribution_channel: string;
}

export interface MeetingPermissionsStatus {
  cameraGranted: boolean;
  microphoneGranted: boolean;
}

export interface LinuxMeetingDetectionDiagnostics {
  pwDumpAvailable: boolean;
  pactlAvailable: boolean;
  v4l2SysfsAvailable: boolean;
}

export interface MeetingDetectionDiagnostics {
  supported: boolean;
  linux: LinuxMeetingDetectionDiagnostics | null;
}

export interface SoundOption {
  id: string;
  name: string;
}

export interface OnboardingSettings {
  workDurationMinutes: number;
  shortBreakMinutes: number;
  longBreakMinutes: number;
  breaksUntilLong: number;
  breakDiscipline: BreakDiscipline;
  postureReminderEnabled: boolean;
  soundEnabled: boolean;
  workingHours: WorkingHoursConfig;
  locale: string;
  breakMode: BreakMode;
  lightBreakPosition: LightBreakPosition;
  guidedBreaksEnabled: boolean;
  meetingDetectionEnabled: boolean;
  dailyWorkLimitEnabled: boolean;
  dailyWorkLimitHours: number;
  miniPanelEnabled: boolean;
  wellnessNudgesEnabled: boolean;
}

export interface UpdateStatus {
  enabled: boolean;
  available: boolean;
  version: string | null;
}

export interface UpdateReminderState {
  enabled: boolean;
  pendingSince: string | null;
  lastPromptedAt: string | null;
  latestSeenVersion: string | null;
  daysSinceFirstDetection: number;
  shouldPromptToday: boolean;
}

export interface UpdateReminderContext {
  blocked: boolean;
  reason: string | null;
}

export interface PreBreakPayload {
  remainingSeconds: number;
  kind?: 'short' | 'long';
}

export interface UpdateDownloadProgress {
  status: 'started' | 'downloading' | 'installing';
  downloadedBytes: number;
  totalBytes: number | null;
  percentage: number | null;
}

/**
 * Every event the back end sends, by name, with what it carries: the list declared once in
 * app/src/surfaces/page_events.h, which a back-end test holds against this map and against the
 * pages' listeners. A name missing here cannot be listened to.
 */
export interface BackendEvents {
  'timer-update': TimerState;
  'pre-break-warning': PreBreakPayload;
  'break-experience-updated': BreakExperiencePayload | null;
  'no-interruptions-changed': boolean;
  /** The stored settings record; listenToSettingsChanges completes it like getSettings. */
  'settings-changed': unknown;
  'locale-changed': string;
  'settings-section-requested': string;
  'onboarding-close-requested': null;
  'onboarding-finished': { source: string };
  'update-progress': UpdateDownloadProgress;
  'update-status-changed': UpdateStatus;
}
export type BackendEventName = keyof BackendEvents;

export type SettingsUpdateSource = 'settings' | 'onboarding' | 'preview_sync' | 'unknown';
export type OnboardingSource = 'first_run' | 'settings_repeat';
export type WellnessDismissReason = 'manual' | 'auto';

// ---------------------------------------------------------------------------------------------
// Normalisation
// ---------------------------------------------------------------------------------------------

function defaultWorkingHours(): WorkingHoursConfig {
  const day = (): TimeRange => ({ start: '09:00', end: '18:00' });
  return {
    enabled: false,
    mode: 'simple',
    simple: {
      timeRange: day(),
      activeDays: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday']
    },
    advanced: {
      monday: day(),
      tuesday: day(),
      wednesday: day(),
      thursday: day(),
      friday: day(),
      saturday: null,
      sunday: null
    }
  };
}

/** Defaults of every settings field except the shortcut and working-hours fields, which have rules of their own. */
function plainDefaults(): Omit<
  AppSettings,
  | 'shortcutPauseResume'
  | 'shortcutSkipBreak'
  | 'shortcutOpenSettings'
  | 'shortcutNoInterruptions'
  | 'workingHours'
> {
  return {
    onboardingCompleted: false,
    workDurationMinutes: 25,
    shortBreakMinutes: 5,
    longBreakMinutes: 15,
    breaksUntilLong: 4,
    postureReminderMinutes: 10,
    postureReminderEnabled: true,
    postureFlashDurationMs: 600,
    preBreakWarningSeconds: 25,
    preBreakNotificationEnabled: true,
    cursorBadgeEnabled: true,
    autostartEnabled: false,
    miniPanelEnabled: false,
    theme: 'forest',
    customBackgroundPath: null,
    skipBreakEnabled: true,
    snoozeDurationMinutes: 2,
    locale: FALLBACK_LOCALE,
    idlePauseAfterSeconds: 30,
    idleResetAfterMinutes: 5,
    pauseBreaksOnActivity: true,
    idleDetectionEnabled: true,
    meetingDetectionEnabled: false,
    forceBreakOnMeetingEnd: false,
    excludedMicrophones: [],
    excludedCameras: [],
    soundEnabled: true,
    soundVolume: 70,
    soundBreakStart: 'chime',
    soundBreakEnd: 'bell',
    soundPosture: 'ping',
    soundPrebreak: 'soft',
    shortcutsEnabled: false,
    breakMode: 'fullscreen',
    lightBreakPosition: 'center',
    guidedBreaksEnabled: true,
    guidedBreakCategories: ['movement', 'breathing', 'vision', 'posture'],
    guidedBreaksAllowSuggestionsSwitch: true,
    wellnessNudgesEnabled: false,
    wellnessNudgeFrequencyMinutes: 45,
    wellnessNudgeAutoDismissSeconds: 15,
    wellnessNudgeCategories: ['movement', 'posture', 'vision', 'breathing', 'hydration'],
    wellnessNudgePosition: 'bottom-right',
    breakDiscipline: 'relaxed',
    dailyWorkLimitEnabled: true,
    dailyWorkLimitHours: 8,
    soundClockOut: 'bell',
    updateReminderPendingSince: null,
    updateReminderLastPromptedAt: null,
    updateReminderLatestSeenVersion: null
  };
}

/** Shortcut fields whose default applies only when the key is absent: null means "no shortcut". */
const SHORTCUT_DEFAULTS = {
  shortcutPauseResume: 'CmdOrCtrl+Shift+P',
  shortcutSkipBreak: 'CmdOrCtrl+Shift+S',
  shortcutOpenSettings: 'CmdOrCtrl+Shift+R'
} as const;

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Lays the present, non-null members of `over` on a copy of `base`. */
function overlay<T extends object>(base: T, over: unknown): T {
  const out: JsonObject = { ...(base as JsonObject) };
  if (isObject(over)) {
    for (const [key, value] of Object.entries(over)) {
      if (value !== undefined && value !== null) out[key] = value;
    }
  }
  return out as T;
}

function normalizeWorkingHours(received: unknown): WorkingHoursConfig {
  const defaults = defaultWorkingHours();
  const merged = overlay(defaults, received);
  const got = isObject(received) ? received : {};

  const gotSimple = isObject(got.simple) ? got.simple : {};
  const simple = overlay(defaults.simple, gotSimple);
  simple.timeRange = overlay(defaults.simple.timeRange, gotSimple.timeRange);

  // A day sent as null is a day off: it must not fall back to the default hours.
  const advanced: AdvancedWorkingHours = { ...defaults.advanced };
  if (isObject(got.advanced)) {
    for (const [day, value] of Object.entries(got.advanced)) {
      if (value !== undefined) (advanced as unknown as JsonObject)[day] = value;
    }
  }

  merged.simple = simple;
  merged.advanced = advanced;
  return merged;
}

/** Fills every field the back end's settings record lacks with its default. */
export function normalizeAppSettings(received: unknown): AppSettings {
  const got = isObject(received) ? received : {};
  const settings = overlay(plainDefaults(), got) as AppSettings;

  for (const [field, fallback] of Object.entries(SHORTCUT_DEFAULTS)) {
    (settings as unknown as JsonObject)[field] = field in got && got[field] !== undefined ? got[field] : fallback;
  }
  settings.shortcutNoInterruptions = (got.shortcutNoInterruptions as string | null | undefined) ?? null;
  settings.workingHours = normalizeWorkingHours(got.workingHours);
  return settings;
}

/** Turns a possibly partial or missing summary into a whole one. */
export function normalizeGamificationSummary(received: unknown): GamificationSummary {
  const got = isObject(received) ? received : {};
  const num = (key: string): number => (got[key] ?? 0) as number;
  const list = (key: string): GamificationAchievementId[] =>
    Array.isArray(got[key]) ? (got[key] as GamificationAchievementId[]) : [];
  return {
    currentBreakStreak: num('currentBreakStreak'),
    bestBreakStreak: num('bestBreakStreak'),
    weeklyCompletionRate: num('weeklyCompletionRate'),
    weeklyCompletedBreaks: num('weeklyCompletedBreaks'),
    weeklyTotalBreaks: num('weeklyTotalBreaks'),
    todayCompletedBreaks: num('todayCompletedBreaks'),
    todaySkippedBreaks: num('todaySkippedBreaks'),
    todayCompletionRate: num('todayCompletionRate'),
    unlockedAchievementIds: list('unlockedAchievementIds'),
    newlyUnlockedAchievementIds: list('newlyUnlockedAchievementIds'),
    milestoneReached: (got.milestoneReached ?? null) as GamificationMilestoneId | null
  };
}

// ---------------------------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------------------------

function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
}

/** "MM:SS"; minutes above 99 keep all their digits. */
export function formatTime(seconds: number): string {
  const total = wholeSeconds(seconds);
  const minutes = Math.floor(total / 60);
  const rest = total % 60;
  return `${String(minutes).padStart(2, '0')}:${String(rest).padStart(2, '0')}`;
}

/** "1h 5m" from one hour on, else "5m"; seconds are dropped. */
export function formatDuration(seconds: number): string {
  const total = wholeSeconds(seconds);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  return hours > 0 ? `${hours}h ${minutes}m` : `${minutes}m`;
}

// ---------------------------------------------------------------------------------------------
// Command wrappers
// ---------------------------------------------------------------------------------------------

const call = <T = null>(name: string, args: Record<string, unknown> = {}) => invoke<T>(name, args);

export const getPlatformFlags = () => call<PlatformFlags>('get_platform_flags');
export const getIdleDetectionStatus = () => call<IdleDetectionStatus>('get_idle_detection_status');
export const getTimerState = () => call<TimerState>('get_timer_state');
export const startTimer = () => call('start_timer');
export const pauseTimer = () => call('pause_timer');
export const resumeTimer = () => call('resume_timer');
export const skipBreak = () => call('skip_break');
export const skipActiveBreak = () => call('skip_active_break');
export const stopTimer = () => call('stop_timer');
export const dismissDailyLimit = () => call('dismiss_daily_limit');
export const getDailyWorkProgress = () => call<DailyWorkProgress>('get_daily_work_progress');
export const getNoInterruptionsMode = () => call<boolean>('get_no_interruptions_mode');
export const toggleNoInterruptionsMode = () => call<boolean>('toggle_no_interruptions_mode');
export const snoozeLightBreak = () => call('snooze_light_break');
export const takeFullBreak = () => call<boolean>('take_full_break');
export const getAnalyticsId = () => call<string>('get_analytics_id');
export const getAnalyticsMetadata = () => call<AnalyticsMetadata>('get_analytics_metadata');
export const getSettings = async (): Promise<AppSettings> =>
  normalizeAppSettings(await call<unknown>('get_settings'));
export const getActiveBreakExperience = () =>
  call<BreakExperiencePayload | null>('get_active_break_experience');
export const getActiveBreakSurfaceIntent = () =>
  call<ActiveBreakSurfaceIntent | null>('get_active_break_surface_intent');
export const cycleBreakExperience = () => call<BreakExperiencePayload | null>('cycle_break_experience');
export const getActiveWellnessNudge = () => call<WellnessNudgePayload | null>('get_active_wellness_nudge');
export const showWellnessNudgePreview = () => call<WellnessNudgePayload>('show_wellness_nudge_preview');
export const isWithinWorkingHours = () => call<boolean>('is_within_working_hours');
export const getMonitors = () => call<MonitorInfo[]>('get_monitors');
export const showSettingsWindow = () => call('show_settings_window');
export const showBreakOverlay = () => call('show_break_overlay_preview');
export const hideBreakOverlay = () => call('hide_break_overlay_preview');
export const hideActiveBreakOverlay = () => call('hide_active_break_overlay');
export const showPostureFlash = () => call('show_posture_flash');
export const showCurrentWindowNoActivate = () => call('show_current_window_no_activate');
export const getEffectivePostureFlashDurationMs = () => call<number>('get_effective_posture_flash_duration_ms');
export const getStatistics = () => call<UserStatistics>('get_statistics');
export const getTodayWorkSummary = () => call<DailyWorkSummary>('get_today_work_summary');
export const getGamificationSummary = async (): Promise<GamificationSummary> =>
  normalizeGamificationSummary(await call<unknown>('get_gamification_summary'));
export const resetStatistics = () => call('reset_statistics');
export const getAvailableMicrophones = () => call<MediaDevice[]>('get_available_microphones');
export const getAvailableCameras = () => call<MediaDevice[]>('get_available_cameras');
export const isInMeeting = () => call<boolean>('is_in_meeting');
export const refreshMeetingDevices = () =>
  call<[MediaDevice[], MediaDevice[]]>('refresh_meeting_devices');
export const requestMeetingDetectionPermissions = () =>
  call<MeetingPermissionsStatus>('request_meeting_detection_permissions');
export const getMeetingDetectionDiagnostics = () =>
  call<MeetingDetectionDiagnostics>('get_meeting_detection_diagnostics');
export const getAvailableSounds = async (): Promise<SoundOption[]> => {
  const pairs = await call<[string, string][]>('get_available_sounds');
  return pairs.map(([id, name]) => ({ id, name }));
};
export const shouldShowOnboarding = () => call<boolean>('should_show_onboarding');
export const cancelOnboarding = () => call('cancel_onboarding');
export const getUpdateStatus = () => call<UpdateStatus>('get_update_status');
export const getUpdateReminderState = () => call<UpdateReminderState>('get_update_reminder_state');
export const markUpdateReminderPrompted = () =>
  call<UpdateReminderState>('mark_update_reminder_prompted');
export const getUpdateReminderContext = () =>
  call<UpdateReminderContext>('get_update_reminder_context');

export const setWindowsStartupTaskEnabled = (enabled: boolean) =>
  call<boolean>('set_windows_startup_task_enabled', { enabled });
export const postponeBreak = (seconds: number) => call('postpone_break', { seconds });
export const snoozeBreak = (seconds: number) => call('snooze_break', { seconds });
export const setNoInterruptionsMode = (enabled: boolean) =>
  call('set_no_interruptions_mode', { enabled });

export const activateOverlayWindow = (
  windowLabel: string,
  surfaceToken?: string | null,
  surfaceRequestId?: number | null
) => {
  const args: Record<string, unknown> = { windowLabel };
  if (surfaceToken !== undefined && surfaceToken !== null) args.surfaceToken = surfaceToken;
  if (surfaceRequestId !== undefined && surfaceRequestId !== null) args.surfaceRequestId = surfaceRequestId;
  return call<boolean>('activate_overlay_window', args);
};

export const acknowledgeActiveBreakSurfaceVisible = (token: string, requestId: number) =>
  call<ActiveBreakSurfaceIntent | null>('acknowledge_active_break_surface_visible', { token, requestId });
export const dismissWellnessNudge = (
  reason: WellnessDismissReason,
  secondsVisible: number,
  expanded: boolean
) => call('dismiss_wellness_nudge', { reason, secondsVisible, expanded });
export const expandWellnessNudge = (secondsVisible: number) =>
  call('expand_wellness_nudge', { secondsVisible });
export const updateSettings = (newSettings: AppSettings, source: SettingsUpdateSource = 'settings') =>
  call('update_settings', { newSettings, source });
export const validateShortcut = (shortcut: string | null) =>
  call<string | null>('validate_shortcut', { shortcut });
/** Where the global shortcuts reach on this desktop. */
export type GlobalShortcutReach = 'everywhere' | 'x11-windows' | 'nowhere';
export const getGlobalShortcutReach = () => call<GlobalShortcutReach>('get_global_shortcut_reach');
export const importCustomBackground = (sourcePath: string) =>
  call<string>('import_custom_background', { sourcePath });
export const getCustomBackgroundDataUrl = (sourcePath: string) =>
  call<string>('get_custom_background_data_url', { sourcePath });
export const getRecentBreaks = (count: number) => call<BreakRecord[]>('get_recent_breaks', { count });
export const getWorkHistory = (days: number) => call<DailyWorkSummary[]>('get_work_history', { days });
export const acknowledgeGamificationSummary = (
  achievementIds: string[],
  milestoneId: string | null,
  bestBreakStreak: number
) => call('acknowledge_gamification_summary', { achievementIds, milestoneId, bestBreakStreak });
export const previewSound = (soundId: string) => call('preview_sound', { soundId });
export const applyOnboardingSettings = (onboarding: OnboardingSettings) =>
  call('apply_onboarding_settings', { onboarding });
export const finishOnboarding = (source: OnboardingSource = 'first_run') =>
  call('finish_onboarding', { source });
export const showOnboardingWindow = (source: OnboardingSource = 'settings_repeat') =>
  call('show_onboarding_window', { source });
export const markOnboardingWindowReady = (route: string) =>
  call('mark_onboarding_window_ready', { route });
export const syncUpdateReminderState = (latestVersion: string | null) =>
  call<UpdateReminderState>('sync_update_reminder_state', { latestVersion });
export const showSettingsWindowForRoute = (route: string) =>
  call('show_settings_window_for_route', { route });

// ---------------------------------------------------------------------------------------------
// Event subscriptions
// ---------------------------------------------------------------------------------------------

export const listenToTimerUpdates = (callback: (state: TimerState) => void) =>
  listen('timer-update', callback);
export const listenToBreakExperienceUpdates = (
  callback: (experience: BreakExperiencePayload | null) => void
) => listen('break-experience-updated', callback);
export const listenToPreBreakWarning = (callback: (payload: PreBreakPayload) => void) =>
  listen('pre-break-warning', callback);
export const listenToNoInterruptionsChanges = (callback: (enabled: boolean) => void) =>
  listen('no-interruptions-changed', callback);
/** Every stored settings record, completed like `getSettings` completes it. */
export const listenToSettingsChanges = (callback: (settings: AppSettings) => void) =>
  listen('settings-changed', (payload) => callback(normalizeAppSettings(payload)));
