// Local days: where a day begins, splitting sessions over the dates they cover with the
// largest-remainder rule, per-day totals, the summary of one date, today's figures and the
// daily work progress.
#include <gtest/gtest.h>

#include "statistics/support.h"
#include "statistics/statistics_days.h"

namespace tovrane::statistics {
namespace {

using namespace testing;

// Checks the arithmetic that assigns work time to local calendar dates. A session is cut at each
// local midnight, its counted seconds are shared out in proportion to the elapsed time of each
// part, and seconds lost to rounding down go to the parts with the largest remainders. Daily
// totals and the summary of one date are checked on top of that split, then today's figures
// through a store, and last the progress against a work limit. Most cases use a fixed UTC calendar
// so the numbers can be followed by hand; named zones appear where clock changes matter.
const runtime::FixedOffsetCalendar kDaysUtc(0);

// A flat form of SessionPiece for the tables; an empty end means the piece is still running.
struct PieceWant {
  LocalDate date;
  Instant start;
  std::optional<Instant> end;
  std::uint64_t seconds;
};

void expect_pieces(const std::vector<SessionPiece>& got, const std::vector<PieceWant>& want,
                   const std::string& label) {
  // Stops before the loop could index past the shorter list. ASSERT leaves only this helper, so
  // the caller goes on with its next case.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].date, want[i].date) << label << " piece " << i;
    EXPECT_EQ(got[i].session.start_time, want[i].start) << label << " piece " << i;
    EXPECT_EQ(got[i].session.end_time, want[i].end) << label << " piece " << i;
    EXPECT_EQ(got[i].session.duration_seconds, want[i].seconds) << label << " piece " << i;
  }
}

// A day starts at the first instant that carries its date, which need not read 00:00. Where
// midnight is skipped, the day starts at 01:00; where it occurs twice, the earlier one counts.
TEST(StatisticsDays, StartOfLocalDayAcrossClockChanges) {
  const struct {
    std::string zone;
    LocalDate date;
    Instant want;
  } cases[] = {
      {"Europe/Madrid", {2025, 3, 30}, utc(2025, 3, 29, 23)},      // change at 02:00, midnight exists
      {"America/New_York", {2025, 11, 2}, utc(2025, 11, 2, 4)},    // EDT midnight
      {"America/Havana", {2025, 11, 2}, utc(2025, 11, 2, 4)},      // midnight twice: the earlier one
      {"America/Havana", {2025, 3, 9}, utc(2025, 3, 9, 5)},        // midnight skipped: 01:00 CDT
      {"America/Santiago", {2025, 9, 7}, utc(2025, 9, 7, 4)},      // midnight skipped: 01:00 -03
  };
  for (const auto& c : cases) {
    auto cal = zone(c.zone);
    const Instant got = start_of_local_day(*cal, c.date);
    EXPECT_EQ(got, c.want) << c.zone << " " << runtime::format_date(c.date);
    EXPECT_EQ(cal->date_at(got), c.date) << c.zone;
    // One nanosecond earlier must already be a previous date. With a repeated midnight, this check
    // would reject the later of the two.
    EXPECT_LT(cal->date_at(got - 1), c.date) << c.zone;
  }
}

TEST(StatisticsDays, SplitWorkedExamples) {
  {
    // 90 minutes on each date.
    const WorkSession s{utc(2025, 3, 1, 22, 30), utc(2025, 3, 2, 1, 30), 5401};
    expect_pieces(split_session_by_local_day(kDaysUtc, s, 0),
                  {{{2025, 3, 1}, s.start_time, utc(2025, 3, 2), 2701},
                   {{2025, 3, 2}, utc(2025, 3, 2), s.end_time, 2700}},
                  "equal remainders: the earlier date");
  }
  {
    // The parts last 1800, 86400 and 1800 of 90000 seconds, so the exact shares are 200.02,
    // 9600.96 and 200.02. Rounded down they add up to 10000, and the missing second goes to the
    // middle date with its remainder of .96.
    const WorkSession s{utc(2025, 3, 1, 23, 30), utc(2025, 3, 3, 0, 30), 10001};
    expect_pieces(split_session_by_local_day(kDaysUtc, s, 0),
                  {{{2025, 3, 1}, s.start_time, utc(2025, 3, 2), 200},
                   {{2025, 3, 2}, utc(2025, 3, 2), utc(2025, 3, 3), 9601},
                   {{2025, 3, 3}, utc(2025, 3, 3), s.end_time, 200}},
                  "largest remainder wins");
  }
  {
    // With no end of its own, the session is measured up to the given now: two hours elapsed, one
    // on each date, so 3600 counted seconds split evenly. The last piece keeps an empty end.
    const WorkSession s{utc(2025, 3, 1, 23), std::nullopt, 3600};
    expect_pieces(split_session_by_local_day(kDaysUtc, s, utc(2025, 3, 2, 1)),
                  {{{2025, 3, 1}, s.start_time, utc(2025, 3, 2), 1800},
                   {{2025, 3, 2}, utc(2025, 3, 2), std::nullopt, 1800}},
                  "running session ends now");
  }
}

// A session within one date passes through unchanged, even when its seconds exceed the elapsed
// time or its end lies before its start. Across dates, a reversed session gives no pieces. Pieces
// without seconds are dropped: one second over two equal halves goes to the earlier date, and the
// later one disappears. An end exactly at midnight does not open the next date.
TEST(StatisticsDays, SplitEdgeCases) {
  const Instant nine = utc(2025, 3, 1, 9), ten = utc(2025, 3, 1, 10);
  const struct {
    std::string name;
    WorkSession session;
    std::vector<PieceWant> want;
  } cases[] = {
      {"no seconds", {nine, ten, 0}, {}},
      {"pauses on one date", {nine, ten, 1200}, {{{2025, 3, 1}, nine, ten, 1200}}},
      {"more seconds than elapsed", {nine, ten, 5000}, {{{2025, 3, 1}, nine, ten, 5000}}},
      {"end before start, same date", {ten, nine, 60}, {{{2025, 3, 1}, ten, nine, 60}}},
      {"end before start, other date", {utc(2025, 3, 2, 1), ten, 60}, {}},
      {"ends exactly at midnight", {utc(2025, 3, 1, 23), utc(2025, 3, 2), 3600},
       {{{2025, 3, 1}, utc(2025, 3, 1, 23), utc(2025, 3, 2), 3600}}},
      {"one second over two dates", {utc(2025, 3, 1, 23), utc(2025, 3, 2, 1), 1},
       {{{2025, 3, 1}, utc(2025, 3, 1, 23), utc(2025, 3, 2), 1}}},
  };
  for (const auto& c : cases) {
    expect_pieces(split_session_by_local_day(kDaysUtc, c.session, 0), c.want, c.name);
  }
}

// Each case runs from noon to noon two dates later, with the clock change on the middle date. That
// date lasts 23 or 25 hours, so it must receive 82800 or 90000 seconds and not 86400.
TEST(StatisticsDays, WholeDaysCountWithTheirRealLengthAcrossDaylightSaving) {
  for (const std::string name : {"Europe/Madrid", "America/New_York"}) {
    auto cal = zone(name);
    const struct {
      LocalDate first;
      std::uint64_t middle_hours;
    } cases[] = {
        {name == "Europe/Madrid" ? LocalDate{2025, 3, 29} : LocalDate{2025, 3, 8}, 23},
        {name == "Europe/Madrid" ? LocalDate{2025, 10, 25} : LocalDate{2025, 11, 1}, 25},
    };
    for (const auto& c : cases) {
      const LocalDate mid = runtime::add_days(c.first, 1), last = runtime::add_days(c.first, 2);
      const Instant start = local(*cal, c.first.year, c.first.month, c.first.day, 12);
      const Instant end = local(*cal, last.year, last.month, last.day, 12);
      const std::uint64_t total = (12 + c.middle_hours + 12) * 3600;
      // Verifies the setup before the split: the zone data must really give 47 or 49 elapsed
      // hours. Instants count nanoseconds, hence the factor.
      ASSERT_EQ(end - start, static_cast<Instant>(total) * 1'000'000'000) << name;
      // Counted seconds equal elapsed seconds here, so every share is exact and no rounding hides
      // a wrong day length.
      const WorkSession s{start, end, total};
      expect_pieces(split_session_by_local_day(*cal, s, 0),
                    {{c.first, start, start_of_local_day(*cal, mid), 12 * 3600},
                     {mid, start_of_local_day(*cal, mid), start_of_local_day(*cal, last), c.middle_hours * 3600},
                     {last, start_of_local_day(*cal, last), end, 12 * 3600}},
                    name + " " + runtime::format_date(mid));
    }
  }
}

// Looks at the step before leftover seconds are handed out, using the same session as the
// three-date example. The shares are still rounded down, so the middle one is 9600 here and
// becomes 9601 in the finished split.
TEST(StatisticsDays, SegmentsCarryFloorSharesAndRemainders) {
  const auto segs = allocate_segment_seconds(kDaysUtc, utc(2025, 3, 1, 23, 30), utc(2025, 3, 3, 0, 30), 10001);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].elapsed_ms, 1'800'000u);
  EXPECT_EQ(segs[1].elapsed_ms, 86'400'000u);
  EXPECT_EQ(segs[0].share, 200u);
  EXPECT_EQ(segs[1].share, 9600u);
  EXPECT_GT(segs[1].remainder, segs[0].remainder);
  // Huge counts do not overflow the products.
  const auto big = allocate_segment_seconds(kDaysUtc, utc(2025, 3, 1, 12), utc(2025, 3, 2, 12),
                                            std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].share, std::numeric_limits<std::uint64_t>::max() / 2);
}

// Sessions are counted by their own times, not by the date string they are filed under. A stored
// total is used only for an entry without sessions, and entries with the same date add up: 500 + 1
// = 501.
TEST(StatisticsDays, DailyTotalsCountSessionsOnTheDatesTheyCover) {
  UserStatistics s;
  s.daily_work = {
      // Filed under its start, but the time after midnight belongs to the next date.
      {"2025-03-10", {WorkSession{utc(2025, 3, 10, 23), utc(2025, 3, 11, 1), 7200}}, 7200},
      {"2025-03-09", {}, 500},                                              // no sessions: its total
      {"bad-date", {}, 900},                                                // no sessions, no date: nothing
      {"bad-date", {WorkSession{utc(2025, 3, 8, 9), utc(2025, 3, 8, 10), 60}}, 60},  // sessions still count
      {"2025-03-07", {WorkSession{utc(2025, 3, 7, 9), utc(2025, 3, 7, 9), 0}}, 0},    // present with 0
      {"2025-03-09", {}, 1},
  };
  // Adds its 120 counted seconds, not the three hours elapsed by noon. With the 3600 seconds
  // carried over midnight, that date reaches 3720.
  s.active_session = WorkSession{utc(2025, 3, 11, 9), std::nullopt, 120};
  const DailyTotals totals = daily_work_totals(s, kDaysUtc, utc(2025, 3, 11, 12));
  EXPECT_EQ(totals, (DailyTotals{{{2025, 3, 7}, 0},
                                 {{2025, 3, 8}, 60},
                                 {{2025, 3, 9}, 501},
                                 {{2025, 3, 10}, 3600},
                                 {{2025, 3, 11}, 3720}}));
  // An "active" session that already has an end is not counted.
  s.active_session->end_time = utc(2025, 3, 11, 10);
  EXPECT_EQ(daily_work_totals(s, kDaysUtc, utc(2025, 3, 11, 12)).at({2025, 3, 11}), 3600u);
}

// The first session contributes only its hour after midnight. A session with 0 seconds stays in
// the list, although the split would give no piece for it, and one without an end is kept whole.
// The entry without sessions adds its 40 seconds to the total but nothing to the list.
TEST(StatisticsDays, SummaryOfOneDate) {
  const std::vector<DailyWorkSummary> stored = {
      {"2025-03-10", {WorkSession{utc(2025, 3, 10, 23), utc(2025, 3, 11, 1), 7200},
                      WorkSession{utc(2025, 3, 11, 5), utc(2025, 3, 11, 5), 0},
                      WorkSession{utc(2025, 3, 11, 6), std::nullopt, 90}},
       7290},
      {"2025-03-11", {}, 40},
      {"2025-3-11", {}, 1000},  // does not parse
  };
  const DailyWorkSummary got = work_summary_for_date(stored, kDaysUtc, {2025, 3, 11});
  EXPECT_EQ(got.date, "2025-03-11");
  EXPECT_EQ(got.total_seconds, 3600u + 90 + 40);
  ASSERT_EQ(got.sessions.size(), 3u);
  EXPECT_EQ(got.sessions[0], (WorkSession{utc(2025, 3, 11), utc(2025, 3, 11, 1), 3600}));
  EXPECT_EQ(got.sessions[1], stored[0].sessions[1]);
  EXPECT_EQ(got.sessions[2], stored[0].sessions[2]);
  // A date with no stored work still gives a summary that carries the date and a zero total.
  EXPECT_EQ(work_summary_for_date({}, kDaysUtc, {2025, 3, 11}), (DailyWorkSummary{"2025-03-11", {}, 0}));
}

TEST(StatisticsDays, TodayFiguresFromTheStore) {
  auto ny = zone("America/New_York");
  Harness h(local(*ny, 2025, 3, 9, 8), ny);  // the morning after clocks went forward
  UserStatistics s;
  // Runs from 23:00 to 01:00, before the clock change at 02:00, so both dates hold one real hour
  // and today gets 1800 of the 3600 seconds.
  s.daily_work = {{"2025-03-08", {WorkSession{local(*ny, 2025, 3, 8, 23), local(*ny, 2025, 3, 9, 1), 3600}}, 3600}};
  s.active_session = WorkSession{local(*ny, 2025, 3, 9, 7), std::nullopt, 600};
  auto store = h.store_with(s);
  EXPECT_EQ(store->get_today_work_seconds(), 1800u + 600u);
  const DailyWorkSummary today = store->get_today_work_summary();
  EXPECT_EQ(today.date, "2025-03-09");
  EXPECT_EQ(today.total_seconds, 1800u);  // the running session shows only once filed

  Harness empty(utc(2025, 3, 12, 10));
  auto none = empty.store_with({});
  EXPECT_EQ(none->get_today_work_seconds(), 0u);
  EXPECT_EQ(to_result_text(none->get_today_work_summary()), R"({"date":"2025-03-12","sessions":[],"totalSeconds":0})");
}

// Without a limit, the derived fields are null but the configured hours are still reported. With
// one, the remaining time stops at 0 and the percentage at 100; a limit of zero or less counts as
// fully used.
TEST(StatisticsDays, DailyWorkProgressAgainstTheLimit) {
  const struct {
    std::uint64_t worked;
    bool enabled;
    float hours;
    // Comparing the whole text also fixes key order and number format. 7200 of 21600 gives
    // 33.33333333333333 when the division comes before the multiplication by 100; the other order
    // ends in 36. The hours must print as 0.1, not as the longer digits of a float widened to
    // double.
    std::string json;
  } cases[] = {
      {9000, false, 8.0f,
       R"({"workedSeconds":9000,"limitSeconds":null,"remainingSeconds":null,"progressPercentage":null,"limitEnabled":false,"limitHours":8.0})"},
      {7200, true, 8.0f,
       R"({"workedSeconds":7200,"limitSeconds":28800,"remainingSeconds":21600,"progressPercentage":25.0,"limitEnabled":true,"limitHours":8.0})"},
      {30000, true, 8.0f,
       R"({"workedSeconds":30000,"limitSeconds":28800,"remainingSeconds":0,"progressPercentage":100.0,"limitEnabled":true,"limitHours":8.0})"},
      {1, true, 1.5f,
       R"({"workedSeconds":1,"limitSeconds":5400,"remainingSeconds":5399,"progressPercentage":0.018518518518518517,"limitEnabled":true,"limitHours":1.5})"},
      {7200, true, 6.0f,
       R"({"workedSeconds":7200,"limitSeconds":21600,"remainingSeconds":14400,"progressPercentage":33.33333333333333,"limitEnabled":true,"limitHours":6.0})"},
      {10, true, 0.0f,
       R"({"workedSeconds":10,"limitSeconds":0,"remainingSeconds":0,"progressPercentage":100.0,"limitEnabled":true,"limitHours":0.0})"},
      {0, true, 8.0f,
       R"({"workedSeconds":0,"limitSeconds":28800,"remainingSeconds":28800,"progressPercentage":0.0,"limitEnabled":true,"limitHours":8.0})"},
      {0, true, 0.1f,
       R"({"workedSeconds":0,"limitSeconds":360,"remainingSeconds":360,"progressPercentage":0.0,"limitEnabled":true,"limitHours":0.1})"},
      {5, true, -2.0f,
       R"({"workedSeconds":5,"limitSeconds":0,"remainingSeconds":0,"progressPercentage":100.0,"limitEnabled":true,"limitHours":-2.0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_result_text(make_daily_work_progress(c.worked, c.enabled, c.hours)), c.json);
  }
  // Converting an out-of-range or NaN float to an integer is undefined in C++, so these values
  // need handling before the cast: too large becomes the maximum, NaN becomes 0.
  const DailyWorkProgress p = make_daily_work_progress(1, true, 1e30f);
  EXPECT_EQ(p.limit_seconds, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(make_daily_work_progress(1, true, std::numeric_limits<float>::quiet_NaN()).limit_seconds, 0u);
}

}  // namespace
}  // namespace tovrane::statistics
