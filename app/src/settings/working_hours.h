#pragma once
// The user's working hours: the records held in the settings and the two evaluations made on
// them (is "now" inside the hours, and how long a rest-of-day pause lasts).
#include "runtime/clock.h"
#include "settings/settings_enums.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::settings {

// A start and an end time of day, normally "HH:MM". Stored exactly as read; an end before the
// start spans midnight, an end equal to the start covers nothing.
struct TimeRange {
  std::string start;
  std::string end;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct SimpleWorkingHours {
  TimeRange time_range;
  // Order and repeats are kept as given.
  std::vector<DayOfWeek> active_days;
  friend bool operator==(const SimpleWorkingHours&, const SimpleWorkingHours&) = default;
};

struct AdvancedWorkingHours {
  std::optional<TimeRange> monday;
  std::optional<TimeRange> tuesday;
  std::optional<TimeRange> wednesday;
  std::optional<TimeRange> thursday;
  std::optional<TimeRange> friday;
  std::optional<TimeRange> saturday;
  std::optional<TimeRange> sunday;

  const std::optional<TimeRange>& day(DayOfWeek d) const;
  std::optional<TimeRange>& day(DayOfWeek d);
  friend bool operator==(const AdvancedWorkingHours&, const AdvancedWorkingHours&) = default;
};

struct WorkingHoursConfig {
  bool enabled = false;
  WorkingHoursMode mode = WorkingHoursMode::Simple;
  SimpleWorkingHours simple;
  AdvancedWorkingHours advanced;
  friend bool operator==(const WorkingHoursConfig&, const WorkingHoursConfig&) = default;
};

// Off, simple mode, 09:00-18:00 Monday to Friday in both schedules; built fresh at each call.
WorkingHoursConfig default_working_hours();
// An independent deep copy.
WorkingHoursConfig clone_working_hours_config(const WorkingHoursConfig& config);

// Reading one bound of a time range. The rules are those of the settings validation: exactly
// one ":", each side an unsigned decimal number (an optional leading "+", digits only, no
// overflow), hours 0-23 and minutes 0-59. Leading zeros are neither required nor counted.
enum class TimeOfDayStatus { Ok, BadFormat, BadHours, BadMinutes, OutOfRange };
struct ParsedTimeOfDay {
  TimeOfDayStatus status = TimeOfDayStatus::BadFormat;
  int hour = 0;
  int minute = 0;
  int minutes_of_day() const { return hour * 60 + minute; }
};
ParsedTimeOfDay parse_time_of_day(std::string_view text);

// Whether the minute of `now` lies in the range. Bounds that both read as times of day are
// compared as times (so "9:00"-"18:00" is a day range, not an overnight one); otherwise the
// texts are compared byte by byte with the zero-padded "HH:MM" text of now.
bool time_range_contains(const TimeRange& range, int hour, int minute);
// Whether the range runs past midnight (its end comes before its start).
bool time_range_is_overnight(const TimeRange& range);

// True when `now` (a local date and time) lies inside the working hours; always true when
// they are switched off. Only the current weekday's entry is consulted.
bool working_hours_contains(const WorkingHoursConfig& config, const runtime::LocalDateTime& now);
bool working_hours_contains_now(const WorkingHoursConfig& config, const runtime::WallClock& clock,
                                const runtime::LocalCalendar& calendar);
// Same, on the system clock and the process's time zone.
bool working_hours_contains_now(const WorkingHoursConfig& config);

struct PauseDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const PauseDuration&, const PauseDuration&) = default;
};

// How long the tray's "rest of day" pause lasts from `now`: until the end of the working
// range that is running, else until the next local midnight. Never negative.
PauseDuration rest_of_day_pause_duration(const WorkingHoursConfig& config, runtime::UnixNanos now,
                                         const runtime::LocalCalendar& calendar);

}  // namespace tovrane::settings
