/*
 * Decides whether a moment lies inside the configured hours and how long a pause for the rest of
 * the day lasts. Both answers rest on one pair of steps: the bounds' texts are read as times of
 * day, then compared half-open, start included and end excluded. When either bound cannot be read,
 * both are compared as text instead. The pause calculation picks a target instant through the
 * local calendar, then returns its distance from now. Nothing here keeps state; the clock and
 * calendar are passed in, except in the overload that takes the system's own.
 */
#include "settings/working_hours.h"

#include <limits>
#include <utility>

namespace tovrane::settings {
namespace {

// Unsigned 32-bit decimal: one optional "+", then at least one digit and nothing else.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone "+" is refused here, having nothing left after the sign.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot wrap however long the text is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The weekday number must follow the numbering of DayOfWeek, since it is cast without a check. The
// result refers into `hours`, not to a copy.
const std::optional<TimeRange>& day_entry(const AdvancedWorkingHours& hours, int weekday) {
  return hours.day(static_cast<DayOfWeek>(weekday));
}

bool contains_day(const std::vector<DayOfWeek>& days, int weekday) {
  for (DayOfWeek d : days) {
    if (static_cast<int>(d) == weekday) return true;
  }
  return false;
}

// Both bounds as minutes of the day, when both read as times of day.
struct RangeMinutes {
  int start;
  int end;
};
std::optional<RangeMinutes> range_minutes(const TimeRange& range) {
  ParsedTimeOfDay start = parse_time_of_day(range.start);
  ParsedTimeOfDay end = parse_time_of_day(range.end);
  // One unreadable bound discards both, so callers never compare a number on one side with text on
  // the other.
  if (start.status != TimeOfDayStatus::Ok || end.status != TimeOfDayStatus::Ok) return std::nullopt;
  return RangeMinutes{start.minutes_of_day(), end.minutes_of_day()};
}

// "now < end of range", by the same comparison rule as time_range_contains.
bool before_end(const TimeRange& range, int hour, int minute) {
  if (auto m = range_minutes(range)) return hour * 60 + minute < m->end;
  return runtime::format_hh_mm(hour, minute) < range.end;
}

runtime::UnixNanos add_seconds_saturating(runtime::UnixNanos instant, std::int64_t seconds) {
  const std::int64_t delta = seconds * runtime::kNanosPerSecond;
  if (delta > 0 && instant > std::numeric_limits<runtime::UnixNanos>::max() - delta) return instant;
  return instant + delta;
}

// The next local midnight after `now`: tomorrow at 00:00, or a plain day later when that
// midnight does not exist in the zone.
runtime::UnixNanos next_midnight(const runtime::LocalDateTime& local, runtime::UnixNanos now,
                                 const runtime::LocalCalendar& calendar) {
  // Going by calendar date rather than adding 24 hours lands on midnight even when a clock change
  // makes the day 23 or 25 hours long.
  const runtime::LocalDate tomorrow = runtime::add_days(local.date, 1);
  if (auto target = calendar.resolve(tomorrow, 0, 0, 0)) return *target;
  return add_seconds_saturating(now, 86'400);
}

std::optional<ParsedTimeOfDay> end_time(const TimeRange& range) {
  ParsedTimeOfDay end = parse_time_of_day(range.end);
  if (end.status != TimeOfDayStatus::Ok) return std::nullopt;
  return end;
}

// The next time the wall clock shows the range's end: today if still ahead, else tomorrow.
runtime::UnixNanos next_end(const TimeRange& range, const runtime::LocalDateTime& local,
                            runtime::UnixNanos now, const runtime::LocalCalendar& calendar) {
  auto end = end_time(range);
  // A range compared as text has no end that can be placed on the clock, so its pause runs to
  // midnight.
  if (!end) return next_midnight(local, now, calendar);
  // For 22:00-06:00 at 02:00, today's 06:00 is ahead and is taken; at 23:00 it has passed, and
  // tomorrow's is used below. An end that the calendar cannot resolve today is passed over the
  // same way.
  if (auto today = calendar.resolve(local.date, end->hour, end->minute, 0); today && *today > now) {
    return *today;
  }
  const runtime::LocalDate tomorrow = runtime::add_days(local.date, 1);
  if (auto next = calendar.resolve(tomorrow, end->hour, end->minute, 0); next && *next > now) {
    return *next;
  }
  return next_midnight(local, now, calendar);
}

// Today at the range's end, when that is still ahead.
runtime::UnixNanos end_today(const TimeRange& range, const runtime::LocalDateTime& local,
                             runtime::UnixNanos now, const runtime::LocalCalendar& calendar) {
  // Serves a range that began yesterday, so tomorrow's end is not tried: that would belong to
  // another run of the range.
  auto end = end_time(range);
  if (!end) return next_midnight(local, now, calendar);
  if (auto today = calendar.resolve(local.date, end->hour, end->minute, 0); today && *today > now) {
    return *today;
  }
  return next_midnight(local, now, calendar);
}

}  // namespace

const std::optional<TimeRange>& AdvancedWorkingHours::day(DayOfWeek d) const {
  switch (d) {
    case DayOfWeek::Monday: return monday;
    case DayOfWeek::Tuesday: return tuesday;
    case DayOfWeek::Wednesday: return wednesday;
    case DayOfWeek::Thursday: return thursday;
    case DayOfWeek::Friday: return friday;
    case DayOfWeek::Saturday: return saturday;
    // Sunday leaves through the final return, which gives every path a result, even a number
    // outside the enum.
    case DayOfWeek::Sunday: break;
  }
  return sunday;
}

std::optional<TimeRange>& AdvancedWorkingHours::day(DayOfWeek d) {
  // Casting const away is sound because this overload runs only on a non-const object; the day
  // mapping stays in one place.
  return const_cast<std::optional<TimeRange>&>(std::as_const(*this).day(d));
}

WorkingHoursConfig default_working_hours() {
  const TimeRange office{"09:00", "18:00"};
  WorkingHoursConfig config;
  config.enabled = false;
  config.mode = WorkingHoursMode::Simple;
  config.simple.time_range = office;
  config.simple.active_days = {DayOfWeek::Monday, DayOfWeek::Tuesday, DayOfWeek::Wednesday,
                               DayOfWeek::Thursday, DayOfWeek::Friday};
  // Saturday and Sunday stay empty, which the evaluations take as days without hours.
  config.advanced.monday = office;
  config.advanced.tuesday = office;
  config.advanced.wednesday = office;
  config.advanced.thursday = office;
  config.advanced.friday = office;
  return config;
}

WorkingHoursConfig clone_working_hours_config(const WorkingHoursConfig& config) {
  // Every member is a value type; the copy owns its own texts and lists.
  return config;
}

// The first failing check sets the status, and hour and minute then stay 0. "25:xx" gives
// BadMinutes rather than OutOfRange, because both sides must be numbers before their ranges are
// tested. "9:05" gives 9 and 5, minute 545 of the day.
ParsedTimeOfDay parse_time_of_day(std::string_view text) {
  ParsedTimeOfDay out;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    out.status = TimeOfDayStatus::BadFormat;
    return out;
  }
  auto hours = parse_u32_decimal(text.substr(0, colon));
  if (!hours) {
    out.status = TimeOfDayStatus::BadHours;
    return out;
  }
  auto minutes = parse_u32_decimal(text.substr(colon + 1));
  if (!minutes) {
    out.status = TimeOfDayStatus::BadMinutes;
    return out;
  }
  if (*hours > 23 || *minutes > 59) {
    out.status = TimeOfDayStatus::OutOfRange;
    return out;
  }
  out.status = TimeOfDayStatus::Ok;
  out.hour = static_cast<int>(*hours);
  out.minute = static_cast<int>(*minutes);
  return out;
}

bool time_range_is_overnight(const TimeRange& range) {
  // 22:00-06:00 compares 360 with 1320 and is overnight; equal bounds are not.
  if (auto m = range_minutes(range)) return m->end < m->start;
  return range.end < range.start;
}

bool time_range_contains(const TimeRange& range, int hour, int minute) {
  if (auto m = range_minutes(range)) {
    const int now = hour * 60 + minute;
    // With 09:00-18:00, 17:59 is inside and 18:00 is outside. Equal bounds take this branch and
    // match no minute.
    if (m->start <= m->end) return m->start <= now && now < m->end;
    // Past midnight the two parts are joined by "or": for 22:00-06:00, both 23:00 and 05:59 are
    // inside.
    return now >= m->start || now < m->end;
  }
  // Bounds that are not times of day keep the plain text order.
  const std::string now = runtime::format_hh_mm(hour, minute);
  if (range.start <= range.end) return range.start <= now && now < range.end;
  return now >= range.start || now < range.end;
}

bool working_hours_contains(const WorkingHoursConfig& config, const runtime::LocalDateTime& now) {
  if (!config.enabled) return true;
  if (config.mode == WorkingHoursMode::Advanced) {
    const auto& range = day_entry(config.advanced, now.weekday);
    // A day without an entry is a day off, even if the previous day's range runs past midnight.
    if (!range) return false;
    return time_range_contains(*range, now.hour, now.minute);
  }
  if (!contains_day(config.simple.active_days, now.weekday)) return false;
  return time_range_contains(config.simple.time_range, now.hour, now.minute);
}

bool working_hours_contains_now(const WorkingHoursConfig& config, const runtime::WallClock& clock,
                                const runtime::LocalCalendar& calendar) {
  // Tested before the clock and calendar are used, so neither is consulted when the hours are off.
  if (!config.enabled) return true;
  return working_hours_contains(config, calendar.local_at(clock.now()));
}

bool working_hours_contains_now(const WorkingHoursConfig& config) {
  return working_hours_contains_now(config, *runtime::system_wall_clock(),
                                    *runtime::system_local_calendar());
}

PauseDuration rest_of_day_pause_duration(const WorkingHoursConfig& config, runtime::UnixNanos now,
                                         const runtime::LocalCalendar& calendar) {
  const runtime::LocalDateTime local = calendar.local_at(now);
  const int w = local.weekday;
  // Weekdays run 0 to 6, so the day before 0 wraps to 6.
  const int yesterday = w == 0 ? 6 : w - 1;
  runtime::UnixNanos target;

  if (!config.enabled) {
    target = next_midnight(local, now, calendar);
  } else if (config.mode == WorkingHoursMode::Advanced) {
    const auto& today_range = day_entry(config.advanced, w);
    const auto& yesterday_range = day_entry(config.advanced, yesterday);
    // Today's range goes first; yesterday's matters only when today's does not cover now. At 10:00
    // in 09:00-18:00 the target is 18:00, a pause of 28800 seconds if no clock change intervenes.
    if (today_range && time_range_contains(*today_range, local.hour, local.minute)) {
      target = next_end(*today_range, local, now, calendar);
    } else if (yesterday_range && time_range_is_overnight(*yesterday_range) &&
               before_end(*yesterday_range, local.hour, local.minute)) {
      target = end_today(*yesterday_range, local, now, calendar);
    } else {
      target = next_midnight(local, now, calendar);
    }
  } else {
    const TimeRange& range = config.simple.time_range;
    const auto& days = config.simple.active_days;
    if (contains_day(days, w) && time_range_contains(range, local.hour, local.minute)) {
      target = next_end(range, local, now, calendar);
    } else if (time_range_is_overnight(range) && contains_day(days, yesterday) &&
               before_end(range, local.hour, local.minute)) {
      target = end_today(range, local, now, calendar);
    } else {
      target = next_midnight(local, now, calendar);
    }
  }

  // Past this check the difference is positive, so the unsigned casts below cannot wrap.
  if (target <= now) return {};
  const std::int64_t diff = target - now;
  // The whole seconds and the remainder are split: 1.5 seconds become 1 and 500000000.
  return PauseDuration{static_cast<std::uint64_t>(diff / runtime::kNanosPerSecond),
                       static_cast<std::uint32_t>(diff % runtime::kNanosPerSecond)};
}

}  // namespace tovrane::settings
