// Every text and glyph of a guided break lives here; the back end only names the experience.
import type { BreakExperiencePayload } from './backend-api';
import type { IconName } from './components/icons';

export type GuidedBreakTone = 'movement' | 'breathing' | 'vision' | 'posture';

export interface GuidedBreakContentDefinition {
  id: string;
  icon: IconName;
  tone: GuidedBreakTone;
  titleKey: string;
  subtitleKey: string;
  cautionKey: string;
  stepKeys: string[];
}

function entry(id: string, icon: IconName, tone: GuidedBreakTone, stem: string): GuidedBreakContentDefinition {
  const base = `guided-break-content-${stem}`;
  return {
    id,
    icon,
    tone,
    titleKey: `${base}-title`,
    subtitleKey: `${base}-subtitle`,
    cautionKey: 'guided-break-content-general-caution',
    stepKeys: [1, 2, 3].map((n) => `${base}-step-${n}`)
  };
}

export const GUIDED_BREAK_CONTENT: readonly GuidedBreakContentDefinition[] = [
  entry('breathing_box_60', 'sprout', 'breathing', 'breathing-box'),
  entry('breathing_reset_30', 'sprout', 'breathing', 'breathing-reset'),
  entry('vision_202020', 'globe', 'vision', 'vision-202020'),
  entry('neck_release_60', 'posture', 'movement', 'neck-release'),
  entry('shoulder_rolls_60', 'posture', 'movement', 'shoulder-rolls'),
  entry('spine_reset_90', 'posture', 'movement', 'spine-reset'),
  entry('posture_tip_open_chest', 'lightbulb', 'posture', 'open-chest'),
  entry('posture_tip_feet_grounded', 'lightbulb', 'posture', 'feet-grounded')
];

const BY_ID = new Map(GUIDED_BREAK_CONTENT.map((c) => [c.id, c]));

export function getGuidedBreakContent(id: string | null | undefined): GuidedBreakContentDefinition | undefined {
  if (!id) return undefined;
  return BY_ID.get(id);
}

/**
 * What a preview of the break screen shows in the guided card: the first exercise of the first
 * kind the user allows (any kind when none is chosen). Never sent to the back end.
 */
export function previewGuidedExperience(categories: readonly GuidedBreakTone[]): BreakExperiencePayload {
  const content = GUIDED_BREAK_CONTENT.find((c) => categories.length === 0 || c.tone === categories[0]) ?? GUIDED_BREAK_CONTENT[0];
  return {
    experienceId: content.id,
    category: content.tone,
    breakKind: 'short',
    durationBucket: 'short',
    teaserKey: 'guided-break-preview-teaser',
    selectionNonce: 0,
    candidateIds: [content.id]
  };
}

/** Every break walks through all its steps once, whatever its length. */
export function activeGuidedStepIndex(stepCount: number, progressRatio: number): number {
  if (stepCount <= 0) return 0;
  const ratio = Number.isFinite(progressRatio) ? progressRatio : 0;
  return Math.max(0, Math.min(stepCount - 1, Math.floor(ratio * stepCount)));
}

/** The glow's drift loop: 8 s, out and back, eased at both ends. */
export const GLOW_DRIFT_MS = 8000;

export interface GlowDrift {
  x: number;
  y: number;
  scale: number;
}

/**
 * Where the card's glow stands `ms` into its drift loop: from its place to 16 px right, 10 px
 * down and 6 % larger at mid-loop, and back, eased in and out. The card moves it only when
 * the countdown changes, so the drift costs no frames of its own.
 */
export function glowDriftAt(ms: number): GlowDrift {
  const phase = (((Number.isFinite(ms) ? ms : 0) % GLOW_DRIFT_MS) + GLOW_DRIFT_MS) % GLOW_DRIFT_MS / GLOW_DRIFT_MS;
  const leg = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  const eased = leg * leg * (3 - 2 * leg);
  return { x: 16 * eased, y: 10 * eased, scale: 1 + 0.06 * eased };
}
