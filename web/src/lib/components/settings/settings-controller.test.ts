import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeAppSettings, type AppSettings, type SettingsUpdateSource } from '$lib/backend-api';
import { SettingsController, type SettingsBackend } from './settings-controller.svelte';

interface Deferred {
  record: AppSettings;
  source: SettingsUpdateSource;
  resolve(): void;
  reject(reason: unknown): void;
}

/** A back end whose saves stay open until the test settles them. */
function manualBackend() {
  const saves: Deferred[] = [];
  const backend: SettingsBackend = {
    updateSettings: (record, source) =>
      new Promise((resolve, reject) => {
        saves.push({ record, source, resolve: () => resolve(null), reject });
      }),
    validateShortcut: async (s) => s
  };
  return { backend, saves };
}

function loaded(backend: SettingsBackend, over: Partial<AppSettings> = {}) {
  const ctl = new SettingsController(backend);
  ctl.adoptSettingsSnapshot(normalizeAppSettings(over));
  ctl.initialized = true;
  return ctl;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('automatic saving', () => {
  it('three changes within a second give one save, 1000 ms after the last', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('workDurationMinutes', 30);
    await vi.advanceTimersByTimeAsync(400);
    ctl.set('workDurationMinutes', 35);
    await vi.advanceTimersByTimeAsync(400);
    ctl.set('shortBreakMinutes', 7);
    await vi.advanceTimersByTimeAsync(999);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    expect(saves[0].source).toBe('settings');
    expect(saves[0].record.workDurationMinutes).toBe(35);
    expect(saves[0].record.shortBreakMinutes).toBe(7);
    expect(ctl.saving).toBe(true);

    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctl.saving).toBe(false);
    expect(ctl.status).toBe('saved');
    await vi.advanceTimersByTimeAsync(1999);
    expect(ctl.status).toBe('saved');
    await vi.advanceTimersByTimeAsync(1);
    expect(ctl.status).toBe('none');
  });

  it('changes while a save is in flight lead to exactly one more save with the newest record', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('workDurationMinutes', 30);
    await vi.advanceTimersByTimeAsync(1000);
    ctl.set('workDurationMinutes', 31);
    await vi.advanceTimersByTimeAsync(1000);
    ctl.set('workDurationMinutes', 32);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(1);

    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(2);
    expect(saves[1].record.workDurationMinutes).toBe(32);
    // The record the user sees was not rolled back to the first snapshot.
    expect(ctl.record!.workDurationMinutes).toBe(32);
    expect(ctl.saving).toBe(true);
    saves[1].resolve();
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(2);
    expect(ctl.saving).toBe(false);
  });

  it('a queued snapshot overtaken by an edit is skipped; the edit sends the newer record', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('workDurationMinutes', 30);
    await vi.advanceTimersByTimeAsync(1000);
    ctl.set('workDurationMinutes', 31);
    await vi.advanceTimersByTimeAsync(1000); // queued behind the first save
    ctl.set('workDurationMinutes', 40); // overtakes the queued snapshot
    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves.map((s) => s.record.workDurationMinutes)).toEqual([30, 40]);
  });

  it('an answer that comes after an edit stores but does not replace the edited record', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('workDurationMinutes', 30);
    await vi.advanceTimersByTimeAsync(1000);
    ctl.set('workDurationMinutes', 45);
    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctl.record!.workDurationMinutes).toBe(45);
    expect(ctl.status).toBe('none');
  });

  it.each([
    ['Wellness nudge frequency must be between 5 and 180 minutes', 'settings.wellnessNudges.frequencyRangeError'],
    ['Duration values must be greater than 0', 'settings.saveError']
  ])('a rejection "%s" shows %s, keeps the values and clears after 2000 ms', async (reason, key) => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('wellnessNudgeFrequencyMinutes', 2);
    await vi.advanceTimersByTimeAsync(1000);
    saves[0].reject(reason);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctl.status).toBe('error');
    expect(ctl.errorKey).toBe(key);
    expect(ctl.record!.wellnessNudgeFrequencyMinutes).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(ctl.status).toBe('none');
    expect(ctl.errorKey).toBe('settings.saveError');
  });

  it('a save that takes longer than 15 s shows the generic error; its late answer changes nothing', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('workDurationMinutes', 30);
    await vi.advanceTimersByTimeAsync(1000 + 14_999);
    expect(ctl.status).toBe('none');
    await vi.advanceTimersByTimeAsync(1);
    expect(ctl.status).toBe('error');
    expect(ctl.errorKey).toBe('settings.saveError');
    expect(ctl.saving).toBe(false);
    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctl.status).toBe('error');
  });

  it('nothing is scheduled before the first record is adopted, and a disposed page sends nothing', async () => {
    const { backend, saves } = manualBackend();
    const ctl = new SettingsController(backend);
    ctl.handleInput();
    await vi.advanceTimersByTimeAsync(5000);
    const ready = loaded(backend);
    ready.set('soundVolume', 40);
    ready.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
  });

  it('flushPendingSave saves at once and waits for the chain', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.set('miniPanelEnabled', true);
    let flushed = false;
    void ctl.flushPendingSave().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(1);
    expect(flushed).toBe(false);
    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
  });
});

describe('adopting a record', () => {
  it('replaces a stored shortcut without a modifier by its default and schedules no save', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend, {
      shortcutSkipBreak: 'S',
      shortcutPauseResume: null,
      shortcutNoInterruptions: 'N',
      postureFlashDurationMs: 250
    });
    expect(ctl.record!.shortcutSkipBreak).toBe('CmdOrCtrl+Shift+S');
    expect(ctl.record!.shortcutPauseResume).toBeNull();
    expect(ctl.record!.shortcutNoInterruptions).toBeNull();
    expect(ctl.postureFlashText).toBe('250');
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
    ctl.set('soundVolume', 10);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves[0].record.shortcutSkipBreak).toBe('CmdOrCtrl+Shift+S');
  });
});

describe('posture flash field', () => {
  it.each([
    ['25', 50],
    ['12345', 10000],
    ['612.5', 613],
    ['', 50]
  ])('committing "%s" stores %s', async (text, stored) => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend);
    ctl.postureFlashText = text;
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(0);
    ctl.commitPostureFlashText();
    expect(ctl.postureFlashText).toBe(String(stored));
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves.map((s) => s.record.postureFlashDurationMs)).toEqual([stored]);
  });

  it('committing the stored value sends nothing', async () => {
    const { backend, saves } = manualBackend();
    const ctl = loaded(backend, { postureFlashDurationMs: 600 });
    ctl.postureFlashText = '600';
    ctl.commitPostureFlashText();
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(0);
  });
});
