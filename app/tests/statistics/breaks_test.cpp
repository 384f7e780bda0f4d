// Break records, streaks and their milestone events; recent breaks; reset.
#include <gtest/gtest.h>

#include <limits>

#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using log::Level;
using log::testing::CaptureSink;
using namespace testing;

// Exercises how recorded breaks move the current and longest streak, which milestone events go
// out, what the recent-breaks query returns and what a reset keeps. Each test sets a Harness clock
// to one fixed instant, obtains a store that is new or seeded with given statistics, and calls the
// operation under test. The results are then read back from the store and, depending on the test,
// from the sent events, the captured log or the bytes of the primary file. Where writes are
// counted, the log sink is created after the store, so the count belongs to the tested call.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
const Instant kBreaksNow = utc(2025, 3, 12, 10);

// Defaulted equality lets whole vectors be compared, so a missing, extra or reordered event fails
// the test.
struct Milestone {
  std::string id;
  std::uint32_t current, best;
  friend bool operator==(const Milestone&, const Milestone&) = default;
};

// Flattens what the harness has collected since it was built, in order. An event with any other
// name fails the calling test.
std::vector<Milestone> milestones(Harness& h) {
  std::vector<Milestone> out;
  for (const auto& e : h.events()) {
    EXPECT_EQ(e.name, "streak_milestone_reached");
    // The exact size catches an added property, which the three lookups below would not notice.
    EXPECT_EQ(e.properties.size(), 3u);
    out.push_back({e.properties.at("milestone_id").get<std::string>(),
                   e.properties.at("current_streak").get<std::uint32_t>(),
                   e.properties.at("best_break_streak").get<std::uint32_t>()});
  }
  return out;
}

// In these rows bestStreak is sent when the longest streak grows to 3 or more: 2/2 becomes 3/3 and
// sends it, while 9/10 becomes 10/10, only ties the record and sends nothing. onFire belongs to a
// current streak of exactly 5, record or not, and comes before bestStreak when both apply. A
// skipped break sets the current streak to 0 and leaves the longest alone.
TEST(StatisticsStreaks, OneBreakMovesTheCountersAndSendsItsMilestones) {
  const struct {
    std::uint32_t current, longest;
    BreakOutcome outcome;
    std::uint32_t want_current, want_longest;
    std::vector<Milestone> events;
  } cases[] = {
      {0, 0, BreakOutcome::Completed, 1, 1, {}},
      {1, 2, BreakOutcome::Completed, 2, 2, {}},
      {2, 2, BreakOutcome::Completed, 3, 3, {{"bestStreak", 3, 3}}},
      {4, 4, BreakOutcome::Completed, 5, 5, {{"onFire", 5, 5}, {"bestStreak", 5, 5}}},
      {4, 9, BreakOutcome::Completed, 5, 9, {{"onFire", 5, 9}}},
      {7, 7, BreakOutcome::Completed, 8, 8, {{"bestStreak", 8, 8}}},
      {9, 10, BreakOutcome::Completed, 10, 10, {}},
      {5, 5, BreakOutcome::Skipped, 0, 5, {}},
      {0, 0, BreakOutcome::Skipped, 0, 0, {}},
      // Counts stop at the largest value instead of wrapping to 0.
      {kMax - 1, kMax - 1, BreakOutcome::Completed, kMax, kMax, {{"bestStreak", kMax, kMax}}},
      {kMax, kMax, BreakOutcome::Completed, kMax, kMax, {}},
  };
  for (const auto& c : cases) {
    // A new harness for each row keeps events and files of one case out of the next.
    Harness h(kBreaksNow);
    UserStatistics s;
    s.breaks.current_streak = c.current;
    s.breaks.longest_streak = c.longest;
    auto store = h.store_with(s);
    CaptureSink logs;
    store->record_break(BreakType::Long, c.outcome);
    const UserStatistics after = store->get_statistics();
    const std::string label = std::to_string(c.current) + "/" + std::to_string(c.longest);
    EXPECT_EQ(after.breaks.current_streak, c.want_current) << label;
    EXPECT_EQ(after.breaks.longest_streak, c.want_longest) << label;
    // The seeded history is empty, so exactly one record must exist; a skipped break is recorded
    // too.
    EXPECT_EQ(after.breaks.history, (std::vector<BreakRecord>{{kBreaksNow, BreakType::Long, c.outcome}})) << label;
    EXPECT_EQ(milestones(h), c.events) << label;
    EXPECT_EQ(write_count(logs), 1u) << label;
    // The file must match the state in memory byte for byte, so the save has to come after the
    // counters and history have changed.
    EXPECT_EQ(read_bytes(h.primary()), to_file_text(after)) << label;
  }
}

TEST(StatisticsStreaks, FiveCompletedBreaksOnNewStatistics) {
  Harness h(kBreaksNow);
  auto store = h.load();
  for (int i = 0; i < 5; ++i) {
    // The clock moves before each break, so the first is stamped 30 minutes after the start and
    // the fifth 5 * 1800 = 9000 seconds after it.
    h.clock().advance(std::chrono::minutes(30));
    store->record_break(BreakType::Short, BreakOutcome::Completed);
  }
  // Streaks 1 and 2 set records but stay below 3, so the first event belongs to the third break.
  EXPECT_EQ(milestones(h), (std::vector<Milestone>{{"bestStreak", 3, 3},
                                                   {"bestStreak", 4, 4},
                                                   {"onFire", 5, 5},
                                                   {"bestStreak", 5, 5}}));
  const UserStatistics s = store->get_statistics();
  ASSERT_EQ(s.breaks.history.size(), 5u);
  EXPECT_EQ(s.breaks.history.back().timestamp, kBreaksNow + runtime::from_unix_seconds(5 * 1800));
}

TEST(StatisticsStreaks, RecordingLogsTheVariantNames) {
  Harness h(kBreaksNow);
  auto store = h.store_with({});
  CaptureSink logs;
  store->record_break(BreakType::Short, BreakOutcome::Skipped);
  // The first matching event ends the test; the failure after the loop is reached only when none
  // was logged.
  for (const auto& e : logs.events_for(kTarget)) {
    if (e.message != "Recording break") continue;
    EXPECT_EQ(e.level, Level::Info);
    EXPECT_EQ(e.field("break_type"), nlohmann::ordered_json("Short"));
    EXPECT_EQ(e.field("outcome"), nlohmann::ordered_json("Skipped"));
    return;
  }
  ADD_FAILURE() << "no \"Recording break\" event";
}

// The achievements already seen have to be fixed before the break is added. Fixed afterwards, they
// would include firstBreak and the last check would fail.
TEST(StatisticsStreaks, TheFirstBreakIsMeasuredAgainstTheStateBeforeIt) {
  Harness h(kBreaksNow);
  auto store = h.store_with({});
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  const GamificationState g = store->get_statistics().gamification;
  EXPECT_TRUE(g.initialized);
  EXPECT_EQ(g.earned_achievement_ids, std::vector<std::string>{"firstBreak"});
  EXPECT_TRUE(g.seen_achievement_ids.empty());  // so it is reported as newly unlocked
}

// The records are stamped 01:00 to 04:00. A limit of 2 gives 03:00 then 04:00, oldest first, and a
// limit of 99 gives just the four that exist.
TEST(StatisticsRecentBreaks, TakesTheNewestInHistoryOrder) {
  Harness h(kBreaksNow);
  UserStatistics s;
  for (int i = 0; i < 4; ++i) s.breaks.history.push_back(completed_at(utc(2025, 3, 12, 1 + i)));
  auto store = h.store_with(s);
  EXPECT_TRUE(store->get_recent_breaks(0).empty());
  EXPECT_EQ(store->get_recent_breaks(2),
            (std::vector<BreakRecord>{s.breaks.history[2], s.breaks.history[3]}));
  EXPECT_EQ(store->get_recent_breaks(99), s.breaks.history);
  EXPECT_TRUE(h.store_with({})->get_recent_breaks(5).empty());
}

TEST(StatisticsReset, KeepsTodaysWorkAndTheRunningSessionOnly) {
  Harness h(kBreaksNow);
  UserStatistics s;
  s.breaks = {{completed_at(utc(2025, 3, 11, 9)), skipped_at(utc(2025, 3, 12, 9))}, 0, 6};
  // Spans 3600 seconds but counts 3000, so a kept day recomputed from start and end would not
  // match.
  const WorkSession today_session{utc(2025, 3, 12, 8), utc(2025, 3, 12, 9), 3000};
  s.daily_work = {{"2025-03-11", {WorkSession{utc(2025, 3, 11, 8), utc(2025, 3, 11, 9), 3600}}, 3600},
                  {"2025-03-12", {today_session}, 3000}};
  s.gamification = {true, {"firstBreak", "onFire"}, {"firstBreak"}, 6};
  s.active_session = WorkSession{utc(2025, 3, 12, 9, 30), std::nullopt, 120};
  auto store = h.store_with(s);
  CaptureSink logs;
  EXPECT_TRUE(store->reset_statistics());

  const UserStatistics after = store->get_statistics();
  EXPECT_EQ(after.breaks, BreakStatistics{});
  EXPECT_EQ(after.gamification, GamificationState{});
  EXPECT_EQ(after.daily_work, (std::vector<DailyWorkSummary>{{"2025-03-12", {today_session}, 3000}}));
  EXPECT_EQ(after.active_session, s.active_session);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(after));

  const auto events = logs.events_for(kTarget);
  auto first = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == "Resetting statistics"; });
  ASSERT_NE(first, events.end());
  // The logged figures describe the state before the reset, so they must be read before anything
  // is cleared.
  EXPECT_EQ(first->field("previous_breaks"), nlohmann::ordered_json(2));
  EXPECT_EQ(first->field("previous_days"), nlohmann::ordered_json(2));
  EXPECT_EQ(first->field("previous_streak"), nlohmann::ordered_json(0));
  EXPECT_EQ(first->field("previous_longest_streak"), nlohmann::ordered_json(6));
  EXPECT_EQ(events.back().message, "Statistics reset completed");
}

// The clock never moves, so the session ends at 10:00, an hour after its start, yet files its 600
// counted seconds and not 3600.
TEST(StatisticsReset, WithNothingWorkedTodayTheDailyListEmptiesEvenWithASessionRunning) {
  Harness h(kBreaksNow);
  UserStatistics s;
  s.daily_work = {{"2025-03-11", {WorkSession{utc(2025, 3, 11, 8), utc(2025, 3, 11, 9), 3600}}, 3600}};
  s.active_session = WorkSession{utc(2025, 3, 12, 9), std::nullopt, 600};
  auto store = h.store_with(s);
  EXPECT_TRUE(store->reset_statistics());
  EXPECT_TRUE(store->get_statistics().daily_work.empty());
  // The session goes on and is filed under its day when it ends.
  store->end_work_session();
  const UserStatistics after = store->get_statistics();
  ASSERT_EQ(after.daily_work.size(), 1u);
  EXPECT_EQ(after.daily_work[0].date, "2025-03-12");
  EXPECT_EQ(after.daily_work[0].total_seconds, 600u);
}

// A reset with nothing to clear is not skipped: it still writes once.
TEST(StatisticsReset, EmptyStatisticsAreStillLoggedAndWritten) {
  Harness h(kBreaksNow);
  auto store = h.load();
  CaptureSink logs;
  EXPECT_TRUE(store->reset_statistics());
  EXPECT_TRUE(logs.contains(Level::Info, kTarget, "Resetting statistics"));
  EXPECT_TRUE(logs.contains(Level::Info, kTarget, "Statistics reset completed"));
  EXPECT_EQ(write_count(logs), 1u);
}

}  // namespace
}  // namespace tovrane::statistics
