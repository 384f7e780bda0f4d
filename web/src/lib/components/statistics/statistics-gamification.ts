// The Statistics section's share of the milestone protocol: a summary with something new is
// handled once per key while the section is on screen, and acknowledged after it was seen.
import type { GamificationSummary } from '$lib/backend-api';

export const STATISTICS_GAMIFICATION_SURFACE = 'statistics';
export const STATISTICS_ACK_DELAY_MS = 6000;

/** Something the user has not been shown yet: a milestone or a newly unlocked achievement. */
export function hasPendingGamification(summary: GamificationSummary | null | undefined): summary is GamificationSummary {
  return !!summary && (summary.milestoneReached !== null || summary.newlyUnlockedAchievementIds.length > 0);
}

export function buildStatisticsGamificationKey(summary: GamificationSummary): string {
  return [
    summary.milestoneReached ?? '',
    summary.bestBreakStreak,
    summary.newlyUnlockedAchievementIds.join(','),
    STATISTICS_GAMIFICATION_SURFACE
  ].join(':');
}

export function isStatisticsGamificationVisible(settingsWindowVisible: boolean, statisticsSectionSelected: boolean): boolean {
  return settingsWindowVisible && statisticsSectionSelected;
}

export function shouldHandleStatisticsGamificationSummary(
  summary: GamificationSummary | null | undefined,
  contentVisible: boolean,
  lastHandledKey: string | null
): boolean {
  return contentVisible && hasPendingGamification(summary) && buildStatisticsGamificationKey(summary) !== lastHandledKey;
}

export function shouldFinalizeStatisticsGamificationAck(
  summary: GamificationSummary | null | undefined,
  expectedKey: string,
  contentVisible: boolean
): boolean {
  return contentVisible && hasPendingGamification(summary) && buildStatisticsGamificationKey(summary) === expectedKey;
}

export function clearAcknowledgedGamification(summary: GamificationSummary): GamificationSummary {
  return { ...summary, milestoneReached: null, newlyUnlockedAchievementIds: [] };
}

/** Tells the back end, waits for it, and answers the summary without what was acknowledged. */
export async function acknowledgeAndClearGamificationSummary(
  summary: GamificationSummary,
  acknowledge: (ids: string[], milestoneId: string | null, bestBreakStreak: number) => Promise<unknown>
): Promise<GamificationSummary> {
  await acknowledge(summary.newlyUnlockedAchievementIds, summary.milestoneReached, summary.bestBreakStreak);
  return clearAcknowledgedGamification(summary);
}
