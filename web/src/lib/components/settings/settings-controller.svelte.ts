// The settings page's copy of the settings record and its automatic saving. Controls change the
// record in place and call `handleInput`; one save follows a second after the last change. At most
// one `update_settings` is in flight; a change made meanwhile waits in a one-place queue, and a
// snapshot that an edit has overtaken is neither sent nor adopted.
import {
  updateSettings as updateSettingsCommand,
  validateShortcut as validateShortcutCommand,
  type AppSettings,
  type SettingsUpdateSource
} from '$lib/backend-api';
import {
  DEFAULT_SAVE_ERROR_KEY,
  clampPostureFlashDurationMs,
  settingsSaveErrorKey
} from '$lib/settings-validation';
import { FALLBACK_LOCALE } from '$lib/languages';
import { SHORTCUT_ACTIONS, findShortcutConflicts, type ShortcutField } from '$lib/shortcuts';

export const AUTO_SAVE_DELAY = 1000;
export const SAVE_TIMEOUT_MS = 15000;
export const STATUS_DISPLAY_MS = 2000;

export type SaveStatus = 'none' | 'saved' | 'error';

/** What a shortcut row shows under its recorder. */
export type ShortcutError =
  | { kind: 'conflict'; with: ShortcutField }
  | { kind: 'invalid' }
  | { kind: 'text'; text: string };

export interface ShortcutRowState {
  error: ShortcutError | null;
  pending: boolean;
}

export interface SettingsBackend {
  updateSettings(record: AppSettings, source: SettingsUpdateSource): Promise<unknown>;
  validateShortcut(shortcut: string | null): Promise<string | null>;
}

const defaultBackend: SettingsBackend = {
  updateSettings: (record, source) => updateSettingsCommand(record, source),
  validateShortcut: (shortcut) => validateShortcutCommand(shortcut)
};

interface QueuedSave {
  snapshot: AppSettings;
  version: number;
  source: SettingsUpdateSource;
}

function copyRecord(record: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(record)) as AppSettings;
}

function emptyShortcutStates(): Record<ShortcutField, ShortcutRowState> {
  const states = {} as Record<ShortcutField, ShortcutRowState>;
  for (const action of SHORTCUT_ACTIONS) states[action.field] = { error: null, pending: false };
  return states;
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('save_timeout')), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err) => {
        clearTimeout(timer);
        reject(err);
      }
    );
  });
}

export class SettingsController {
  /** The record the controls show and change; null until the first one is adopted. */
  record = $state<AppSettings | null>(null);
  saving = $state(false);
  status = $state<SaveStatus>('none');
  errorKey = $state(DEFAULT_SAVE_ERROR_KEY);
  /** The posture-flash number field's own text; committed on change or blur. */
  postureFlashText = $state('');
  languageSelection = $state<string>(FALLBACK_LOCALE);
  shortcutStates = $state<Record<ShortcutField, ShortcutRowState>>(emptyShortcutStates());

  initialized = false;
  editVersion = 0;

  private debounceTimer: ReturnType<typeof setTimeout> | null = null;
  private statusTimer: ReturnType<typeof setTimeout> | null = null;
  private saveInProgress = false;
  private queued: QueuedSave | null = null;
  private activeSave: Promise<boolean> | null = null;
  private disposed = false;

  constructor(private readonly backend: SettingsBackend = defaultBackend) {}

  // --- the record --------------------------------------------------------------------------

  /** Makes a record from the back end the editing record. */
  adoptSettingsSnapshot(received: AppSettings): void {
    const copy = copyRecord(received);
    this.postureFlashText = String(copy.postureFlashDurationMs);
    // A stored shortcut without a modifier cannot be registered; its action's default stands in
    // and goes out with the next save.
    for (const action of SHORTCUT_ACTIONS) {
      const value = copy[action.field];
      if (typeof value === 'string' && value !== '' && !value.includes('+')) {
        copy[action.field] = action.defaultShortcut;
      }
    }
    this.record = copy;
    this.languageSelection = copy.locale;
    this.recomputeShortcutConflicts();
  }

  /** Writes one field and schedules the save. */
  set<K extends keyof AppSettings>(field: K, value: AppSettings[K]): void {
    if (!this.record) return;
    this.record[field] = value;
    this.handleInput();
  }

  /** Adds the value to a list field, or removes it when present. */
  toggleListValue<T extends string>(list: T[], value: T): void {
    const at = list.indexOf(value);
    if (at >= 0) list.splice(at, 1);
    else list.push(value);
    this.handleInput();
  }

  handleInput(): void {
    this.editVersion += 1;
    this.scheduleSave();
  }

  // --- automatic saving ----------------------------------------------------------------------

  scheduleSave(): void {
    if (!this.initialized || !this.record || this.disposed) return;
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = setTimeout(() => {
      this.debounceTimer = null;
      if (!this.record) return;
      const snapshot = copyRecord($state.snapshot(this.record) as AppSettings);
      const version = this.editVersion;
      if (this.saveInProgress) this.queued = { snapshot, version, source: 'settings' };
      else void this.startSave(snapshot, version, 'settings');
    }, AUTO_SAVE_DELAY);
  }

  /** Starts a save, or queues it behind the running chain; true when the chain's last save was stored. */
  startSave(snapshot: AppSettings, version: number, source: SettingsUpdateSource): Promise<boolean> {
    if (this.saveInProgress) {
      this.queued = { snapshot, version, source };
      return this.activeSave ?? Promise.resolve(false);
    }
    this.saveInProgress = true;
    const chain = this.runChain({ snapshot, version, source });
    this.activeSave = chain;
    void chain.finally(() => {
      if (this.activeSave === chain) this.activeSave = null;
    });
    return chain;
  }

  private async runChain(first: QueuedSave): Promise<boolean> {
    let stored = await this.performSave(first);
    while (this.queued) {
      const next = this.queued;
      this.queued = null;
      stored = await this.performSave(next);
    }
    this.saveInProgress = false;
    this.saving = false;
    this.clearStatusLater();
    return stored;
  }

  private async performSave({ snapshot, version, source }: QueuedSave): Promise<boolean> {
    this.saveInProgress = true;
    this.saving = true;
    this.status = 'none';
    this.errorKey = DEFAULT_SAVE_ERROR_KEY;
    // A newer edit has its own timer: this snapshot is already out of date.
    if (this.editVersion !== version) return false;
    try {
      await withTimeout(this.backend.updateSettings(snapshot, source), SAVE_TIMEOUT_MS);
    } catch (err) {
      if (this.disposed) return false;
      this.status = 'error';
      this.errorKey = settingsSaveErrorKey(err);
      return false;
    }
    if (this.editVersion === version && !this.disposed) {
      this.record = copyRecord(snapshot);
      this.status = 'saved';
    }
    return true;
  }

  /** Turns a pending debounce into an immediate save and waits until no save runs. */
  async flushPendingSave(): Promise<void> {
    if (this.debounceTimer !== null) {
      clearTimeout(this.debounceTimer);
      this.debounceTimer = null;
      if (this.initialized && this.record) {
        void this.startSave(copyRecord($state.snapshot(this.record) as AppSettings), this.editVersion, 'settings');
      }
    }
    await this.waitForSaveIdle();
  }

  cancelPendingSave(): void {
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = null;
    this.queued = null;
    this.editVersion += 1;
  }

  /** Drops a pending debounce without counting as an edit (the caller saves the record itself). */
  dropDebounce(): void {
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = null;
  }

  async waitForSaveIdle(): Promise<void> {
    while (this.activeSave) {
      try {
        await this.activeSave;
      } catch {
        // A chain never rejects; this only guards the loop.
      }
    }
  }

  clearStatusLater(): void {
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
    this.statusTimer = setTimeout(() => {
      this.statusTimer = null;
      this.status = 'none';
      this.errorKey = DEFAULT_SAVE_ERROR_KEY;
    }, STATUS_DISPLAY_MS);
  }

  /** Shows an error that is not a save's (a failed preview) for the usual time. */
  showError(key: string): void {
    this.status = 'error';
    this.errorKey = key;
    this.clearStatusLater();
  }

  get hasPendingSave(): boolean {
    return this.debounceTimer !== null;
  }

  /** The page is going away: nothing pending is sent and no timer is left behind. */
  dispose(): void {
    this.disposed = true;
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
    this.debounceTimer = null;
    this.statusTimer = null;
    this.queued = null;
  }

  // --- posture flash -------------------------------------------------------------------------

  setPostureFlashFromSlider(value: number): void {
    if (!this.record) return;
    const ms = clampPostureFlashDurationMs(value);
    this.record.postureFlashDurationMs = ms;
    this.postureFlashText = String(ms);
    this.handleInput();
  }

  commitPostureFlashText(): void {
    if (!this.record) return;
    const text = this.postureFlashText.trim();
    const ms = clampPostureFlashDurationMs(text === '' ? 0 : Number(text));
    this.postureFlashText = String(ms);
    if (ms === this.record.postureFlashDurationMs) return;
    this.record.postureFlashDurationMs = ms;
    this.handleInput();
  }

  // --- shortcuts -----------------------------------------------------------------------------

  async handleShortcutChange(field: ShortcutField, value: string | null): Promise<void> {
    if (!this.record) return;
    const text = value === null ? null : value.trim();
    const state = this.shortcutStates[field];
    state.pending = true;
    state.error = null;
    try {
      const accepted = await this.backend.validateShortcut(text);
      if (this.record) this.record[field] = accepted ?? null;
    } catch (err) {
      state.error = err instanceof Error ? { kind: 'text', text: err.message } : { kind: 'invalid' };
    }
    state.pending = false;
    this.recomputeShortcutConflicts();
    this.handleInput();
  }

  resetShortcut(field: ShortcutField): Promise<void> {
    const action = SHORTCUT_ACTIONS.find((a) => a.field === field);
    return this.handleShortcutChange(field, action?.defaultShortcut ?? null);
  }

  recomputeShortcutConflicts(): void {
    if (!this.record) return;
    const record = this.record;
    const conflicts = findShortcutConflicts({
      shortcutPauseResume: record.shortcutPauseResume,
      shortcutSkipBreak: record.shortcutSkipBreak,
      shortcutOpenSettings: record.shortcutOpenSettings,
      shortcutNoInterruptions: record.shortcutNoInterruptions
    });
    for (const action of SHORTCUT_ACTIONS) {
      const state = this.shortcutStates[action.field];
      const isConflict = state.error?.kind === 'conflict';
      const other = conflicts[action.field];
      if (other && (state.error === null || isConflict)) {
        state.error = { kind: 'conflict', with: other };
      } else if (!other && isConflict) {
        state.error = null;
      }
    }
  }
}
