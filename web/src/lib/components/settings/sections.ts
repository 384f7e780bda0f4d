// The sections of the settings window, in sidebar order, with their labels and icons.
import type { IconName } from '$lib/components/icons';

export type SettingsSectionId =
  | 'general'
  | 'timers'
  | 'posture'
  | 'notifications'
  | 'sound'
  | 'shortcuts'
  | 'meeting'
  | 'appearance'
  | 'statistics'
  | 'about'
  | 'debug';

export interface SectionEntry {
  id: SettingsSectionId;
  labelKey: string;
  icon: IconName;
}

/** The sidebar list; "about" stands apart at the bottom. */
export const SIDEBAR_SECTIONS: readonly SectionEntry[] = [
  { id: 'general', labelKey: 'settings.nav.general', icon: 'settings' },
  { id: 'timers', labelKey: 'settings.nav.timers', icon: 'timer' },
  { id: 'posture', labelKey: 'settings.nav.posture', icon: 'posture' },
  { id: 'notifications', labelKey: 'settings.nav.notifications', icon: 'bell' },
  { id: 'sound', labelKey: 'settings.nav.sound', icon: 'volume' },
  { id: 'shortcuts', labelKey: 'settings.nav.shortcuts', icon: 'keyboard' },
  { id: 'meeting', labelKey: 'settings.nav.meeting', icon: 'video' },
  { id: 'appearance', labelKey: 'settings.nav.appearance', icon: 'palette' },
  { id: 'statistics', labelKey: 'settings.nav.statistics', icon: 'chart' }
];

export const ABOUT_SECTION: SectionEntry = { id: 'about', labelKey: 'settings.nav.about', icon: 'info' };

/** Only development builds have the diagnostics section. */
export const DEBUG_SECTION_ENABLED: boolean = Boolean(import.meta.env.DEV);

export function isValidSettingsSection(value: unknown, debugEnabled: boolean = DEBUG_SECTION_ENABLED): value is SettingsSectionId {
  if (typeof value !== 'string') return false;
  if (value === 'debug') return debugEnabled;
  return value === 'about' || SIDEBAR_SECTIONS.some((s) => s.id === value);
}
