export interface GuidedStepScrollMetrics {
  /** Visible height of the step list. */
  listHeight: number;
  /** Full height of the list's content. */
  contentHeight: number;
  stepHeight: number;
  /** The step's offset from the top of the list's content. */
  stepOffsetTop: number;
}

/** The list scroll position that puts the step in the middle, kept within what can scroll. */
export function calculateGuidedStepScrollTop(m: GuidedStepScrollMetrics): number {
  const target = m.stepOffsetTop - (m.listHeight - m.stepHeight) / 2;
  const max = Math.max(0, m.contentHeight - m.listHeight);
  return Math.min(Math.max(target, 0), max);
}
