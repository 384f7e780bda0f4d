import { describe, expect, it } from 'vitest';
import { clampPostureFlashDurationMs, settingsSaveErrorKey } from './settings-validation';

describe('clampPostureFlashDurationMs', () => {
  it.each([
    [25, 50],
    [12345, 10000],
    [612.5, 613],
    [612.49, 612],
    [0, 50],
    [50, 50],
    [10000, 10000],
    [1200, 1200],
    [Number.NaN, 600],
    [Number.POSITIVE_INFINITY, 600],
    [-5, 50]
  ])('%s ms becomes %s', (input, expected) => {
    expect(clampPostureFlashDurationMs(input)).toBe(expected);
  });
});

describe('settingsSaveErrorKey', () => {
  it.each([
    ['Posture flash duration must be between 50 and 10000 milliseconds', 'settings.posture.flashDurationRangeError'],
    ['Wellness nudge frequency must be between 5 and 180 minutes', 'settings.wellnessNudges.frequencyRangeError'],
    ['Wellness nudge auto-dismiss must be between 5 and 60 seconds', 'settings.wellnessNudges.autoDismissRangeError'],
    [new Error('Wellness nudge frequency must be between 5 and 180 minutes'), 'settings.wellnessNudges.frequencyRangeError'],
    ['Duration values must be greater than 0', 'settings.saveError'],
    [new Error('save_timeout'), 'settings.saveError'],
    [{ unexpected: true }, 'settings.saveError'],
    [null, 'settings.saveError']
  ])('%s → %s', (error, key) => {
    expect(settingsSaveErrorKey(error)).toBe(key);
  });
});
