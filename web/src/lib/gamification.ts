// Analytics of the streak and milestone views, shared by every surface that shows them.
import { trackFrontendEvent } from './analytics';
import type { GamificationAchievementId, GamificationMilestoneId, GamificationSummary } from './backend-api';

export type GamificationSurface = 'overlay' | 'mini_panel' | 'clock_out' | 'statistics' | 'settings_overview';

export const orderedAchievementIds: readonly GamificationAchievementId[] = [
  'firstBreak',
  'onFire',
  'weekWarrior',
  'marathon',
  'perfectDay'
];

export const ACHIEVEMENT_UNLOCK_DEDUP_MS = 10_000;

export function gamificationAnalyticsProperties(summary: GamificationSummary): Record<string, number> {
  return {
    current_streak: summary.currentBreakStreak,
    best_break_streak: summary.bestBreakStreak,
    weekly_completed_breaks: summary.weeklyCompletedBreaks,
    weekly_total_breaks: summary.weeklyTotalBreaks,
    weekly_completion_rate: summary.weeklyCompletionRate,
    today_completed_breaks: summary.todayCompletedBreaks,
    today_skipped_breaks: summary.todaySkippedBreaks,
    today_completion_rate: summary.todayCompletionRate
  };
}

export function trackGamificationSurfaceSeen(surface: GamificationSurface, summary: GamificationSummary): void {
  trackFrontendEvent('gamification_surface_seen', { surface, ...gamificationAnalyticsProperties(summary) });
}

export function trackClockOutSummarySeen(summary: GamificationSummary): void {
  trackFrontendEvent('clock_out_summary_seen', { surface: 'clock_out', ...gamificationAnalyticsProperties(summary) });
}

// Several surfaces of one page may show the same unlock at once; it is reported once.
const sentUnlocks = new Map<string, number>();

export function trackGamificationMilestoneShown(
  surface: GamificationSurface,
  summary: GamificationSummary,
  milestoneId: GamificationMilestoneId
): void {
  const properties = gamificationAnalyticsProperties(summary);
  trackFrontendEvent('gamification_milestone_shown', { surface, milestone_id: milestoneId, ...properties });
  for (const achievementId of summary.newlyUnlockedAchievementIds) {
    const now = Date.now();
    for (const [key, at] of sentUnlocks) {
      if (now - at > ACHIEVEMENT_UNLOCK_DEDUP_MS) sentUnlocks.delete(key);
    }
    const key = [
      achievementId,
      milestoneId,
      summary.bestBreakStreak,
      summary.weeklyCompletedBreaks,
      summary.todayCompletedBreaks
    ].join(':');
    if (sentUnlocks.has(key)) continue;
    sentUnlocks.set(key, now);
    trackFrontendEvent('achievement_unlocked', {
      surface,
      achievement_id: achievementId,
      milestone_id: milestoneId,
      ...properties
    });
  }
}

export function milestoneHighlightsAchievement(
  milestoneId: GamificationMilestoneId | null | undefined,
  achievementId: GamificationAchievementId
): boolean {
  return milestoneId === achievementId;
}
