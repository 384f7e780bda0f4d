#pragma once
// Achievements and the gamification summary. These run on the live UserStatistics that the
// caller holds under the store's lock; they take no lock, write no file and log nothing, and
// tell the caller whether the gamification state changed so it can decide to write.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "statistics/statistics_days.h"
#include "statistics/statistics_records.h"

namespace tovrane::statistics {

// The achievement ids whose condition holds now, each once, in the order "firstBreak",
// "onFire", "weekWarrior", "marathon", "perfectDay".
std::vector<std::string> unlocked_achievement_ids(const UserStatistics& stats,
                                                  const LocalCalendar& calendar, Instant now);

// Sets the state up on first use: everything earned so far counts as seen, and the best
// streak so far as acknowledged. True when it did so in this call.
bool ensure_gamification_initialized(UserStatistics& stats, const LocalCalendar& calendar,
                                     Instant now);

// Merges the achievements unlocked now into the earned ones; true when an id was added.
bool sync_earned_achievements(UserStatistics& stats, const LocalCalendar& calendar, Instant now);

// Sorted by bytes, each id once.
void sort_unique_ids(std::vector<std::string>& ids);

struct GamificationSummary {
  std::uint32_t current_break_streak = 0;
  std::uint32_t best_break_streak = 0;
  std::uint32_t weekly_completion_rate = 0;
  std::uint32_t weekly_completed_breaks = 0;
  std::uint32_t weekly_total_breaks = 0;
  std::uint32_t today_completed_breaks = 0;
  std::uint32_t today_skipped_breaks = 0;
  std::uint32_t today_completion_rate = 0;
  std::vector<std::string> unlocked_achievement_ids;
  std::vector<std::string> newly_unlocked_achievement_ids;
  std::optional<std::string> milestone_reached;
  friend bool operator==(const GamificationSummary&, const GamificationSummary&) = default;
};

// The summary of the statistics as they stand (after the caller's initialisation or sync).
// `initialized_now` tells that this very call set the state up, which reports nothing new.
GamificationSummary build_gamification_summary(const UserStatistics& stats,
                                               const LocalCalendar& calendar, Instant now,
                                               bool initialized_now);

// Compact JSON; "milestoneReached" is null when there is no milestone to celebrate, so the
// answer always has the same keys.
std::string to_result_text(const GamificationSummary& summary);

}  // namespace tovrane::statistics

namespace tovrane::json {

template <>
struct Codec<statistics::GamificationSummary> : RecordCodec<statistics::GamificationSummary> {
  static Record<statistics::GamificationSummary> describe() {
    using R = statistics::GamificationSummary;
    return Record<R>("GamificationSummary")
        .field("currentBreakStreak", &R::current_break_streak)
        .field("bestBreakStreak", &R::best_break_streak)
        .field("weeklyCompletionRate", &R::weekly_completion_rate)
        .field("weeklyCompletedBreaks", &R::weekly_completed_breaks)
        .field("weeklyTotalBreaks", &R::weekly_total_breaks)
        .field("todayCompletedBreaks", &R::today_completed_breaks)
        .field("todaySkippedBreaks", &R::today_skipped_breaks)
        .field("todayCompletionRate", &R::today_completion_rate)
        .field("unlockedAchievementIds", &R::unlocked_achievement_ids)
        .field("newlyUnlockedAchievementIds", &R::newly_unlocked_achievement_ids)
        .field("milestoneReached", &R::milestone_reached, default_when_absent);
  }
};

}  // namespace tovrane::json
