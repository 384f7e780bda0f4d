// Working hours: whether now lies inside them, and how long a rest-of-day pause lasts, in
// ordinary, overnight and daylight-saving situations.
#include "runtime/testing_clocks.h"
#include "settings/working_hours.h"
#include "named_zone_calendar.h"

#include <gtest/gtest.h>

namespace tovrane::settings {
namespace {

using runtime::LocalDate;
using runtime::UnixNanos;
constexpr std::int64_t kNs = runtime::kNanosPerSecond;

// 2025-01-06 is a Monday.
constexpr LocalDate kMonday{2025, 1, 6};

// Builds enabled hours with one range shared by the given days, leaving the mode as the defaults
// have it. The bounds are stored unchecked, so a case can pass "8:5" or a text that is no time.
WorkingHoursConfig simple(const char* start, const char* end, std::vector<DayOfWeek> days) {
  WorkingHoursConfig h = default_working_hours();
  h.enabled = true;
  h.simple.time_range = {start, end};
  h.simple.active_days = std::move(days);
  return h;
}

const std::vector<DayOfWeek> kWeekdays{DayOfWeek::Monday, DayOfWeek::Tuesday, DayOfWeek::Wednesday,
                                       DayOfWeek::Thursday, DayOfWeek::Friday};

// One row of the table: the hours and a local moment, given as days after the Monday plus a time
// of day. The name is printed when the row fails.
struct ContainsCase {
  const char* name;
  WorkingHoursConfig hours;
  int day_offset;  // days after Monday 2025-01-06
  int hour;
  int minute;
  bool inside;
};

// The start of a range counts as inside and its end does not. An overnight range is judged on
// today's date alone: both 23:30 and 05:59 on an active Monday are inside, while Tuesday 03:00 is
// not.
TEST(WorkingHoursContains, Table) {
  // The empty range and the missing days would each put any moment outside, so only the off switch
  // can explain the result "inside".
  WorkingHoursConfig off = simple("09:00", "09:00", {});
  off.enabled = false;
  WorkingHoursConfig advanced = default_working_hours();
  advanced.enabled = true;
  advanced.mode = WorkingHoursMode::Advanced;
  // Drops the default ranges, so that Monday, set next, is the only day with hours.
  advanced.advanced = {};
  advanced.advanced.monday = TimeRange{"22:00", "06:00"};
  const WorkingHoursConfig office = simple("09:00", "18:00", kWeekdays);
  const WorkingHoursConfig late = simple("22:00", "06:00", {DayOfWeek::Monday});
  const WorkingHoursConfig one_digit = simple("9:00", "18:00", kWeekdays);
  // Signs and single digits are accepted: these bounds mean 08:05 and 17:30.
  const WorkingHoursConfig loose = simple("8:5", "+17:30", kWeekdays);
  // As texts, "late" sorts after "early", which makes the range overnight. "10:00" sorts before
  // "early", so it falls in the part before the end and counts as inside.
  const WorkingHoursConfig not_times = simple("late", "early", kWeekdays);

  const ContainsCase cases[] = {
      {"off is always inside", off, 5, 3, 0, true},
      {"08:59", office, 0, 8, 59, false},
      {"09:00", office, 0, 9, 0, true},
      {"17:59", office, 0, 17, 59, true},
      {"18:00", office, 0, 18, 0, false},
      {"saturday", office, 5, 10, 0, false},
      {"no active days", simple("09:00", "18:00", {}), 0, 10, 0, false},
      {"empty range", simple("09:00", "09:00", kWeekdays), 0, 9, 0, false},
      {"overnight 23:30", late, 0, 23, 30, true},
      {"overnight 05:59 today's own range", late, 0, 5, 59, true},
      {"overnight 06:00", late, 0, 6, 0, false},
      {"overnight 12:00", late, 0, 12, 0, false},
      {"yesterday's overnight range does not count", late, 1, 3, 0, false},
      {"advanced day without range", advanced, 1, 3, 0, false},
      {"advanced monday 23:00", advanced, 0, 23, 0, true},
      {"repeated active day", simple("09:00", "18:00", {DayOfWeek::Sunday, DayOfWeek::Sunday}), 6, 10, 0, true},
      // One-digit hours are compared as times, not as texts (where "9:00" sorts after "18:00"
      // and the range became an overnight one).
      {"one-digit start, 08:00", one_digit, 0, 8, 0, false},
      {"one-digit start, 09:00", one_digit, 0, 9, 0, true},
      {"one-digit start, 10:00", one_digit, 0, 10, 0, true},
      {"one-digit start, 20:00", one_digit, 0, 20, 0, false},
      {"loose form, 08:05", loose, 0, 8, 5, true},
      {"loose form, 08:04", loose, 0, 8, 4, false},
      {"loose form, 17:30", loose, 0, 17, 30, false},
      // Bounds that are not times keep the plain text comparison ("late" > "early": overnight).
      {"texts, 10:00", not_times, 0, 10, 0, true},
  };
  runtime::FixedOffsetCalendar calendar(3600);
  for (const ContainsCase& c : cases) {
    // Half a minute is added to each time, so 08:59 is really 08:59:30 and still outside: seconds
    // are not rounded up to the next minute.
    const UnixNanos at = *calendar.resolve(runtime::add_days(kMonday, c.day_offset), c.hour, c.minute, 30);
    runtime::testing::FakeWallClock clock(at);
    EXPECT_EQ(working_hours_contains_now(c.hours, clock, calendar), c.inside) << c.name;
  }
}

// The two schedules are set to disagree. Monday 10:00 is inside the simple hours but has no
// advanced range, and Saturday 11:00 is the other way round, so reading the wrong schedule fails
// both checks.
TEST(WorkingHoursContains, AdvancedModeLooksOnlyAtTheAdvancedSchedule) {
  WorkingHoursConfig h = simple("09:00", "18:00", kWeekdays);
  h.mode = WorkingHoursMode::Advanced;
  h.advanced = {};
  h.advanced.saturday = TimeRange{"10:00", "12:00"};
  runtime::FixedOffsetCalendar utc;
  auto at = [&](int day, int hour) {
    return runtime::testing::FakeWallClock(*utc.resolve(runtime::add_days(kMonday, day), hour, 0));
  };
  EXPECT_FALSE(working_hours_contains_now(h, at(0, 10), utc));
  EXPECT_TRUE(working_hours_contains_now(h, at(5, 11), utc));
}

// A local moment and the pause expected from it, split into whole seconds and leftover
// nanoseconds. The leftover defaults to zero, so a row names it only when the pause does not end
// on a full second.
struct PauseCase {
  const char* name;
  WorkingHoursConfig hours;
  LocalDate date;
  int hour, minute, second;
  std::int64_t nanos;
  std::uint64_t seconds;  // expected whole seconds
  std::uint32_t rest_nanos = 0;
};

void run_pause_cases(const runtime::LocalCalendar& calendar, const std::vector<PauseCase>& cases) {
  for (const PauseCase& c : cases) {
    // Nanoseconds are added after resolving, because the calendar takes whole seconds. The local
    // time must exist, since the result is dereferenced unchecked.
    const UnixNanos now = *calendar.resolve(c.date, c.hour, c.minute, c.second) + c.nanos;
    const PauseDuration d = rest_of_day_pause_duration(c.hours, now, calendar);
    EXPECT_EQ(d.seconds, c.seconds) << c.name;
    EXPECT_EQ(d.nanoseconds, c.rest_nanos) << c.name;
  }
}

// Inside working hours the pause lasts until they end; otherwise, or when the end is no valid
// time, until local midnight. From 17:15:30 to 18:00 is 44 minutes 30 seconds. Unlike the check
// for being inside, the pause does count the early part of yesterday's overnight range: Tuesday
// 03:00 lies in Monday's 22:00 to 06:00, so three hours remain.
TEST(RestOfDayPause, OrdinaryDays) {
  WorkingHoursConfig off = simple("09:00", "18:00", kWeekdays);
  off.enabled = false;
  WorkingHoursConfig advanced = default_working_hours();
  advanced.enabled = true;
  advanced.mode = WorkingHoursMode::Advanced;
  advanced.advanced = {};
  advanced.advanced.monday = TimeRange{"22:00", "06:00"};
  WorkingHoursConfig bad_end = simple("09:00", "6pm", kWeekdays);

  // Five hours behind UTC, Monday 20:00 is already Tuesday 01:00 in UTC. The expected four hours
  // therefore hold only if midnight is taken in local time.
  runtime::FixedOffsetCalendar calendar(-5 * 3600);
  run_pause_cases(calendar, {
      {"inside, until today's end", simple("09:00", "18:00", kWeekdays), kMonday, 17, 15, 30, 0, 44 * 60 + 30},
      {"after work, until midnight", simple("09:00", "18:00", kWeekdays), kMonday, 20, 0, 0, 0, 4 * 3600},
      {"before work, until midnight", simple("09:00", "18:00", kWeekdays), kMonday, 7, 0, 0, 0, 17 * 3600},
      {"overnight, until tomorrow's end", simple("22:00", "06:00", kWeekdays), kMonday, 23, 0, 0, 0, 7 * 3600},
      {"early part of yesterday's range", simple("22:00", "06:00", {DayOfWeek::Monday}), runtime::add_days(kMonday, 1), 3, 0,
       0, 0, 3 * 3600},
      {"advanced, yesterday's overnight range", advanced, runtime::add_days(kMonday, 1), 3, 0, 0, 0, 3 * 3600},
      {"advanced, today's range", advanced, kMonday, 23, 0, 0, 0, 7 * 3600},
      {"sunday's range from monday", [] {
         WorkingHoursConfig h = simple("22:00", "06:00", {DayOfWeek::Sunday});
         return h;
       }(), kMonday, 1, 0, 0, 0, 5 * 3600},
      {"switched off", off, kMonday, 12, 0, 0, 0, 12 * 3600},
      {"under a second", off, kMonday, 23, 59, 59, 500'000'000, 0, 500'000'000},
      {"end that is not a time", bad_end, kMonday, 10, 0, 0, 0, 14 * 3600},
      {"one-digit end", simple("9:00", "18:0", kWeekdays), kMonday, 17, 0, 0, 0, 3600},
  });
}

// Pauses are measured in elapsed time, not by subtracting clock readings. On the short day, 01:00
// to 18:00 is 16 hours instead of 17. With an end at 02:30 on the night the clocks go back, the
// first 02:30 is used, three and a half hours after 23:00.
TEST(RestOfDayPause, DaylightSavingZones) {
  test_support::NamedZoneCalendar madrid("Europe/Madrid");
  const WorkingHoursConfig off = [] {
    WorkingHoursConfig h = default_working_hours();
    h.enabled = false;
    return h;
  }();
  // 2025-03-30: clocks go from 02:00 to 03:00; 2025-10-26: from 03:00 back to 02:00.
  run_pause_cases(madrid, {
      {"short night: midnight comes 23 h after 01:00", off, {2025, 3, 30}, 1, 0, 0, 0, 22 * 3600},
      {"long day: 25 h from midnight to midnight", off, {2025, 10, 26}, 0, 0, 0, 0, 25 * 3600},
      {"end at a skipped time falls back to midnight", simple("22:00", "02:30", {DayOfWeek::Saturday}), {2025, 3, 29}, 23, 0, 0, 0,
       3600},
      {"end that occurs twice: the first one", simple("22:00", "02:30", {DayOfWeek::Saturday}), {2025, 10, 25}, 23, 0, 0, 0,
       3 * 3600 + 1800},
      {"inside office hours on the short day", simple("00:00", "18:00", {DayOfWeek::Sunday}), {2025, 3, 30}, 1, 0, 0, 0,
       16 * 3600},
  });

  // Where midnight itself is skipped (clocks go from 24:00 to 01:00), a plain day is used.
  test_support::NamedZoneCalendar santiago("America/Santiago");
  const UnixNanos before = *santiago.resolve({2024, 9, 7}, 12, 0);
  // Makes sure that the zone data in use really skips this midnight; otherwise the next check
  // would not test the fallback.
  ASSERT_FALSE(santiago.resolve({2024, 9, 8}, 0, 0).has_value());
  // With no midnight to aim at, the pause is 24 hours counted from now, so from noon it runs to
  // noon the next day.
  EXPECT_EQ(rest_of_day_pause_duration(off, before, santiago), (PauseDuration{86'400, 0}));
}

// Both parts may carry a plus sign and drop leading zeros. The status tells a text of the wrong
// form, "9", from one with the right form and an impossible value, "24:00".
TEST(TimeOfDay, ParsedLikeTheValidation) {
  EXPECT_EQ(parse_time_of_day("9:05").minutes_of_day(), 9 * 60 + 5);
  EXPECT_EQ(parse_time_of_day("+23:+59").minutes_of_day(), 23 * 60 + 59);
  EXPECT_EQ(parse_time_of_day("24:00").status, TimeOfDayStatus::OutOfRange);
  EXPECT_EQ(parse_time_of_day("9").status, TimeOfDayStatus::BadFormat);
  // 22:00 is minute 1,320 and 6:00 is minute 360, so the range ends on the next day.
  EXPECT_TRUE(time_range_is_overnight({"22:00", "6:00"}));
  EXPECT_FALSE(time_range_is_overnight({"9:00", "18:00"}));
  (void)kNs;
}

}  // namespace
}  // namespace tovrane::settings
