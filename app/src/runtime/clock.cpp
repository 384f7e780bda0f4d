/*
 * Turns instants into local dates and times, and local readings back into instants. Both
 * directions go through a count of days since 1970-01-01, which the civil-date functions convert
 * to and from year, month and day. The calendar methods rest on one query, the UTC offset in force
 * at an instant, which the system calendar answers under a process-wide mutex. Going back to an
 * instant is the harder direction, because a local reading can occur twice or not at all when the
 * offset changes.
 */
#include "runtime/clock.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "runtime/local_zone.h"

namespace tovrane::runtime {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds down where C++ division rounds toward zero, so times before 1970 land in the right day:
// -1 / 86400 is 0, but the second before the epoch belongs to day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

UnixNanos SystemWallClock::now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::shared_ptr<const WallClock>& system_wall_clock() {
  static const std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>();
  return clock;
}

const std::shared_ptr<const MonotonicClock>& system_monotonic_clock() {
  static const std::shared_ptr<const MonotonicClock> clock =
      std::make_shared<SystemMonotonicClock>();
  return clock;
}

// ---------------------------------------------------------------------------------------------
// Civil dates (days <-> year/month/day in the proleptic Gregorian calendar).

std::int64_t days_from_civil(const LocalDate& date) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;  // March = 0
  // The fraction yields the days before each month counted from March: April (mp 1) gives 155 / 5
  // = 31, May (mp 2) gives 308 / 5 = 61.
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years always have 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 itself, era 4 and doe 135080 add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

LocalDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era: 146096 gives 145999 / 365 = 399, where 400 would be out of range.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula above: day 30 gives 152 / 153 = 0, still March, and day 31 gives 157
  // / 153 = 1, the first of April.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return LocalDate{static_cast<int>(year), month, day};
}

bool is_valid_date(const LocalDate& date) {
  // The month must be checked first, since it indexes the table below.
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int max = date.month == 2 && leap ? 29 : kDays[date.month - 1];
  return date.day <= max;
}

int weekday_of(const LocalDate& date) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const std::int64_t shifted = days_from_civil(date) + 3;
  // A floored remainder stays within 0 to 6 before 1970 too: 1969-12-28 shifts to -1 and gives 6,
  // Sunday.
  return static_cast<int>(shifted - floor_div(shifted, 7) * 7);
}

LocalDate add_days(const LocalDate& date, std::int64_t days) {
  return civil_from_days(days_from_civil(date) + days);
}

std::string format_date(const LocalDate& date) {
  return fmt::format("{:04d}-{:02d}-{:02d}", date.year, date.month, date.day);
}

std::optional<LocalDate> parse_date(const std::string& text) {
  // The exact length keeps every index below in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  LocalDate date{*y, *m, *d};
  if (!is_valid_date(date)) return std::nullopt;
  return date;
}

std::string format_hh_mm(int hour, int minute) { return fmt::format("{:02d}:{:02d}", hour, minute); }

// ---------------------------------------------------------------------------------------------

LocalDateTime LocalCalendar::local_at(UnixNanos instant) const {
  const int offset = utc_offset_seconds(instant);
  const std::int64_t secs = unix_seconds(instant);
  // The shifted seconds are split as if they were UTC. With an offset of 3600, second 84600 (23:30
  // UTC) becomes 88200, which is day 1 at 00:30.
  const std::int64_t local = secs + offset;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t sod = local - days * kSecondsPerDay;
  LocalDateTime out;
  out.date = civil_from_days(days);
  out.hour = static_cast<int>(sod / 3600);
  out.minute = static_cast<int>(sod % 3600 / 60);
  out.second = static_cast<int>(sod % 60);
  out.nanosecond = instant - secs * kNanosPerSecond;
  out.weekday = static_cast<int>(days + 3 - floor_div(days + 3, 7) * 7);
  out.utc_offset_seconds = offset;
  return out;
}

std::string LocalCalendar::hh_mm_at(UnixNanos instant) const {
  const LocalDateTime l = local_at(instant);
  return format_hh_mm(l.hour, l.minute);
}

std::string LocalCalendar::date_text_at(UnixNanos instant) const {
  return format_date(local_at(instant).date);
}

std::optional<UnixNanos> LocalCalendar::resolve(const LocalDate& date, int hour, int minute,
                                                int second) const {
  if (!is_valid_date(date) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  // The wall-clock reading taken as if it were UTC. The true instant is that minus the offset
  // in force at it; the offsets in force a day either side cover both sides of any transition.
  const std::int64_t naive =
      days_from_civil(date) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  const int candidates[] = {
      utc_offset_seconds(from_unix_seconds(naive - kSecondsPerDay)),
      utc_offset_seconds(from_unix_seconds(naive)),
      utc_offset_seconds(from_unix_seconds(naive + kSecondsPerDay)),
  };
  std::optional<std::int64_t> best;
  for (int offset : candidates) {
    const std::int64_t t = naive - offset;
    // A candidate counts only if its offset really applies at the instant it leads to. In an hour
    // skipped by a forward change no candidate passes, so there is no result.
    if (utc_offset_seconds(from_unix_seconds(t)) != offset) continue;
    // In a repeated hour two candidates pass and the earlier instant wins: for a naive 9000,
    // offsets 7200 and 3600 give 1800 and 5400, and 1800 is kept.
    if (!best || t < *best) best = t;
  }
  if (!best) return std::nullopt;
  return from_unix_seconds(*best);
}

std::optional<UnixNanos> LocalCalendar::start_of_day(const LocalDate& date) const {
  if (auto midnight = resolve(date, 0, 0, 0)) return midnight;
  // An invalid date also makes resolve() fail, so it is ruled out before the search.
  if (!is_valid_date(date)) return std::nullopt;
  // Midnight was skipped: the day starts at the transition. Search for the first second whose
  // local date is `date`, within the two days around the naive midnight.
  const std::int64_t naive = days_from_civil(date) * kSecondsPerDay;
  std::int64_t lo = naive - 2 * kSecondsPerDay;  // still the day before
  std::int64_t hi = naive + 2 * kSecondsPerDay;  // already that day or later
  // The search needs an upper end that is not before the date.
  if (date_at(from_unix_seconds(hi)) < date) return std::nullopt;
  // Each step keeps lo before the date and hi on or after it, so hi ends as the first second past
  // the boundary. Four days of seconds take at most 19 steps.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (date_at(from_unix_seconds(mid)) < date) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // If the zone jumped over the whole date, hi lies on a later one and the day has no start.
  if (date_at(from_unix_seconds(hi)) != date) return std::nullopt;
  return from_unix_seconds(hi);
}

// ---------------------------------------------------------------------------------------------

int SystemLocalCalendar::utc_offset_seconds(UnixNanos instant) const {
  // The mutex is not recursive, so a caller already holding it must not ask this calendar for
  // anything that needs an offset.
  std::lock_guard lock(local_zone::tz_mutex());
  return local_zone::utc_offset_seconds(unix_seconds(instant));
}

const std::shared_ptr<const LocalCalendar>& system_local_calendar() {
  static const std::shared_ptr<const LocalCalendar> calendar =
      std::make_shared<SystemLocalCalendar>();
  return calendar;
}

}  // namespace tovrane::runtime

namespace tovrane::local_zone {

// Built on first use, so it is ready even for callers that run during static initialization.
std::mutex& tz_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace tovrane::local_zone
