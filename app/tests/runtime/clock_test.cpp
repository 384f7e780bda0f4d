/*
 * Checks conversions between instants and local dates and times, first with plain calendar
 * arithmetic and fixed offsets, then with a fake zone and with named zones that have daylight
 * saving. Expected instants are built with the C library's UTC functions. Two rules run through
 * the zone cases: a local time that never occurs resolves to nothing, and one that occurs twice
 * resolves to its earlier instant. One test changes the process's TZ variable and must put it
 * back, because that setting is shared by the whole process.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/testing_clocks.h"
#include "named_zone_calendar.h"

namespace tovrane::runtime {
namespace {

// Expected instants come from the C library's own UTC arithmetic, not from the code under test.
UnixNanos utc(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says; mktime would make the expected values depend
  // on the machine's zone.
  return from_unix_seconds(static_cast<std::int64_t>(timegm(&tm)));
}

// --- civil dates ---------------------------------------------------------------------------

TEST(CivilDates, AgreeWithTheCLibraryForEveryDayFrom1900To2100) {
  // Day numbers count from 1970-01-01, so the range begins with negative numbers. It also covers
  // 1900 and 2100, which are not leap years, and 2000, which is.
  const std::int64_t first = days_from_civil({1900, 1, 1});
  const std::int64_t last = days_from_civil({2100, 12, 31});
  for (std::int64_t day = first; day <= last; ++day) {
    const time_t t = static_cast<time_t>(day * 86400);
    struct tm tm {};
    gmtime_r(&t, &tm);
    const LocalDate date = civil_from_days(day);
    // ASSERT stops at the first wrong day; EXPECT could print a failure for each of some 73,000
    // days.
    ASSERT_EQ(date, (LocalDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday})) << day;
    ASSERT_EQ(days_from_civil(date), day);
    // The C library numbers Sunday as 0, this code numbers Monday as 0. Adding 6 modulo 7
    // converts: Sunday 0 becomes 6 and Monday 1 becomes 0.
    ASSERT_EQ(weekday_of(date), (tm.tm_wday + 6) % 7) << format_date(date);
  }
}

TEST(CivilDates, WeekdayStartsOnMonday) {
  struct Case {
    LocalDate date;
    int weekday;
  };
  // The dates before 1970 have negative day numbers, where a plain remainder would come out
  // negative and give a wrong weekday.
  const Case cases[] = {
      {{2025, 1, 6}, 0},  {{2025, 1, 12}, 6}, {{1970, 1, 1}, 3},  {{1969, 12, 31}, 2},
      {{2000, 2, 29}, 1}, {{2024, 2, 29}, 3}, {{1600, 1, 1}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(weekday_of(c.date), c.weekday) << format_date(c.date);
}

TEST(CivilDates, ParseAcceptsOnlyRealDatesInTheExactForm) {
  struct Case {
    const char* text;
    std::optional<LocalDate> expected;
  };
  // The refused texts each break one rule: a day or month that does not exist, a missing digit,
  // extra characters at either end, or another separator. "+025-03-09" has the right length, but
  // holds a sign where a digit belongs.
  const Case cases[] = {
      {"2025-03-09", LocalDate{2025, 3, 9}},
      {"2024-02-29", LocalDate{2024, 2, 29}},
      {"2025-02-29", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-3-09", std::nullopt},
      {" 2025-03-09", std::nullopt},
      {"2025-03-09T", std::nullopt},
      {"2025/03/09", std::nullopt},
      {"+025-03-09", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date(c.text), c.expected) << c.text;
  // Years are padded to four digits, which keeps the output in the fixed form that parse_date
  // takes.
  EXPECT_EQ(format_date({987, 1, 2}), "0987-01-02");
  EXPECT_EQ(add_days({2024, 2, 28}, 1), (LocalDate{2024, 2, 29}));
  EXPECT_EQ(add_days({2025, 1, 1}, -1), (LocalDate{2024, 12, 31}));
}

// --- fixed offsets -------------------------------------------------------------------------

TEST(LocalCalendar, FixedOffsetsEitherSideOfUtc) {
  struct Case {
    int offset;
    UnixNanos instant;
    const char* date;
    const char* hh_mm;
    int weekday;
  };
  // The second and third rows cross midnight. At +5:30, 20:00 UTC on Monday becomes 25:30, so
  // 01:30 on Tuesday; at -9:30, 05:00 UTC on Monday falls back to 19:30 on Sunday.
  const Case cases[] = {
      {0, utc(2025, 1, 6, 9, 0), "2025-01-06", "09:00", 0},
      {5 * 3600 + 1800, utc(2025, 1, 6, 20, 0), "2025-01-07", "01:30", 1},
      {-(9 * 3600 + 1800), utc(2025, 1, 6, 5, 0), "2025-01-05", "19:30", 6},
      {0, -1, "1969-12-31", "23:59", 2},
  };
  for (const Case& c : cases) {
    FixedOffsetCalendar cal(c.offset);
    EXPECT_EQ(cal.date_text_at(c.instant), c.date);
    EXPECT_EQ(cal.hh_mm_at(c.instant), c.hh_mm);
    EXPECT_EQ(cal.weekday_at(c.instant), c.weekday);
    EXPECT_EQ(cal.local_at(c.instant).utc_offset_seconds, c.offset);
  }
  // One nanosecond before the epoch has to round down to the previous second. Rounding towards
  // zero would give 00:00:00 on 1 January 1970.
  const LocalDateTime before_epoch = FixedOffsetCalendar(0).local_at(-1);
  EXPECT_EQ(before_epoch.second, 59);
  EXPECT_EQ(before_epoch.nanosecond, 999'999'999);
}

TEST(LocalCalendar, ResolveRejectsImpossibleDatesAndTimes) {
  FixedOffsetCalendar cal(3600);
  // 10:15 at one hour ahead of UTC is 09:15 UTC.
  EXPECT_EQ(cal.resolve({2025, 1, 6}, 10, 15), utc(2025, 1, 6, 9, 15));
  // Fields out of range give an empty result and do not roll over: 30 February must not turn into
  // 2 March, nor hour 24 into the next day.
  EXPECT_FALSE(cal.resolve({2025, 2, 30}, 10, 0));
  EXPECT_FALSE(cal.resolve({2025, 1, 6}, 24, 0));
  EXPECT_FALSE(cal.resolve({2025, 1, 6}, 10, 60));
  EXPECT_FALSE(cal.resolve({2025, 1, 6}, -1, 0));
}

// A day whose midnight never happens: the clock goes from 23:59:59 straight to 01:00.
TEST(LocalCalendar, DayWhoseMidnightIsSkippedStartsAtTheTransition) {
  testing::FakeLocalCalendar cal(-4 * 3600);
  // 04:00 UTC is midnight at -4 hours. The offset becomes -3 hours at that same instant, so the
  // clock reads 01:00 and the times from 00:00 to 00:59 do not exist.
  const UnixNanos jump = utc(2024, 9, 8, 4, 0);
  cal.add_transition(jump, -3 * 3600);
  EXPECT_EQ(cal.local_at(jump - kNanosPerSecond).date, (LocalDate{2024, 9, 7}));
  EXPECT_EQ(cal.hh_mm_at(jump), "01:00");
  EXPECT_FALSE(cal.resolve({2024, 9, 8}, 0, 0));
  EXPECT_FALSE(cal.resolve({2024, 9, 8}, 0, 30));
  EXPECT_EQ(cal.resolve({2024, 9, 8}, 1, 0), jump);
  // Midnight cannot be resolved on this day, so the day starts at the first instant that belongs
  // to it.
  EXPECT_EQ(cal.start_of_day({2024, 9, 8}), jump);
  // The next midnight exists and already uses the new offset, which puts it at 03:00 UTC.
  EXPECT_EQ(cal.start_of_day({2024, 9, 9}), utc(2024, 9, 9, 3, 0));
}

// --- real zones with daylight saving -------------------------------------------------------

struct ResolveCase {
  const char* zone;
  LocalDate date;
  int hour;
  int minute;
  std::optional<UnixNanos> expected;
  const char* why;
};

class ZoneResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ZoneResolve, LocalTimeToInstant) {
  const ResolveCase& c = GetParam();
  test_support::NamedZoneCalendar cal(c.zone);
  EXPECT_EQ(cal.resolve(c.date, c.hour, c.minute), c.expected) << c.why;
  // Converting back checks the other direction. Both instants of a repeated hour read the same
  // here, so only the comparison above proves that the earlier one was chosen.
  if (c.expected) {
    const LocalDateTime back = cal.local_at(*c.expected);
    EXPECT_EQ(back.date, c.date);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
  }
}

// On 2 November 2025 New York shows 01:30 twice, at 05:30 UTC with -4 hours and at 06:30 UTC with
// -5 hours; the first is expected. On 9 March, 01:59 is 06:59 UTC and 03:00 is 07:00 UTC, one
// minute later, so nothing in between can resolve.
INSTANTIATE_TEST_SUITE_P(
    DaylightSaving, ZoneResolve,
    ::testing::Values(
        ResolveCase{"America/New_York", {2025, 1, 15}, 9, 0, utc(2025, 1, 15, 14, 0), "winter"},
        ResolveCase{"America/New_York", {2025, 7, 1}, 9, 0, utc(2025, 7, 1, 13, 0), "summer"},
        ResolveCase{"America/New_York", {2025, 3, 9}, 1, 59, utc(2025, 3, 9, 6, 59),
                    "just before the skipped hour"},
        ResolveCase{"America/New_York", {2025, 3, 9}, 2, 0, std::nullopt, "skipped hour starts"},
        ResolveCase{"America/New_York", {2025, 3, 9}, 2, 30, std::nullopt, "inside skipped hour"},
        ResolveCase{"America/New_York", {2025, 3, 9}, 3, 0, utc(2025, 3, 9, 7, 0),
                    "just after the skipped hour"},
        ResolveCase{"America/New_York", {2025, 11, 2}, 0, 59, utc(2025, 11, 2, 4, 59),
                    "before the repeated hour"},
        ResolveCase{"America/New_York", {2025, 11, 2}, 1, 0, utc(2025, 11, 2, 5, 0),
                    "repeated hour starts: earlier instant"},
        ResolveCase{"America/New_York", {2025, 11, 2}, 1, 30, utc(2025, 11, 2, 5, 30),
                    "inside repeated hour: earlier instant"},
        ResolveCase{"America/New_York", {2025, 11, 2}, 2, 0, utc(2025, 11, 2, 7, 0),
                    "after the repeated hour"},
        ResolveCase{"Europe/Madrid", {2025, 3, 30}, 1, 59, utc(2025, 3, 30, 0, 59),
                    "just before the skipped hour"},
        ResolveCase{"Europe/Madrid", {2025, 3, 30}, 2, 30, std::nullopt, "inside skipped hour"},
        ResolveCase{"Europe/Madrid", {2025, 3, 30}, 3, 0, utc(2025, 3, 30, 1, 0),
                    "just after the skipped hour"},
        ResolveCase{"Europe/Madrid", {2025, 10, 26}, 2, 30, utc(2025, 10, 26, 0, 30),
                    "inside repeated hour: earlier instant"},
        ResolveCase{"Europe/Madrid", {2025, 10, 26}, 3, 0, utc(2025, 10, 26, 2, 0),
                    "after the repeated hour"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SystemLocalCalendar, OffsetChangesExactlyAtTheTransition) {
  test_support::NamedZoneCalendar ny("America/New_York");
  const UnixNanos spring = utc(2025, 3, 9, 7, 0);
  // The new offset applies from the transition instant itself; one nanosecond earlier the old one
  // still holds.
  EXPECT_EQ(ny.utc_offset_seconds(spring - 1), -5 * 3600);
  EXPECT_EQ(ny.utc_offset_seconds(spring), -4 * 3600);
  // The repeated hour reads the same on the wall clock but with different offsets.
  const LocalDateTime first = ny.local_at(utc(2025, 11, 2, 5, 30));
  const LocalDateTime second = ny.local_at(utc(2025, 11, 2, 6, 30));
  EXPECT_EQ(first.hour, second.hour);
  EXPECT_EQ(first.minute, second.minute);
  EXPECT_EQ(first.utc_offset_seconds, -4 * 3600);
  EXPECT_EQ(second.utc_offset_seconds, -5 * 3600);
  EXPECT_EQ(second.weekday, 6);
}

TEST(SystemLocalCalendar, RejectsUnknownOrPathLikeZoneNames) {
  // Each name must throw. The C library tends to treat an unknown zone as UTC, which would
  // otherwise pass as a valid calendar with wrong times.
  for (const char* name : {"", "Nowhere/Atlantis", "../../../etc/passwd", "America/../UTC",
                           "/usr/share/zoneinfo/UTC", "America/New_York/", "UTC;rm"}) {
    EXPECT_THROW(test_support::NamedZoneCalendar{name}, std::invalid_argument) << name;
  }
  EXPECT_NO_THROW(test_support::NamedZoneCalendar{"UTC"});
}

// A named calendar borrows the C library's zone only for the length of one query: the
// process's own zone (and TZ) are as they were afterwards, even with other threads querying.
TEST(SystemLocalCalendar, NamedZonesDoNotDisturbTheProcessZone) {
  const char* old = std::getenv("TZ");
  // The text is copied before setenv, which can make the pointer from getenv invalid. The optional
  // keeps an unset variable apart from an empty one.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // Tokyo is 9 hours ahead, unlike either named zone in July, so a query that ran under another
  // calendar's zone gives a visibly wrong offset.
  setenv("TZ", "Asia/Tokyo", 1);
  SystemLocalCalendar process_zone;
  test_support::NamedZoneCalendar ny("America/New_York");
  test_support::NamedZoneCalendar madrid("Europe/Madrid");
  const UnixNanos summer = utc(2025, 7, 1, 12, 0);

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  auto hammer = [&](const LocalCalendar& cal, int expected) {
    for (int i = 0; i < 300; ++i) {
      if (cal.utc_offset_seconds(summer) != expected) ++wrong;
    }
  };
  // std::thread copies its arguments, so std::cref makes all 300 queries go to the one shared
  // calendar, which outlives the join below.
  threads.emplace_back(hammer, std::cref(ny), -4 * 3600);
  threads.emplace_back(hammer, std::cref(madrid), 2 * 3600);
  threads.emplace_back(hammer, std::cref(process_zone), 9 * 3600);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_STREQ(std::getenv("TZ"), "Asia/Tokyo");

  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Changing the variable alone does not refresh the zone data held by the C library; tzset makes
  // it read TZ again.
  tzset();
}

// --- fakes ---------------------------------------------------------------------------------

TEST(TestingClocks, MoveOnlyWhenTold) {
  testing::FakeWallClock wall;
  testing::FakeMonotonicClock mono;
  const UnixNanos w0 = wall.now();
  const auto m0 = mono.now();
  wall.advance(std::chrono::minutes(90));
  mono.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(wall.now() - w0, 90LL * 60 * kNanosPerSecond);
  EXPECT_EQ(mono.now() - m0, std::chrono::milliseconds(1500));
  // The fake clock's default start falls on a Monday in UTC, which weekday 0 pins down.
  EXPECT_EQ(FixedOffsetCalendar(0).local_at(testing::FakeWallClock::kDefaultStart).weekday, 0);
}

}  // namespace
}  // namespace tovrane::runtime
