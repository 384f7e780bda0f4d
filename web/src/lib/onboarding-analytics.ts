// The onboarding wizard's product-analytics events. Every event carries where the wizard was
// opened from and where the user is in it.
import { trackFrontendEvent } from './analytics';
import type { OnboardingSource } from './backend-api';
import {
  buildOnboardingAnalyticsSnapshot,
  type OnboardingStepId,
  type OnboardingTrack,
  type OnboardingWizardState
} from './onboarding-flow';

export type OnboardingErrorAction = 'preload_settings' | 'finish' | 'skip' | 'cancel_repeat';

export interface OnboardingAnalyticsContext {
  source: OnboardingSource;
  track: OnboardingTrack;
  stepId: OnboardingStepId;
  stepIndex: number;
  totalSteps: number;
}

/** Only exactly "settings_repeat" is a repeated tour; anything else is a first run. */
export function normalizeOnboardingSource(value: unknown): OnboardingSource {
  return value === 'settings_repeat' ? 'settings_repeat' : 'first_run';
}

function base(context: OnboardingAnalyticsContext): Record<string, unknown> {
  return {
    source: context.source,
    is_repeat: context.source === 'settings_repeat',
    track: context.track,
    step_id: context.stepId,
    step_index: context.stepIndex,
    total_steps: context.totalSteps
  };
}

export function trackOnboardingOpened(context: OnboardingAnalyticsContext, state: OnboardingWizardState): void {
  trackFrontendEvent('onboarding_opened', { ...base(context), ...buildOnboardingAnalyticsSnapshot(state) });
}

export function trackOnboardingStepViewed(context: OnboardingAnalyticsContext): void {
  trackFrontendEvent('onboarding_step_viewed', base(context));
}

export function trackOnboardingTrackSelected(context: OnboardingAnalyticsContext, track: OnboardingTrack): void {
  trackFrontendEvent('onboarding_track_selected', { ...base(context), selected_track: track });
}

export function trackOnboardingOptionChanged(
  context: OnboardingAnalyticsContext,
  optionName: string,
  optionValue: string | number | boolean | null
): void {
  trackFrontendEvent('onboarding_option_changed', {
    ...base(context),
    option_name: optionName,
    option_value: optionValue
  });
}

export function trackOnboardingCompleted(context: OnboardingAnalyticsContext, state: OnboardingWizardState): void {
  trackFrontendEvent('onboarding_completed', { ...base(context), ...buildOnboardingAnalyticsSnapshot(state) });
}

export function trackOnboardingSkipped(context: OnboardingAnalyticsContext, state: OnboardingWizardState): void {
  trackFrontendEvent('onboarding_skipped', { ...base(context), ...buildOnboardingAnalyticsSnapshot(state) });
}

export function trackOnboardingCancelled(context: OnboardingAnalyticsContext): void {
  trackFrontendEvent('onboarding_cancelled', base(context));
}

/** The error's name for an error object, else the type of what was thrown ("string" for a command's text). */
export function onboardingErrorType(error: unknown): string {
  if (error instanceof Error) return error.name;
  if (error === null) return 'null';
  return typeof error;
}

export function trackOnboardingError(
  context: OnboardingAnalyticsContext,
  action: OnboardingErrorAction,
  error: unknown
): void {
  trackFrontendEvent('onboarding_error', { ...base(context), action, error_type: onboardingErrorType(error) });
}
