#pragma once
// Clocks as interfaces so every piece of time-dependent logic can be driven by hand in tests.
//
// Instants are nanoseconds since the Unix epoch (UTC) as a signed 64-bit count. The local
// calendar only needs one thing from a time zone, the offset from UTC at an instant; every
// other local-time question (broken-down date and time, weekday, texts, turning a local date
// and time back into an instant) is answered from that, so fake calendars stay trivial.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovrane::runtime {

// Nanoseconds since 1970-01-01T00:00:00Z.
using UnixNanos = std::int64_t;

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Seconds since the epoch, rounded towards negative infinity.
constexpr std::int64_t unix_seconds(UnixNanos instant) {
  return instant >= 0 ? instant / kNanosPerSecond
                      : -((-instant + kNanosPerSecond - 1) / kNanosPerSecond);
}
constexpr UnixNanos from_unix_seconds(std::int64_t seconds) { return seconds * kNanosPerSecond; }

// UTC wall-clock time. Jumps when the user or NTP changes the clock; use MonotonicClock to
// measure elapsed time.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual UnixNanos now() const = 0;
};

// Time that only moves forward, at a steady rate, unaffected by clock changes.
class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  UnixNanos now() const override;
};

class SystemMonotonicClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Process-wide system clocks, for wiring the real program.
const std::shared_ptr<const WallClock>& system_wall_clock();
const std::shared_ptr<const MonotonicClock>& system_monotonic_clock();

// ---------------------------------------------------------------------------------------------
// Civil (proleptic Gregorian) dates, independent of any zone.

struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;
};

// Days since 1970-01-01 for a civil date (negative before it). Out-of-range months and days are
// not normalised; check with is_valid_date first when the date comes from outside.
std::int64_t days_from_civil(const LocalDate& date);
LocalDate civil_from_days(std::int64_t days);
bool is_valid_date(const LocalDate& date);
// Monday = 0 .. Sunday = 6.
int weekday_of(const LocalDate& date);
LocalDate add_days(const LocalDate& date, std::int64_t days);
// "%Y-%m-%d", e.g. "2025-03-09".
std::string format_date(const LocalDate& date);
// Reads exactly "YYYY-MM-DD" naming a real date; anything else is nullopt.
std::optional<LocalDate> parse_date(const std::string& text);

// A local date and time as seen on a wall clock in some zone.
struct LocalDateTime {
  LocalDate date;
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59 (leap seconds are not represented)
  std::int64_t nanosecond = 0;
  int weekday = 3;              // Monday = 0 .. Sunday = 6 (1970-01-01 was a Thursday)
  int utc_offset_seconds = 0;   // local minus UTC at this instant
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// "HH:MM", e.g. "07:05".
std::string format_hh_mm(int hour, int minute);

// ---------------------------------------------------------------------------------------------

class LocalCalendar {
 public:
  virtual ~LocalCalendar() = default;

  // Local time minus UTC, in seconds, at the given instant.
  virtual int utc_offset_seconds(UnixNanos instant) const = 0;

  // The local date and time at an instant.
  LocalDateTime local_at(UnixNanos instant) const;
  LocalDate date_at(UnixNanos instant) const { return local_at(instant).date; }
  // Monday = 0 .. Sunday = 6.
  int weekday_at(UnixNanos instant) const { return local_at(instant).weekday; }
  // "HH:MM" of the local time at an instant.
  std::string hh_mm_at(UnixNanos instant) const;
  // "%Y-%m-%d" of the local date at an instant.
  std::string date_text_at(UnixNanos instant) const;

  // The instant at which the local wall clock shows `date` `hour`:`minute`:`second`.
  // A local time that occurs twice (clocks turned back) resolves to the earlier instant;
  // one that never occurs (clocks turned forward over it) resolves to nullopt, as does an
  // invalid date or time.
  std::optional<UnixNanos> resolve(const LocalDate& date, int hour, int minute,
                                   int second = 0) const;
  // Local midnight at the start of `date`; when midnight itself was skipped, the first
  // instant of that day.
  std::optional<UnixNanos> start_of_day(const LocalDate& date) const;
};

// A fixed offset from UTC with no daylight saving (UTC itself when the offset is 0).
class FixedOffsetCalendar final : public LocalCalendar {
 public:
  explicit FixedOffsetCalendar(int utc_offset_seconds = 0) : offset_(utc_offset_seconds) {}
  int utc_offset_seconds(UnixNanos) const override { return offset_; }

 private:
  int offset_;
};

// The operating system's time-zone rules for the process's own zone (TZ or /etc/localtime).
class SystemLocalCalendar final : public LocalCalendar {
 public:
  int utc_offset_seconds(UnixNanos instant) const override;
};

const std::shared_ptr<const LocalCalendar>& system_local_calendar();

}  // namespace tovrane::runtime
