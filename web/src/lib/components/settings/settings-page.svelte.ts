// Everything the settings page keeps besides the record itself: the chosen section, lists fetched
// from the back end the first time a section needs them, previews and the working-hours status.
import {
  getCustomBackgroundDataUrl,
  getAvailableSounds,
  importCustomBackground,
  invoke,
  isWithinWorkingHours,
  previewSound,
  refreshMeetingDevices,
  showBreakOverlay,
  showPostureFlash,
  showWellnessNudgePreview,
  type MediaDevice,
  type SoundOption
} from '$lib/backend-api';
import { THEME_IMAGES, localFileUrl, preloadImage } from '$lib/overlay-background';
import { settingsSaveErrorKey } from '$lib/settings-validation';
import { SettingsController } from './settings-controller.svelte';
import { SettingsGamification } from './settings-gamification.svelte';
import type { SettingsSectionId } from './sections';

export const WORKING_HOURS_POLL_MS = 60_000;
export const SOUND_PREVIEW_HOLD_MS = 500;
export const LOCAL_IMAGE_WAIT_MS = 1000;

export type TimersTab = 'durations' | 'discipline' | 'idle' | 'workinghours' | 'dailylimit';

/** The file dialog of the shell: the chosen path, or null when the user cancelled. */
async function chooseImageFile(): Promise<string | null> {
  const answer = await invoke<unknown>('plugin:dialog|open', {
    options: {
      multiple: false,
      directory: false,
      filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }]
    }
  });
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

export class SettingsPageState {
  readonly ctl: SettingsController;
  readonly gamification: SettingsGamification;

  section = $state<SettingsSectionId>('general');
  packagedInstall = $state(false);
  // No source of idle time in this session: the idle tab says where idle detection is offered.
  idleDetectionUnavailable = $state(false);
  appVersion = $state('');
  timersTab = $state<TimersTab>('durations');

  workingHoursActive = $state(false);
  private workingHoursTimer: ReturnType<typeof setInterval> | null = null;

  microphones = $state<MediaDevice[]>([]);
  cameras = $state<MediaDevice[]>([]);
  devicesRefreshing = $state(false);
  devicesLoaded = false;

  sounds = $state<SoundOption[]>([]);
  soundsLoaded = false;
  soundPreviewing = $state(false);

  nudgePreviewRunning = $state(false);
  postureFlashPreviewRunning = $state(false);
  autostartChanging = $state(false);
  repeatTourOpening = $state(false);

  themePreviewUrl = $state<string | null>(null);
  importingBackground = $state(false);
  private themePreviewFor: string | null = null;
  private themePreviewRequest = 0;

  private disposed = false;

  constructor(ctl?: SettingsController, gamification?: SettingsGamification) {
    this.ctl = ctl ?? new SettingsController();
    this.gamification =
      gamification ??
      new SettingsGamification({
        isWindowVisible: () => invoke<boolean>('plugin:window|is_visible'),
        documentVisible: () => typeof document === 'undefined' || document.visibilityState === 'visible'
      });
  }

  // --- sections --------------------------------------------------------------------------------

  /** Runs what a section needs the first time (or every time, until it succeeds) it is shown. */
  onSectionShown(section: SettingsSectionId): void {
    this.gamification.setSection(section);
    if (section === 'meeting' && !this.devicesLoaded && !this.devicesRefreshing) {
      void this.refreshDevices().finally(() => {
        this.devicesLoaded = true;
      });
    }
    if (section === 'sound' && !this.soundsLoaded) void this.loadSounds();
  }

  // --- working hours ---------------------------------------------------------------------------

  async checkWorkingHours(): Promise<void> {
    try {
      const inside = await isWithinWorkingHours();
      if (!this.disposed) this.workingHoursActive = inside === true;
    } catch (err) {
      console.warn('[settings] Failed to check working hours', err);
    }
  }

  startWorkingHoursPoll(): void {
    this.stopWorkingHoursPoll();
    void this.checkWorkingHours();
    this.workingHoursTimer = setInterval(() => void this.checkWorkingHours(), WORKING_HOURS_POLL_MS);
  }

  stopWorkingHoursPoll(): void {
    if (this.workingHoursTimer !== null) clearInterval(this.workingHoursTimer);
    this.workingHoursTimer = null;
  }

  toggleWorkingHours(): void {
    const record = this.ctl.record;
    if (!record) return;
    record.workingHours.enabled = !record.workingHours.enabled;
    this.ctl.handleInput();
    if (record.workingHours.enabled) this.startWorkingHoursPoll();
    else this.stopWorkingHoursPoll();
  }

  // --- meeting devices -------------------------------------------------------------------------

  async refreshDevices(): Promise<void> {
    this.devicesRefreshing = true;
    try {
      const [microphones, cameras] = await refreshMeetingDevices();
      if (!this.disposed) {
        this.microphones = microphones ?? [];
        this.cameras = cameras ?? [];
      }
    } catch (err) {
      console.warn('[settings] Failed to refresh meeting devices', err);
    } finally {
      this.devicesRefreshing = false;
    }
  }

  async toggleMeetingDetection(): Promise<void> {
    const record = this.ctl.record;
    if (!record) return;
    record.meetingDetectionEnabled = !record.meetingDetectionEnabled;
    this.ctl.handleInput();
    if (record.meetingDetectionEnabled) {
      await this.refreshDevices();
      this.devicesLoaded = true;
    }
  }

  // --- sounds ----------------------------------------------------------------------------------

  async loadSounds(): Promise<void> {
    try {
      const sounds = await getAvailableSounds();
      if (this.disposed) return;
      this.sounds = sounds;
      this.soundsLoaded = true;
    } catch (err) {
      console.warn('[settings] Failed to load the available sounds', err);
    }
  }

  async previewSound(soundId: string): Promise<void> {
    if (this.soundPreviewing || !soundId || soundId === 'none') return;
    this.soundPreviewing = true;
    try {
      await previewSound(soundId);
    } catch (err) {
      console.warn('[settings] Failed to preview sound', err);
    }
    setTimeout(() => {
      this.soundPreviewing = false;
    }, SOUND_PREVIEW_HOLD_MS);
  }

  // --- previews --------------------------------------------------------------------------------

  /** Saves the record as it stands, then shows a nudge built from it. */
  async previewWellnessNudge(): Promise<void> {
    const ctl = this.ctl;
    if (!ctl.record || this.nudgePreviewRunning) return;
    this.nudgePreviewRunning = true;
    ctl.status = 'none';
    ctl.errorKey = 'settings.saveError';
    try {
      const snapshot = JSON.parse(JSON.stringify($state.snapshot(ctl.record)));
      const version = ctl.editVersion;
      ctl.dropDebounce();
      const stored = await ctl.startSave(snapshot, version, 'preview_sync');
      if (!stored || ctl.editVersion !== version) return;
      try {
        await showWellnessNudgePreview();
      } catch (err) {
        console.warn('[settings] Failed to preview the wellness nudge', err);
        ctl.showError(settingsSaveErrorKey(err));
      }
    } finally {
      this.nudgePreviewRunning = false;
    }
  }

  async previewBreakOverlay(): Promise<void> {
    try {
      await showBreakOverlay();
    } catch (err) {
      console.warn('[settings] Failed to preview the break screen', err);
    }
  }

  async previewPostureFlash(): Promise<void> {
    if (this.postureFlashPreviewRunning) return;
    this.postureFlashPreviewRunning = true;
    try {
      await showPostureFlash();
    } catch (err) {
      console.warn('[settings] Failed to preview the posture flash', err);
    } finally {
      this.postureFlashPreviewRunning = false;
    }
  }

  // --- theme preview and custom background -----------------------------------------------------

  /** Called whenever the record's theme or custom path may have changed. */
  syncThemePreview(force = false): void {
    const record = this.ctl.record;
    const theme = record?.theme ?? null;
    const path = record?.customBackgroundPath ?? null;
    const pair = JSON.stringify([theme, path]);
    if (!force && pair === this.themePreviewFor) return;
    this.themePreviewFor = pair;
    if (!theme) {
      this.themePreviewUrl = null;
      return;
    }
    const request = ++this.themePreviewRequest;
    void this.computeThemePreview(theme, path).then((url) => {
      if (request === this.themePreviewRequest && !this.disposed) this.themePreviewUrl = url;
    });
  }

  private async computeThemePreview(theme: string, path: string | null): Promise<string | null> {
    if (Object.prototype.hasOwnProperty.call(THEME_IMAGES, theme)) return THEME_IMAGES[theme];
    if (theme !== 'custom' || !path) return null;
    const local = localFileUrl(path);
    if (await preloadImage(local, LOCAL_IMAGE_WAIT_MS)) return local;
    try {
      return await getCustomBackgroundDataUrl(path);
    } catch (err) {
      console.warn('[settings] Failed to read the custom background', err);
      return null;
    }
  }

  async importBackground(): Promise<void> {
    if (this.importingBackground) return;
    let path: string | null;
    try {
      path = await chooseImageFile();
    } catch (err) {
      console.warn('[settings] The file dialog failed', err);
      return;
    }
    if (!path || !this.ctl.record) return;
    this.importingBackground = true;
    try {
      const stored = await importCustomBackground(path);
      const record = this.ctl.record;
      if (record) {
        record.customBackgroundPath = stored;
        record.theme = 'custom';
        this.ctl.handleInput();
        // The back end keeps one file name per image type: the same path may hold a new picture.
        this.syncThemePreview(true);
      }
    } catch (err) {
      console.warn('[settings] Failed to import the custom background', err);
    } finally {
      this.importingBackground = false;
    }
  }

  dispose(): void {
    this.disposed = true;
    this.stopWorkingHoursPoll();
    this.ctl.dispose();
    this.gamification.dispose();
  }
}
