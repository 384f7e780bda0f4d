// Limits the settings page enforces itself, and the words of the back end's refusals that have a
// message of their own in the page texts.

export const POSTURE_FLASH_DURATION_MIN_MS = 50;
export const POSTURE_FLASH_DURATION_SLIDER_MIN_MS = 400;
export const POSTURE_FLASH_DURATION_SLIDER_MAX_MS = 3000;
export const POSTURE_FLASH_DURATION_MAX_MS = 10000;
export const POSTURE_FLASH_DURATION_STEP_MS = 100;
const POSTURE_FLASH_DURATION_DEFAULT_MS = 600;

export const DEFAULT_SAVE_ERROR_KEY = 'settings.saveError';

/** A whole number of milliseconds the back end accepts; anything unreadable is the default. */
export function clampPostureFlashDurationMs(value: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return POSTURE_FLASH_DURATION_DEFAULT_MS;
  const whole = Math.floor(value + 0.5);
  return Math.min(POSTURE_FLASH_DURATION_MAX_MS, Math.max(POSTURE_FLASH_DURATION_MIN_MS, whole));
}

const SAVE_ERROR_KEYS: [fragment: string, key: string][] = [
  ['Posture flash duration must be between 50 and 10000', 'settings.posture.flashDurationRangeError'],
  ['Wellness nudge frequency must be between 5 and 180 minutes', 'settings.wellnessNudges.frequencyRangeError'],
  ['Wellness nudge auto-dismiss must be between 5 and 60 seconds', 'settings.wellnessNudges.autoDismissRangeError']
];

/** The text of a failure: the back end rejects with plain texts, the page's own failures are errors. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The message key the header shows for a failed save. */
export function settingsSaveErrorKey(error: unknown): string {
  const text = failureText(error);
  for (const [fragment, key] of SAVE_ERROR_KEYS) {
    if (text.includes(fragment)) return key;
  }
  return DEFAULT_SAVE_ERROR_KEY;
}
