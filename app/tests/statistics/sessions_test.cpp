// Work sessions: opening, counting with writes at whole minutes, filing under the local date of
// their start, and the work history.
#include <gtest/gtest.h>

#include <limits>

#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using log::Level;
using log::testing::CaptureSink;
using namespace testing;

// Drives the store through opening, counting and ending a work session, and through the work
// history query, on a clock set by hand. Seconds go into the open session in memory at once but
// are written only at certain counts; ending moves the session into the summary for the local date
// of its start. State is read back through get_statistics, and file writes are counted from
// captured log events. The log capture therefore starts only after the store is built, so that
// preparation is not counted.
const Instant kSessionsNow = utc(2025, 3, 12, 10);

UserStatistics initialized_with_session(std::uint64_t counted) {
  UserStatistics s;
  // Without this the first change would also set up the achievements and cause a write of its own,
  // which would upset the write counts.
  s.gamification.initialized = true;
  // Already earned, so a huge count changes no achievement.
  s.gamification.earned_achievement_ids = {"marathon"};
  s.active_session = WorkSession{utc(2025, 3, 12, 9), std::nullopt, counted};
  return s;
}

TEST(StatisticsSessions, StartOpensOneSessionAndASecondStartKeepsIt) {
  // The odd fraction shows that the start keeps the clock's full precision and is not cut to
  // seconds.
  Harness h(kSessionsNow + 123'456'700);
  auto store = h.store_with({});
  CaptureSink logs;
  store->start_work_session();
  const WorkSession opened{kSessionsNow + 123'456'700, std::nullopt, 0};
  EXPECT_EQ(store->get_statistics().active_session, opened);
  EXPECT_EQ(write_count(logs), 1u);
  for (const auto& e : logs.events_for(kTarget)) {
    if (e.message == "Starting work session") {
      EXPECT_EQ(e.level, Level::Info);
      // The log uses its own form, with a space and ` UTC`, and not the T and Z of the file.
      EXPECT_EQ(e.field("start_time"), nlohmann::ordered_json("2025-03-12 10:00:00.123456700 UTC"));
    }
  }

  // Moves both the clock and the count, so a second start that replaced the session would show a
  // new start time and a count of 0 in place of 7.
  h.clock().advance(std::chrono::minutes(5));
  store->add_active_session_seconds(7);
  // Drops the events of the first start, so the count of 0 below is about the second start alone.
  logs.clear();
  store->start_work_session();
  EXPECT_TRUE(logs.contains(Level::Debug, kTarget, "Work session already active, skipping start"));
  EXPECT_EQ(store->get_statistics().active_session, (WorkSession{kSessionsNow + 123'456'700, std::nullopt, 7}));
  EXPECT_EQ(write_count(logs), 0u);
}

TEST(StatisticsSessions, EndingWithoutASessionDoesNothing) {
  Harness h(kSessionsNow);
  UserStatistics s;
  // With the set-up already done, the call has nothing left to change, and the state can be
  // compared whole with what was put in.
  s.gamification.initialized = true;
  auto store = h.store_with(s);
  CaptureSink logs;
  store->end_work_session();
  EXPECT_TRUE(logs.contains(Level::Debug, kTarget, "No active work session to end"));
  EXPECT_EQ(write_count(logs), 0u);
  EXPECT_EQ(store->get_statistics(), s);
}

TEST(StatisticsSessions, CountedSecondsReachTheFileAtWholeMinutes) {
  // A write happens when the new count is a multiple of 60, not when it passes one: 58 + 5 = 63
  // writes nothing, and 63 + 57 = 120 does. Adding 0 to 0 writes nothing although 0 is a multiple.
  // The largest u64 leaves a remainder of 15, so a count stuck there causes no writes either.
  const struct {
    std::uint64_t from;
    std::vector<std::uint64_t> adds;
    std::vector<std::size_t> writes_after;  // cumulative writes after each add
    std::uint64_t final_count;
  } cases[] = {
      {58, {1, 1}, {0, 1}, 60},
      {119, {1}, {1}, 120},
      {58, {5, 57}, {0, 1}, 120},
      {0, {0}, {0}, 0},
      // The count stops at the largest value instead of wrapping.
      {std::numeric_limits<std::uint64_t>::max() - 1, {5, 1}, {0, 0}, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    Harness h(kSessionsNow);
    auto store = h.store_with(initialized_with_session(c.from));
    CaptureSink logs;
    for (std::size_t i = 0; i < c.adds.size(); ++i) {
      store->add_active_session_seconds(c.adds[i]);
      EXPECT_EQ(write_count(logs), c.writes_after[i]) << c.from << " + add #" << i;
    }
    EXPECT_EQ(store->get_statistics().active_session->duration_seconds, c.final_count) << c.from;
  }
}

// Zero seconds leave the store before any other work. The next test adds 5 seconds to the same
// kind of store and does see the set-up.
TEST(StatisticsSessions, AddingZeroDoesNotEvenSetUpTheAchievements) {
  Harness h(kSessionsNow);
  auto store = h.store_with({});
  CaptureSink logs;
  store->add_active_session_seconds(0);
  EXPECT_FALSE(store->get_statistics().gamification.initialized);
  EXPECT_EQ(write_count(logs), 0u);
}

TEST(StatisticsSessions, SecondsWithoutASessionAreDroppedAndWrittenOnlyForTheSetUp) {
  Harness h(kSessionsNow);
  auto store = h.store_with({});
  CaptureSink logs;
  store->add_active_session_seconds(5);
  EXPECT_TRUE(store->get_statistics().gamification.initialized);
  EXPECT_FALSE(store->get_statistics().active_session);
  EXPECT_EQ(write_count(logs), 1u);
  // The set-up happens once. With no session to count into, this second call changes nothing and
  // the total stays at one write.
  store->add_active_session_seconds(5);
  EXPECT_EQ(write_count(logs), 1u);
}

TEST(StatisticsSessions, AnAchievementEarnedMidSessionIsWrittenAtOnce) {
  Harness h(kSessionsNow);
  // The count goes from 398 to 399 and 400, none of them a multiple of 60, so the write expected
  // below can only come from the achievement. Today's total adds the open session to the filed
  // time: 14,000 + 400 = 14,400.
  UserStatistics s = initialized_with_session(398);
  s.gamification.earned_achievement_ids.clear();
  s.daily_work = {{"2025-03-12", {WorkSession{utc(2025, 3, 12, 1), utc(2025, 3, 12, 6), 14'000}}, 14'000}};
  auto store = h.store_with(s);
  CaptureSink logs;
  store->add_active_session_seconds(1);  // 14,399 today
  EXPECT_EQ(write_count(logs), 0u);
  store->add_active_session_seconds(1);  // 14,400 today: "marathon"
  EXPECT_EQ(write_count(logs), 1u);
  EXPECT_EQ(store->get_statistics().gamification.earned_achievement_ids, std::vector<std::string>{"marathon"});
}

TEST(StatisticsSessions, ASessionAcrossMidnightIsFiledWholeUnderItsStartDate) {
  auto madrid = zone("Europe/Madrid");
  const Instant start = local(*madrid, 2025, 3, 12, 23, 50);
  Harness h(start, madrid);
  UserStatistics s;
  // A summary for the day the session ends on is already there, so seconds split at midnight or
  // filed under the end date would change it.
  s.daily_work = {{"2025-03-13", {}, 10}};
  auto store = h.store_with(s);
  store->start_work_session();
  // The session spans 30 minutes on the clock but only 1500 seconds are counted. The filed
  // duration is the count, not the 1800 seconds between start and end.
  store->add_active_session_seconds(1500);
  h.clock().set(local(*madrid, 2025, 3, 13, 0, 20));
  CaptureSink logs;
  store->end_work_session();
  const UserStatistics after = store->get_statistics();
  EXPECT_FALSE(after.active_session);
  ASSERT_EQ(after.daily_work.size(), 2u);
  // A new summary goes at the end even though a later date stands before it.
  EXPECT_EQ(after.daily_work[1],
            (DailyWorkSummary{"2025-03-12", {WorkSession{start, h.clock().now(), 1500}}, 1500}));
  EXPECT_EQ(write_count(logs), 1u);
  for (const auto& e : logs.events_for(kTarget)) {
    if (e.message == "Ending work session") {
      EXPECT_EQ(e.field("duration_seconds"), nlohmann::ordered_json(1500));
    }
  }
}

TEST(StatisticsSessions, EndingAppendsToTheFirstSummaryOfItsDateAndKeepsTheClockAsItIs) {
  Harness h(kSessionsNow);
  UserStatistics s;
  const WorkSession earlier{utc(2025, 3, 12, 1), utc(2025, 3, 12, 2), 100};
  // Two summaries share the date. Only the first takes the session, going from 100 to 150, and the
  // second keeps its 7.
  s.daily_work = {{"2025-03-12", {earlier}, 100}, {"2025-03-12", {}, 7}};
  // The clock was set back: the end lies before the start and is stored unchanged.
  s.active_session = WorkSession{utc(2025, 3, 12, 11), std::nullopt, 50};
  auto store = h.store_with(s);
  store->end_work_session();
  const UserStatistics after = store->get_statistics();
  ASSERT_EQ(after.daily_work.size(), 2u);
  EXPECT_EQ(after.daily_work[0].total_seconds, 150u);
  EXPECT_EQ(after.daily_work[0].sessions.back(), (WorkSession{utc(2025, 3, 12, 11), kSessionsNow, 50}));
  EXPECT_EQ(after.daily_work[1].total_seconds, 7u);
}

TEST(StatisticsSessions, ADayTotalStopsAtTheLargestValue) {
  Harness h(kSessionsNow);
  UserStatistics s;
  // Only 10 seconds of room are left for the 50 of the session, so the sum has to stop at the
  // limit instead of wrapping round to 39.
  s.daily_work = {{"2025-03-12", {}, std::numeric_limits<std::uint64_t>::max() - 10}};
  s.active_session = WorkSession{utc(2025, 3, 12, 9), std::nullopt, 50};
  auto store = h.store_with(s);
  store->end_work_session();
  EXPECT_EQ(store->get_statistics().daily_work[0].total_seconds, std::numeric_limits<std::uint64_t>::max());
}

TEST(StatisticsSessions, ASessionLoadedAtStartUpStaysOpenAndIsFiledUnderItsStart) {
  Harness h(kSessionsNow);
  UserStatistics s;
  s.active_session = WorkSession{utc(2025, 3, 11, 22), std::nullopt, 600};
  // The file is written directly and then loaded, so the open session comes in by the start-up
  // path and not from memory.
  write_bytes(h.primary(), to_file_text(s));
  auto store = h.load();
  // Must have no effect, since the loaded session is still open. A replacement would lose its
  // start on the 11th and its 600 seconds, and the 601 below would be 1.
  store->start_work_session();
  store->add_active_session_seconds(1);
  store->end_work_session();
  const UserStatistics after = store->get_statistics();
  ASSERT_EQ(after.daily_work.size(), 1u);
  EXPECT_EQ(after.daily_work[0].date, "2025-03-11");
  EXPECT_EQ(after.daily_work[0].sessions[0], (WorkSession{utc(2025, 3, 11, 22), kSessionsNow, 601}));
}

TEST(StatisticsWorkHistory, ReturnsStoredDaysFromTheCutoffOnwardsInStoredOrder) {
  Harness h(kSessionsNow);
  UserStatistics s;
  // Stores ten days in rising order, from 3 to 12 March.
  for (int back = 9; back >= 0; --back) {
    s.daily_work.push_back({runtime::format_date(runtime::add_days(LocalDate{2025, 3, 12}, -back)), {}, 1});
  }
  s.daily_work.push_back({"2025-03-20", {}, 2});  // after today: no upper bound
  // An open session is no stored day and must not add an entry; the sizes below count stored days
  // only.
  s.active_session = WorkSession{utc(2025, 3, 12, 8), std::nullopt, 999};
  auto store = h.store_with(s);

  // The cutoff is today minus 7, 5 March, and is itself included. That gives eight days up to the
  // 12th, and the 20th makes nine.
  const auto week = store->get_work_history(7);
  ASSERT_EQ(week.size(), 9u);
  EXPECT_EQ(week.front().date, "2025-03-05");
  EXPECT_EQ(week[7].date, "2025-03-12");
  EXPECT_EQ(week.back().date, "2025-03-20");

  // Zero days still includes today, and the later entry with it.
  const auto today = store->get_work_history(0);
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].date, "2025-03-12");

  EXPECT_TRUE(h.store_with({})->get_work_history(30).empty());
}

// A day count reaching before any date that can be written answers every stored day instead of
// failing.
TEST(StatisticsWorkHistory, AHugeDayCountReturnsEverything) {
  Harness h(kSessionsNow);
  UserStatistics s;
  s.daily_work = {{"0001-01-01", {}, 1}, {"2025-03-12", {}, 2}, {"garbage", {}, 3}};
  auto store = h.store_with(s);
  // From 0001-01-01 to 12 March 2025 there are 739,321 days, so even the smallest of these counts
  // reaches back past year 1. The answer then holds every entry, the one with an unreadable date
  // included.
  for (std::uint32_t days : {740'000u, 800'000u, std::numeric_limits<std::uint32_t>::max()}) {
    EXPECT_EQ(store->get_work_history(days), s.daily_work) << days;
  }
  // The second entry is \"garbage\": text that is no date is not dropped by an ordinary cutoff
  // either.
  EXPECT_EQ(store->get_work_history(1000).size(), 2u);  // "0001-01-01" is before the cutoff
}

}  // namespace
}  // namespace tovrane::statistics
