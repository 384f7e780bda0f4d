// The statistics command bodies answer compact JSON texts.
#include <gtest/gtest.h>

#include "statistics/support.h"
#include "commands/statistics_commands.h"

namespace tovrane::statistics {
namespace {

using namespace testing;

const Instant kNow = utc(2025, 3, 12, 10);

TEST(StatisticsCommands, AnswerTheRecordsAsCompactJson) {
  Harness h(kNow);
  UserStatistics s;
  s.breaks = {{completed_at(utc(2025, 3, 12, 8)), skipped_at(utc(2025, 3, 12, 9, 0, 0, 500'000'000))}, 0, 1};
  s.daily_work = {{"2025-03-01", {}, 5},
                  {"2025-03-12", {WorkSession{utc(2025, 3, 12, 7), utc(2025, 3, 12, 8), 3000}}, 3000}};
  s.gamification.initialized = true;
  s.gamification.earned_achievement_ids = {"firstBreak"};
  auto store = h.store_with(s);

  auto stats = commands::get_statistics(*store);
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(stats.text, to_result_text(s));
  EXPECT_EQ(stats.text.find(' '), std::string::npos);

  EXPECT_EQ(commands::get_recent_breaks(*store, 1).text,
            R"([{"timestamp":"2025-03-12T09:00:00.500Z","breakType":"short","outcome":"skipped"}])");
  EXPECT_EQ(commands::get_recent_breaks(*store, 0).text, "[]");

  EXPECT_EQ(commands::get_work_history(*store, 3).text,
            R"([{"date":"2025-03-12","sessions":[{"startTime":"2025-03-12T07:00:00Z",)"
            R"("endTime":"2025-03-12T08:00:00Z","durationSeconds":3000}],"totalSeconds":3000}])");
  EXPECT_EQ(commands::get_work_history(*store, 4'000'000'000u).text, to_result_text(s.daily_work));

  EXPECT_EQ(commands::get_today_work_summary(*store).text,
            R"({"date":"2025-03-12","sessions":[{"startTime":"2025-03-12T07:00:00Z",)"
            R"("endTime":"2025-03-12T08:00:00Z","durationSeconds":3000}],"totalSeconds":3000})");

  EXPECT_EQ(commands::get_daily_work_progress(*store, true, 1.0f).text,
            R"({"workedSeconds":3000,"limitSeconds":3600,"remainingSeconds":600,)"
            R"("progressPercentage":83.33333333333334,"limitEnabled":true,"limitHours":1.0})");

  const auto summary = commands::get_gamification_summary(*store);
  EXPECT_EQ(summary.text,
            R"({"currentBreakStreak":0,"bestBreakStreak":1,"weeklyCompletionRate":50,"weeklyCompletedBreaks":1,)"
            R"("weeklyTotalBreaks":2,"todayCompletedBreaks":1,"todaySkippedBreaks":1,"todayCompletionRate":50,)"
            R"("unlockedAchievementIds":["firstBreak"],"newlyUnlockedAchievementIds":["firstBreak"],)"
            R"("milestoneReached":"firstBreak"})");

  const auto ack = commands::acknowledge_gamification_summary(*store, {"firstBreak"}, "firstBreak", 1);
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(ack.text, "null");
  EXPECT_EQ(store->get_statistics().gamification.seen_achievement_ids, std::vector<std::string>{"firstBreak"});

  const auto reset = commands::reset_statistics(*store);
  EXPECT_TRUE(reset.ok);
  EXPECT_EQ(reset.text, "null");
  EXPECT_TRUE(store->get_statistics().breaks.history.empty());
}

}  // namespace
}  // namespace tovrane::statistics
