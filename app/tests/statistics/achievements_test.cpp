// The five achievements, their set-up on first use, the gamification summary with its milestone
// priority, and the acknowledgement.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "statistics/support.h"
#include "statistics/statistics_achievements.h"

namespace tovrane::statistics {
namespace {

using log::testing::CaptureSink;
using namespace testing;
using Ids = std::vector<std::string>;

// Most tests count dates in UTC with "now" at 18:00 on 12 March 2025, so a break at noon today
// already lies in the past.
const runtime::FixedOffsetCalendar kUtc(0);
const LocalDate kToday{2025, 3, 12};
const Instant kNow = utc(2025, 3, 12, 18);

Instant noon(int days_back) {
  // Steps back by calendar date, so month ends need no care from the callers.
  const LocalDate d = runtime::add_days(kToday, -days_back);
  return utc(d.year, d.month, d.day, 12);
}

// `completed` and `skipped` break records on the date `days_back` days before today.
void add_day(UserStatistics& s, int days_back, int completed, int skipped) {
  // Completed breaks start at noon and skipped ones at an offset of 100, so their times stay apart
  // as long as a day gets no more than 100 completed ones.
  for (int i = 0; i < completed; ++i) s.breaks.history.push_back(completed_at(noon(days_back) + i));
  for (int i = 0; i < skipped; ++i) s.breaks.history.push_back(skipped_at(noon(days_back) + 100 + i));
}

Ids unlocked(const UserStatistics& s, Instant now = kNow) { return unlocked_achievement_ids(s, kUtc, now); }

bool has(const Ids& ids, std::string_view id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The return value tells whether the state was changed: true for the set-up itself, false once it
// has been done.
TEST(StatisticsAchievements, EmptyStatisticsEarnNothingAndSetUpOnce) {
  UserStatistics s;
  EXPECT_TRUE(unlocked(s).empty());
  EXPECT_TRUE(ensure_gamification_initialized(s, kUtc, kNow));
  // The fields are, in order: initialized, earned ids, seen ids, acknowledged best streak. Later
  // tests fill the state in the same order.
  EXPECT_EQ(s.gamification, (GamificationState{true, {}, {}, 0}));
  EXPECT_FALSE(ensure_gamification_initialized(s, kUtc, kNow));
}

// Three completed breaks yesterday earn "firstBreak" and "perfectDay", and a longest streak of 6
// earns "onFire". Marking them seen and the streak acknowledged keeps old history from being
// announced as new.
TEST(StatisticsAchievements, SetUpMarksTheExistingHistoryAsSeen) {
  UserStatistics s;
  add_day(s, 1, 3, 0);
  s.breaks.longest_streak = 6;
  // Set-up works the earned list out afresh, so this id disappears, whereas a later sync keeps
  // whatever the list holds.
  s.gamification.earned_achievement_ids = {"stale"};
  ASSERT_TRUE(ensure_gamification_initialized(s, kUtc, kNow));
  EXPECT_EQ(s.gamification.earned_achievement_ids, (Ids{"firstBreak", "onFire", "perfectDay"}));
  EXPECT_EQ(s.gamification.seen_achievement_ids, s.gamification.earned_achievement_ids);
  EXPECT_EQ(s.gamification.acknowledged_best_streak, 6u);
}

TEST(StatisticsAchievements, FirstBreakOnFireMarathonAndPerfectDay) {
  UserStatistics only_skipped;
  add_day(only_skipped, 0, 0, 3);
  EXPECT_FALSE(has(unlocked(only_skipped), kFirstBreak));
  // The three skipped breaks are copied along; one completed break is enough beside them.
  UserStatistics one_completed = only_skipped;
  add_day(one_completed, 0, 1, 0);
  EXPECT_TRUE(has(unlocked(one_completed), kFirstBreak));

  UserStatistics streaks;
  // "onFire" looks at the longest streak and starts at 5; a streak of 4 is not enough even while
  // it is running.
  streaks.breaks.longest_streak = 5;
  EXPECT_EQ(unlocked(streaks), Ids{"onFire"});
  streaks.breaks.longest_streak = 4;
  streaks.breaks.current_streak = 4;
  EXPECT_TRUE(unlocked(streaks).empty());

  // The limit is four hours on one date, 4 * 3600 = 14,400 seconds, and reaching it exactly
  // counts.
  for (std::uint64_t seconds : {14'399u, 14'400u}) {
    UserStatistics s;
    s.daily_work = {{"2025-03-10", {}, seconds}};
    EXPECT_EQ(has(unlocked(s), kMarathon), seconds == 14'400u) << seconds;
  }
  {
    // The running session's seconds count towards its dates.
    UserStatistics s;
    s.daily_work = {{"2025-03-12", {}, 14'000}};
    // 14,000 filed seconds and 400 running ones make exactly 14,400; neither part would reach the
    // limit alone.
    s.active_session = WorkSession{utc(2025, 3, 12, 9), std::nullopt, 400};
    EXPECT_TRUE(has(unlocked(s), kMarathon));
  }
  {
    // Three completed breaks and none skipped make a perfect day, but only once the date is over,
    // since a skip could still follow today.
    UserStatistics yesterday, today;
    add_day(yesterday, 1, 3, 0);
    add_day(today, 0, 3, 0);
    EXPECT_TRUE(has(unlocked(yesterday), kPerfectDay));
    EXPECT_FALSE(has(unlocked(today), kPerfectDay));
    // Once the date changes, today's good day counts.
    EXPECT_TRUE(has(unlocked(today, kNow + runtime::from_unix_seconds(86400)), kPerfectDay));
    // A single skipped break spoils the day, even with three completed.
    UserStatistics mixed;
    add_day(mixed, 2, 3, 1);
    EXPECT_FALSE(has(unlocked(mixed), kPerfectDay));
  }
}

TEST(StatisticsAchievements, WeekWarriorNeedsSevenConsecutiveGoodDays) {
  // Fills `days` dates in a row, the newest `first_back` days ago: week_of(1, 7) covers 7 days
  // back to yesterday. The oldest date comes first, so the history is in order of time. Four
  // completed of five is 80 %, which still counts as good.
  auto week_of = [](int first_back, int days) {
    UserStatistics s;
    for (int b = first_back + days - 1; b >= first_back; --b) add_day(s, b, 4, 1);  // 80 %
    return s;
  };
  EXPECT_TRUE(has(unlocked(week_of(0, 7)), kWeekWarrior));
  EXPECT_FALSE(has(unlocked(week_of(0, 6)), kWeekWarrior));
  {
    // 75 % on the fourth newest date ends the run there.
    UserStatistics s = week_of(0, 3);
    add_day(s, 3, 3, 1);
    // The six older good days are one short of a week of their own, so nine good days around the
    // bad one still earn nothing.
    for (int b = 4; b < 10; ++b) add_day(s, b, 5, 0);
    EXPECT_FALSE(has(unlocked(s), kWeekWarrior));
  }
  {
    // Ending yesterday, today worked with a session open and no break yet: today is passed over.
    UserStatistics s = week_of(1, 7);
    // The same week with today left open: a date still being worked on is not yet held against the
    // run.
    s.active_session = WorkSession{utc(2025, 3, 12, 9), std::nullopt, 60};
    EXPECT_TRUE(has(unlocked(s), kWeekWarrior));
    // Without a session open, worked time filed today ends the run at once.
    s.active_session.reset();
    // The same 60 seconds, now as a finished session: today counts as a worked date without a
    // completed break.
    s.daily_work = {{"2025-03-12", {WorkSession{utc(2025, 3, 12, 9), utc(2025, 3, 12, 10), 60}}, 60}};
    EXPECT_FALSE(has(unlocked(s), kWeekWarrior));
  }
  // Seven good days ending three days ago, nothing since: the run starts at the newest date.
  EXPECT_TRUE(has(unlocked(week_of(3, 7)), kWeekWarrior));
  {
    // A day with neither work nor breaks between good days ends the run on the newer side.
    UserStatistics s = week_of(0, 3);
    // Only the date three days back is left empty. It parts three good days from six, and neither
    // side reaches seven.
    for (int b = 4; b < 10; ++b) add_day(s, b, 5, 0);
    EXPECT_FALSE(has(unlocked(s), kWeekWarrior));
  }
}

TEST(StatisticsAchievements, WeekWarriorCountsLocalDatesAcrossDaylightSaving) {
  auto madrid = zone("Europe/Madrid");
  // Breaks at 01:30 local on seven days around the spring change: in UTC the last one falls on
  // the evening before, so UTC sees two of them on one date and a gap after.
  UserStatistics s;
  // The clocks change on 30 March 2025. Until then 01:30 in Madrid is 00:30 UTC on the same date,
  // but on the 31st it is 23:30 UTC on the 30th. UTC therefore sees only six dates, 25 to 30.
  for (int d = 25; d <= 31; ++d) {
    for (int i = 0; i < 4; ++i) s.breaks.history.push_back(completed_at(local(*madrid, 2025, 3, d, 1, 30) + i));
  }
  const Instant now = local(*madrid, 2025, 3, 31, 23, 50);
  EXPECT_TRUE(has(unlocked_achievement_ids(s, *madrid, now), kWeekWarrior));
  EXPECT_FALSE(has(unlocked_achievement_ids(s, kUtc, now), kWeekWarrior));
}

// Sync adds what the statistics now earn to the ids already stored, and returns whether that added
// anything.
TEST(StatisticsAchievements, SyncMergesWithoutEverDroppingAnId) {
  UserStatistics s;
  s.gamification = {true, {"onFire", "firstBreak"}, {}, 0};
  // The empty statistics earn nothing, so nothing is added and the list even keeps its unsorted
  // order.
  EXPECT_FALSE(sync_earned_achievements(s, kUtc, kNow));
  EXPECT_EQ(s.gamification.earned_achievement_ids, (Ids{"onFire", "firstBreak"}));
  // 20,000 seconds on one date pass the 14,400 for "marathon"; with an id added, the whole list is
  // stored sorted.
  s.daily_work = {{"2025-03-11", {}, 20'000}};
  EXPECT_TRUE(sync_earned_achievements(s, kUtc, kNow));
  EXPECT_EQ(s.gamification.earned_achievement_ids, (Ids{"firstBreak", "marathon", "onFire"}));

  // An earned "weekWarrior" stays after a day that breaks the run.
  UserStatistics w;
  w.gamification = {true, {"weekWarrior"}, {"weekWarrior"}, 0};
  add_day(w, 0, 0, 5);
  EXPECT_FALSE(sync_earned_achievements(w, kUtc, kNow));
  EXPECT_EQ(w.gamification.earned_achievement_ids, Ids{"weekWarrior"});
}

// ---------------------------------------------------------------------------------------------
// Summary

TEST(StatisticsSummary, TheFirstSummaryOfNewStatisticsSetsUpWritesAndReportsZeros) {
  Harness h(kNow);
  auto store = h.store_with({});
  CaptureSink logs;
  const GamificationSummary s = store->compute_gamification_summary();
  EXPECT_EQ(s, GamificationSummary{});
  EXPECT_TRUE(store->get_statistics().gamification.initialized);
  // Only the set-up is worth a write; a summary that changes nothing must leave the file alone.
  EXPECT_EQ(write_count(logs), 1u);
  // The text is compared whole, so the order of the keys and the missing spaces are fixed too, and
  // an absent milestone appears as null instead of being left out.
  const std::string text = to_result_text(s);
  EXPECT_EQ(text,
            R"({"currentBreakStreak":0,"bestBreakStreak":0,"weeklyCompletionRate":0,"weeklyCompletedBreaks":0,)"
            R"("weeklyTotalBreaks":0,"todayCompletedBreaks":0,"todaySkippedBreaks":0,"todayCompletionRate":0,)"
            R"("unlockedAchievementIds":[],"newlyUnlockedAchievementIds":[],"milestoneReached":null})");
  EXPECT_EQ(text.size(), 274u);
  // Nothing changed since: no further write.
  store->compute_gamification_summary();
  EXPECT_EQ(write_count(logs), 1u);
}

TEST(StatisticsSummary, WeekAndTodayCounts) {
  UserStatistics s;
  s.gamification.initialized = true;
  s.gamification.earned_achievement_ids = {"firstBreak", "perfectDay"};
  add_day(s, 0, 1, 1);
  add_day(s, 6, 1, 0);   // six days back: in the week
  add_day(s, 7, 5, 0);   // seven days back: not
  // Recorded at noon tomorrow; counting it would make today's or the week's figures wrong.
  add_day(s, -1, 3, 3);  // after today (clock set back): neither
  const GamificationSummary g = build_gamification_summary(s, kUtc, kNow, false);
  // The week is today and the six dates before it: one completed today and one six days back, out
  // of three breaks in all. 2 / 3 is 66.7 %, and the fraction is cut off, not rounded.
  EXPECT_EQ(g.weekly_completed_breaks, 2u);
  EXPECT_EQ(g.weekly_total_breaks, 3u);
  EXPECT_EQ(g.weekly_completion_rate, 66u);
  EXPECT_EQ(g.today_completed_breaks, 1u);
  EXPECT_EQ(g.today_skipped_breaks, 1u);
  EXPECT_EQ(g.today_completion_rate, 50u);

  UserStatistics one;
  add_day(one, 0, 1, 0);
  EXPECT_EQ(build_gamification_summary(one, kUtc, kNow, false).weekly_completion_rate, 100u);
}

// Taken together the rows fix one order: "weekWarrior", "marathon", "onFire", "firstBreak",
// "bestStreak", "perfectDay". "bestStreak" needs a longest streak above the acknowledged one and
// of at least 3, so 3 over 2 counts while 2 over 0 does not. Ids outside this order are listed as
// new but never become the milestone.
TEST(StatisticsSummary, MilestonePriority) {
  const struct {
    Ids newly;
    std::uint32_t longest, acknowledged;
    std::optional<std::string> want;
  } cases[] = {
      {{"marathon", "onFire"}, 5, 5, "marathon"},
      {{"firstBreak", "perfectDay"}, 0, 0, "firstBreak"},
      {{"perfectDay"}, 4, 3, "bestStreak"},
      {{"perfectDay"}, 2, 0, "perfectDay"},
      {{}, 3, 2, "bestStreak"},
      {{}, 2, 0, std::nullopt},
      {{"marathon", "weekWarrior", "firstBreak"}, 9, 1, "weekWarrior"},
      {{"onFire", "firstBreak"}, 5, 5, "onFire"},
      {{"firstBreak"}, 3, 2, "firstBreak"},
      {{"somethingElse"}, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    UserStatistics s;
    s.breaks.longest_streak = c.longest;
    // With the seen list empty, every earned id is newly unlocked.
    s.gamification = {true, c.newly, {}, c.acknowledged};
    const GamificationSummary g = build_gamification_summary(s, kUtc, kNow, false);
    std::string label;
    for (const auto& id : c.newly) label += id + " ";
    EXPECT_EQ(g.milestone_reached, c.want) << label << c.longest << "/" << c.acknowledged;
    Ids sorted = c.newly;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(g.newly_unlocked_achievement_ids, sorted) << label;
    const std::string text = to_result_text(g);
    const std::string tail = c.want ? "\"milestoneReached\":\"" + *c.want + "\"}" : "\"milestoneReached\":null}";
    // Taking the smaller of the two sizes keeps a text shorter than the expected ending a plain
    // mismatch instead of an exception from substr.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << label;
  }
}

TEST(StatisticsSummary, NewlyUnlockedAreTheEarnedNotYetSeen) {
  Harness h(kNow);
  UserStatistics s;
  // "marathon" would outrank "onFire" but has been seen, so "onFire" is the milestone. It also
  // stays unlocked although no worked time here supports it. The streak of 9 is already
  // acknowledged and adds nothing.
  s.gamification = {true, {"onFire", "firstBreak", "marathon"}, {"marathon"}, 9};
  s.breaks.longest_streak = 9;
  add_day(s, 0, 1, 0);
  auto store = h.store_with(s);
  const GamificationSummary g = store->compute_gamification_summary();
  EXPECT_EQ(g.unlocked_achievement_ids, (Ids{"firstBreak", "marathon", "onFire"}));
  EXPECT_EQ(g.newly_unlocked_achievement_ids, (Ids{"firstBreak", "onFire"}));
  EXPECT_EQ(g.milestone_reached, "onFire");
  EXPECT_EQ(g.best_break_streak, 9u);
}

TEST(StatisticsSummary, ASummaryThatSetsUpReportsNothingNew) {
  Harness h(kNow);
  UserStatistics s;
  // Five completed breaks yesterday with a streak of 5 earn three achievements, yet set-up and
  // summary happen in one call, so all three are seen before the new ones are listed.
  add_day(s, 1, 5, 0);
  s.breaks.current_streak = s.breaks.longest_streak = 5;
  auto store = h.store_with(s);
  const GamificationSummary g = store->compute_gamification_summary();
  EXPECT_EQ(g.unlocked_achievement_ids, (Ids{"firstBreak", "onFire", "perfectDay"}));
  EXPECT_TRUE(g.newly_unlocked_achievement_ids.empty());
  EXPECT_FALSE(g.milestone_reached);
}

// ---------------------------------------------------------------------------------------------
// Acknowledgement

TEST(StatisticsAcknowledge, MarksIdsSeenAndLiftsTheAcknowledgedStreak) {
  // Seen ids are merged, sorted and freed of duplicates. The acknowledged streak follows `best`
  // only if an id or a milestone is named, and it never falls: 9 stays 9 against a best of 7,
  // while a bare "bestStreak" lifts 5 to 12.
  const struct {
    std::string name;
    Ids seen_before;
    std::uint32_t ack_before;
    Ids ids;
    std::optional<std::string> milestone;
    std::uint32_t best;
    Ids seen_after;
    std::uint32_t ack_after;
  } cases[] = {
      {"id without milestone, lower best", {}, 9, {"marathon"}, std::nullopt, 7, {"marathon"}, 9},
      {"nothing named", {"onFire", "a", "onFire"}, 3, {}, std::nullopt, 12, {"a", "onFire"}, 3},
      {"milestone only", {}, 5, {}, "bestStreak", 12, {}, 12},
      {"unknown ids are kept", {"x"}, 0, {"zzz", "firstBreak", "x"}, std::nullopt, 2, {"firstBreak", "x", "zzz"}, 2},
  };
  for (const auto& c : cases) {
    Harness h(kNow);
    UserStatistics s;
    s.gamification = {true, {}, c.seen_before, c.ack_before};
    auto store = h.store_with(s);
    CaptureSink logs;
    EXPECT_TRUE(store->acknowledge_gamification_summary(c.ids, c.milestone, c.best)) << c.name;
    const GamificationState g = store->get_statistics().gamification;
    EXPECT_EQ(g.seen_achievement_ids, c.seen_after) << c.name;
    EXPECT_EQ(g.acknowledged_best_streak, c.ack_after) << c.name;
    EXPECT_EQ(write_count(logs), 1u) << c.name;  // written whether or not anything changed
  }
}

TEST(StatisticsAcknowledge, AcknowledgingASummaryClearsIt) {
  Harness h(kNow);
  auto store = h.store_with({});
  store->compute_gamification_summary();  // set up on empty statistics
  // Five in a row reach "onFire" as well as "firstBreak"; "perfectDay" has to wait because today
  // is not over.
  for (int i = 0; i < 5; ++i) store->record_break(BreakType::Short, BreakOutcome::Completed);
  const GamificationSummary g = store->compute_gamification_summary();
  EXPECT_EQ(g.newly_unlocked_achievement_ids, (Ids{"firstBreak", "onFire"}));
  EXPECT_EQ(g.milestone_reached, "onFire");
  // Handing back the summary's own values is how a caller clears it: the ids become seen and the
  // streak of 5 acknowledged.
  EXPECT_TRUE(store->acknowledge_gamification_summary(g.newly_unlocked_achievement_ids, g.milestone_reached,
                                                      g.best_break_streak));
  const GamificationSummary after = store->compute_gamification_summary();
  EXPECT_TRUE(after.newly_unlocked_achievement_ids.empty());
  EXPECT_FALSE(after.milestone_reached);

  // A longer best streak brings "bestStreak" back.
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  // The sixth break lifts the best streak to 6, above the acknowledged 5, and earns no new id that
  // would outrank it.
  EXPECT_EQ(store->compute_gamification_summary().milestone_reached, "bestStreak");
}

TEST(StatisticsAcknowledge, DoesNotSetUpTheState) {
  Harness h(kNow);
  auto store = h.store_with({});
  EXPECT_TRUE(store->acknowledge_gamification_summary({"firstBreak"}, std::nullopt, 0));
  // Set-up must still happen later, so that it can mark the existing history as seen.
  EXPECT_FALSE(store->get_statistics().gamification.initialized);
}

// However many ids a page sends, the file stays one the next start reads: the most the bounds
// let through loads again, and anything beyond is refused and left out of memory and file alike.
TEST(StatisticsAcknowledge, WhatAPageCanHaveStoredAlwaysLoadsAgain) {
  Harness h(kNow);
  auto store = h.load();
  // The longest ids allowed, of a character JSON writes as six bytes.
  Ids most;
  for (std::size_t i = 0; i < kMaxSeenAchievementIds; ++i) {
    std::string id(kMaxAchievementIdBytes, '\x01');
    // The number overwrites the first bytes, so the ids differ while each keeps its full length of
    // 64 bytes. 256 such ids at six bytes a character come to about 98 KB of JSON.
    id.replace(0, std::to_string(i).size(), std::to_string(i));
    most.push_back(std::move(id));
  }
  ASSERT_TRUE(store->acknowledge_gamification_summary(most, std::nullopt, 0));
  // A quarter of the read limit leaves ample room for the rest of the statistics in the same file.
  EXPECT_LT(fs::file_size(h.primary()), files::kMaxReadBytes / 4);
  EXPECT_EQ(h.load()->get_statistics(), store->get_statistics());
  // Ids already seen are still accepted at the bound.
  EXPECT_TRUE(store->acknowledge_gamification_summary({most[3], most[7]}, "onFire", 5));

  // File and memory are recorded once the list is full, so each refused call can be compared with
  // both.
  const std::string on_disk = read_bytes(h.primary());
  const UserStatistics before = store->get_statistics();
  struct Case {
    const char* what;
    Ids ids;
    std::string error;
  };
  Ids flood;  // 18 MB of new ids
  // Each id is at most 6 + 54 = 60 bytes, within the length limit, so it is the count that gets
  // the flood refused.
  for (int i = 0; i < 300'000; ++i) flood.push_back(std::to_string(i) + std::string(54, 'a'));
  const Case cases[] = {
      {"one more id", {"firstBreak"}, "At most 256 achievements can be marked as seen"},
      {"18 MB of ids", std::move(flood), "At most 256 achievements can be marked as seen"},
      {"an id one byte too long", {most[0], std::string(kMaxAchievementIdBytes + 1, 'x')},
       "Achievement ids must be at most 64 bytes long"},
  };
  for (const Case& c : cases) {
    // The milestone and the streak of 99 must be refused along with the ids; a partial change
    // would show in the comparison below. In the last row the overlong id would also be the 257th,
    // yet the answer is about its length.
    const Status answer = store->acknowledge_gamification_summary(c.ids, "bestStreak", 99);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    EXPECT_EQ(store->get_statistics(), before) << c.what;
    EXPECT_EQ(read_bytes(h.primary()), on_disk) << c.what;
  }
}

// A write that fails is the page's answer, not only a line in the log; the change stays in
// memory for the run.
TEST(StatisticsAcknowledge, AFailedWriteIsAnswered) {
  Harness h(kNow);
  auto store = h.load();
  // Stands in for the system's write and fails as on a full disk.
  files::testing::set_write_function([](int, const void*, std::size_t) -> std::ptrdiff_t {
    errno = ENOSPC;
    return -1;
  });
  const Status acknowledged = store->acknowledge_gamification_summary({"firstBreak"}, std::nullopt, 1);
  const Status reset = store->reset_statistics();
  // The real write is put back before the first ASSERT, because a failing ASSERT leaves the test
  // at once and later tests would inherit the full disk.
  files::testing::set_write_function(nullptr);
  ASSERT_FALSE(acknowledged);
  EXPECT_EQ(acknowledged.error(), std::strerror(ENOSPC));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), std::strerror(ENOSPC));
  // The same call succeeds once writing works again, and a newly loaded store confirms that the id
  // reached the file.
  EXPECT_TRUE(store->acknowledge_gamification_summary({"firstBreak"}, std::nullopt, 1));
  EXPECT_EQ(h.load()->get_statistics().gamification.seen_achievement_ids, Ids{"firstBreak"});
}

}  // namespace
}  // namespace tovrane::statistics
