// Records the break pages read, with defaults a test overrides field by field.
import {
  normalizeAppSettings,
  normalizeGamificationSummary,
  type AppSettings,
  type BreakExperiencePayload,
  type GamificationSummary,
  type TimerState
} from '../backend-api';
import { loadLocale } from '../i18n';
import { FALLBACK_LOCALE, type SupportedLocale } from '../languages';
import { installMockBridge, type MockBridge } from './mock-bridge';

export const timerState = (over: Partial<TimerState> = {}): TimerState => ({
  state: 'shortBreak',
  remainingSeconds: 240,
  totalSeconds: 300,
  breaksCompleted: 2,
  isPaused: false,
  pauseReason: null,
  ...over
});

export const settingsWith = (over: Partial<AppSettings> = {}): AppSettings =>
  normalizeAppSettings({ theme: 'random', ...over });

export const summaryWith = (over: Partial<GamificationSummary> = {}): GamificationSummary =>
  normalizeGamificationSummary({ currentBreakStreak: 2, bestBreakStreak: 5, ...over });

export const experience = (over: Partial<BreakExperiencePayload> = {}): BreakExperiencePayload => ({
  experienceId: 'neck_release_60',
  category: 'movement',
  breakKind: 'short',
  durationBucket: 'short',
  teaserKey: 'guided-break-teaser-neck-release',
  selectionNonce: 1,
  candidateIds: ['neck_release_60', 'shoulder_rolls_60'],
  ...over
});

/** A bridge that answers every read of the break pages; tests replace single handlers. */
export function installBreakBridge(
  opts: {
    settings?: Partial<AppSettings>;
    timer?: Partial<TimerState>;
    experience?: BreakExperiencePayload | null;
    summary?: Partial<GamificationSummary>;
    label?: string;
  } = {}
): MockBridge {
  const bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  bridge.handle('get_locale', () => 'en-US');
  bridge.handle('plugin:webview|label', () => opts.label ?? 'overlay-0');
  for (const op of ['show', 'hide', 'close', 'announce']) bridge.handle(`plugin:window|${op}`, () => null);
  bridge.handle('get_settings', () => settingsWith(opts.settings));
  bridge.handle('get_timer_state', () => timerState(opts.timer));
  bridge.handle('get_active_break_experience', () => opts.experience ?? null);
  bridge.handle('get_gamification_summary', () => summaryWith(opts.summary));
  bridge.handle('get_recent_breaks', () => []);
  bridge.handle('get_statistics', () => ({ breaks: { history: [], currentStreak: 0, longestStreak: 0 } }));
  bridge.handle('activate_overlay_window', () => true);
  bridge.handle('acknowledge_active_break_surface_visible', () => null);
  for (const name of [
    'snooze_break',
    'skip_active_break',
    'hide_active_break_overlay',
    'hide_break_overlay_preview',
    'dismiss_daily_limit',
    'snooze_light_break',
    'skip_break',
    'postpone_break',
    'acknowledge_gamification_summary'
  ]) {
    bridge.handle(name, () => null);
  }
  return bridge;
}

export async function useLocale(locale: SupportedLocale = FALLBACK_LOCALE): Promise<void> {
  await loadLocale(locale);
}

export function setPageUrl(pathAndQuery: string): void {
  window.history.replaceState({}, '', pathAndQuery);
}

export function clearShowHooks(): void {
  const g = window as unknown as Record<string, unknown>;
  for (const key of Object.keys(g)) if (key.startsWith('__tovrane')) delete g[key];
}
