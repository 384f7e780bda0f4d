// The built pages' states that the accessibility check opens: a route, what the stand-in back end
// answers, and the clicks or keys that bring the page to the state.
import { normalizeAppSettings, normalizeGamificationSummary, type AppSettings } from '$lib/backend-api';
import type { Page } from 'playwright-core';

export interface PageState {
  name: string;
  path: string;
  /** Shown once the state is reached. */
  ready: string;
  settings?: Partial<AppSettings>;
  answers?: Record<string, unknown>;
  steps?: (page: Page) => Promise<void>;
  viewport?: { width: number; height: number };
  /** Text inside this element sits on a picture: its contrast is measured on the screen. */
  picture?: string;
  /** At least this many switches are on the page, each measured against its card. */
  switches?: number;
}

const summary = normalizeGamificationSummary({ currentBreakStreak: 3, bestBreakStreak: 7, breaksToday: 4 });
const timer = (over: Record<string, unknown> = {}) => ({
  state: 'shortBreak',
  remainingSeconds: 240,
  totalSeconds: 300,
  breaksCompleted: 2,
  isPaused: false,
  pauseReason: null,
  ...over
});

/** Answers every read of every page; a state replaces single answers. */
export function answersFor(state: PageState, locale: string): Record<string, unknown> {
  return {
    get_locale: locale,
    set_locale: null,
    get_reminder_copy_overrides: {},
    get_settings: normalizeAppSettings({ locale, theme: 'forest', ...state.settings }),
    get_platform_flags: { isGnome: false, isLinux: true, isMacos: false, isWindows: false, isWindowsStore: false, isMacAppStore: false },
    get_idle_detection_status: { available: true, source: 'XScreenSaver' },
    'plugin:app|version': '1.2.3',
    'plugin:webview|label': state.path.startsWith('/overlay') ? 'overlay-0' : state.path.slice(1).split('?')[0] || 'main',
    'plugin:window|is_visible': true,
    'plugin:window|show': null,
    'plugin:window|hide': null,
    'plugin:window|set_shape': null,
    'plugin:window|start_dragging': null,
    update_settings: null,
    validate_shortcut: null,
    is_within_working_hours: true,
    get_global_shortcut_reach: 'everywhere',
    get_gamification_summary: summary,
    acknowledge_gamification_summary: null,
    refresh_meeting_devices: [[{ id: 'A', name: 'Desk microphone', deviceType: 'microphone' }], [{ id: 'CAM', name: 'Webcam', deviceType: 'camera' }]],
    get_available_sounds: [['none', 'None'], ['chime', 'Chime'], ['bell', 'Bell']],
    get_statistics: {
      // A few breaks over the last days, so that the week's chart has bars and a scale.
      breaks: {
        history: [0, 0, 1, 1, 1, 2, 3].map((daysAgo, i) => ({
          timestamp: new Date(Date.now() - daysAgo * 86_400_000 - i * 600_000).toISOString(),
          breakType: i % 3 === 2 ? 'long' : 'short',
          outcome: i === 4 ? 'skipped' : 'completed'
        })),
        currentStreak: 2,
        longestStreak: 5
      },
      dailyWork: [],
      activeSession: null
    },
    get_recent_breaks: [],
    get_daily_work_progress: { workedSeconds: 18000, limitSeconds: 28800, remainingSeconds: 10800, progressPercentage: 62.5, limitEnabled: true, limitHours: 8 },
    get_timer_state: timer(),
    get_active_break_experience: null,
    activate_overlay_window: true,
    acknowledge_active_break_surface_visible: null,
    get_no_interruptions_mode: false,
    mark_onboarding_window_ready: null,
    get_active_wellness_nudge: {
      id: 'breathing_slow_exhale',
      category: 'breathing',
      titleKey: 'wellness-nudge-title-breathing-slow-exhale',
      bodyKey: 'wellness-nudge-body-breathing-slow-exhale',
      detailKey: 'wellness-nudge-detail-breathing-slow-exhale',
      autoDismissSeconds: 600,
      selectionNonce: 1,
      isPreview: false
    },
    get_posture_flash_duration: 3000,
    ...state.answers
  };
}

const BREAK_SCREEN = { width: 1366, height: 768 };

const click = (selector: string) => async (page: Page) => {
  await page.locator(selector).first().click();
};
const chain =
  (...steps: ((page: Page) => Promise<void>)[]) =>
  async (page: Page) => {
    for (const step of steps) await step(page);
  };
const settingsSection = (section: string, extra: Omit<PageState, 'name' | 'path' | 'ready'> = {}): PageState => ({
  name: `settings ${section}`,
  path: `/settings?section=${section}`,
  ready: `[data-section="${section}"]`,
  ...extra
});
const timersTab = (tab: number, name: string): PageState => ({
  ...settingsSection('timers'),
  name: `settings timers: ${name}`,
  steps: click(`[role="tab"] >> nth=${tab}`)
});
const nextStep = click('footer button:last-child');
const wizard = (track: 'quick' | 'custom', steps: number, name: string): PageState => ({
  name: `wizard ${track}: ${name}`,
  path: '/onboarding',
  ready: '[data-testid="onboarding"]',
  steps: chain(click(`[data-testid="track-${track}"]`), ...Array(steps).fill(nextStep))
});

export const PAGE_STATES: PageState[] = [
  { name: 'home', path: '/', ready: 'body' },
  settingsSection('general', { switches: 2 }),
  timersTab(0, 'durations'),
  timersTab(1, 'discipline'),
  timersTab(2, 'idle'),
  timersTab(3, 'daily limit'),
  { ...timersTab(4, 'working hours'), settings: { workingHours: undefined } },
  settingsSection('posture'),
  settingsSection('notifications', { settings: { wellnessNudgesEnabled: true } }),
  settingsSection('sound', { switches: 1 }),
  settingsSection('shortcuts'),
  { ...settingsSection('shortcuts', { settings: { shortcutsEnabled: true } }), name: 'settings shortcuts: on, recording', steps: click('[data-testid^="shortcut-row-"] button') },
  settingsSection('meeting', { settings: { meetingDetectionEnabled: true } }),
  settingsSection('appearance'),
  { ...settingsSection('appearance', { settings: { breakMode: 'light', guidedBreaksEnabled: true } }), name: 'settings appearance: light, guided' },
  settingsSection('statistics'),
  { ...settingsSection('statistics'), name: 'settings statistics: reset dialog', steps: click('[data-testid="reset-statistics"]') },
  settingsSection('about'),
  wizard('quick', 0, 'welcome'),
  { ...wizard('quick', 1, 'quick setup'), switches: 4 },
  wizard('quick', 2, 'ready'),
  ...['timers', 'break experience', 'smart pauses', 'discipline', 'reminders', 'schedule', 'ready'].map((name, i) => ({
    ...wizard('custom', i + 1, name),
    switches: name === 'smart pauses' ? 3 : undefined
  })),
  {
    name: 'wizard: leave setup dialog',
    path: '/onboarding',
    ready: '[data-testid="onboarding"]',
    steps: async (page) => {
      await page.evaluate(() => (window as unknown as { __TOVRANE__: { __emit(e: string, p: unknown): void } }).__TOVRANE__.__emit('onboarding-close-requested', null));
      await page.locator('[role="dialog"]').waitFor();
    }
  },
  ...['forest', 'beach', 'desert', 'mountains2', 'ocean', 'mountains', 'rainy', 'space'].map((theme) => ({
    name: `overlay ${theme}`,
    path: `/overlay?surfaceToken=t&surfaceRequestId=1&theme=${theme}`,
    ready: '[data-visible="true"]',
    viewport: BREAK_SCREEN,
    picture: '[data-testid="overlay-content"]'
  })),
  ...['beach', 'mountains2'].map((theme) => ({
    name: `overlay ${theme}, full HD`,
    path: `/overlay?surfaceToken=t&surfaceRequestId=1&theme=${theme}`,
    ready: '[data-visible="true"]',
    viewport: { width: 1920, height: 1080 },
    picture: '[data-testid="overlay-content"]'
  })),
  {
    name: 'overlay long break, strict, guided',
    path: '/overlay?surfaceToken=t&surfaceRequestId=1&theme=desert',
    ready: '[data-visible="true"]',
    viewport: BREAK_SCREEN,
    picture: '[data-testid="overlay-content"]',
    settings: { breakDiscipline: 'strict' },
    answers: {
      get_timer_state: timer({ state: 'longBreak', remainingSeconds: 600, totalSeconds: 900 }),
      get_active_break_experience: {
        experienceId: 'neck_release_60',
        category: 'movement',
        breakKind: 'long',
        durationBucket: 'short',
        teaserKey: 'guided-break-teaser-neck-release',
        selectionNonce: 1,
        candidateIds: ['neck_release_60', 'shoulder_rolls_60']
      }
    }
  },
  { name: 'overlay preview', path: '/overlay?preview=1&theme=beach', ready: '[data-visible="true"]', viewport: BREAK_SCREEN, picture: '[data-testid="overlay-content"]' },
  { name: 'overlay clock-out', path: '/overlay?type=clockout&surfaceToken=t&surfaceRequestId=1', ready: '[data-visible="true"]', viewport: BREAK_SCREEN, picture: '[data-testid="overlay-content"]' },
  { name: 'pre-break toast', path: '/prebreak?type=short', ready: '[data-testid="prebreak-toast"]', answers: { get_timer_state: timer({ state: 'preBreakWarning', remainingSeconds: 25 }) } },
  { name: 'pre-break toast, strict, long', path: '/prebreak?type=long', ready: '[data-testid="prebreak-toast"]', settings: { breakDiscipline: 'strict' }, answers: { get_timer_state: timer({ state: 'preBreakWarning', remainingSeconds: 25 }) } },
  { name: 'light break', path: '/light-break?type=short', ready: '[data-testid="light-card"].visible', settings: { breakMode: 'light' } },
  { name: 'light break long, preview', path: '/light-break?type=long&preview=true', ready: '[data-testid="light-card"].visible', settings: { breakMode: 'light' }, answers: { get_timer_state: timer({ state: 'longBreak' }) } },
  { name: 'mini panel', path: '/mini-panel?controls=1', ready: '[data-testid="mini-panel"]', answers: { get_timer_state: timer({ state: 'working', remainingSeconds: 900, totalSeconds: 1500 }) } },
  { name: 'wellness nudge', path: '/wellness-nudge', ready: '[data-testid="nudge-card"].visible' },
  { name: 'wellness nudge, open', path: '/wellness-nudge', ready: '[data-testid="nudge-card"].visible', steps: click('[data-testid="nudge-prompt"]') }
];
