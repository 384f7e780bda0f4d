// Query parameters of every route. Pages are prerendered, so the query is only known in the
// browser: read it there (onMount or behind `browser`), never while rendering at build time.
import { browser } from '$app/environment';

export function readQuery(): URLSearchParams {
  return browser ? new URLSearchParams(window.location.search) : new URLSearchParams();
}

export const SETTINGS_SECTIONS = [
  'general',
  'timers',
  'posture',
  'notifications',
  'sound',
  'shortcuts',
  'meeting',
  'appearance',
  'statistics',
  'about'
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];
export type UpdateReminderSource = 'startup_check' | 'periodic_check';

export interface SettingsQuery {
  section: SettingsSection | null;
  updateReminder: UpdateReminderSource | null;
}

export function parseSettingsQuery(query: URLSearchParams): SettingsQuery {
  const section = query.get('section');
  const known = (SETTINGS_SECTIONS as readonly string[]).includes(section ?? '');
  let updateReminder: UpdateReminderSource | null = null;
  if (query.get('updateReminder') === '1') {
    updateReminder = query.get('updateReminderSource') === 'periodic_check' ? 'periodic_check' : 'startup_check';
  }
  return { section: known ? (section as SettingsSection) : null, updateReminder };
}

export const OVERLAY_THEMES = [
  'forest',
  'ocean',
  'mountains',
  'desert',
  'beach',
  'mountains2',
  'rainy',
  'space',
  'clockout',
  'custom'
] as const;
export type OverlayTheme = (typeof OVERLAY_THEMES)[number];

export interface OverlayQuery {
  theme: OverlayTheme | null;
  surfaceToken: string | null;
  surfaceRequestId: number | null;
  preview: boolean;
  clockOut: boolean;
}

export function parseOverlayQuery(query: URLSearchParams): OverlayQuery {
  const theme = query.get('theme');
  const rawId = query.get('surfaceRequestId');
  const id = rawId !== null && /^\d+$/.test(rawId) ? Number(rawId) : NaN;
  return {
    theme: (OVERLAY_THEMES as readonly string[]).includes(theme ?? '') ? (theme as OverlayTheme) : null,
    surfaceToken: query.get('surfaceToken') || null,
    surfaceRequestId: Number.isSafeInteger(id) && id > 0 ? id : null,
    preview: query.get('preview') === '1',
    clockOut: query.get('type') === 'clockout'
  };
}

/**
 * A break overlay made ahead of its break: the window is prepared hidden with `standby=1` (and the
 * theme it expects, so the picture is ready) and given its break's address when the break starts.
 */
export function isOverlayStandby(query: URLSearchParams): boolean {
  return query.get('standby') === '1';
}

export interface LightBreakQuery {
  kind: 'short' | 'long';
  preview: boolean;
}

export function parseLightBreakQuery(query: URLSearchParams): LightBreakQuery {
  return { kind: query.get('type') === 'long' ? 'long' : 'short', preview: query.get('preview') === 'true' };
}

export function parsePreBreakQuery(query: URLSearchParams): { kind: 'short' | 'long' | null } {
  const type = query.get('type');
  return { kind: type === 'short' || type === 'long' ? type : null };
}

export function parseMiniPanelQuery(query: URLSearchParams): { controls: boolean } {
  return { controls: query.get('controls') === '1' };
}

export type OnboardingQuerySource = 'first_run' | 'settings_repeat';

export function parseOnboardingQuery(query: URLSearchParams): { source: OnboardingQuerySource } {
  const source = query.get('source');
  if (source === null) return { source: query.get('repeat') === '1' ? 'settings_repeat' : 'first_run' };
  return { source: source === 'settings_repeat' ? 'settings_repeat' : 'first_run' };
}
