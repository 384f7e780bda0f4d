#pragma once
// Local days and worked time per day. Sessions are filed whole under the local date on which
// they started; here their counted seconds are spread over the local dates they really cover
// (a day of 23 or 25 hours counts as such), summed per day, and turned into today's figures.
// Everything is a computation over a UserStatistics and an instant; no lock, no file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "statistics/statistics_records.h"

namespace tovrane::statistics {

using runtime::LocalCalendar;
using runtime::LocalDate;

// Worked seconds per local date. Which dates are present matters too: a date present with 0
// seconds is an active date for the achievements, an absent one is not.
using DailyTotals = std::map<LocalDate, std::uint64_t>;

// One local date's part of a session inside the split.
struct DaySegment {
  LocalDate date;
  Instant start = 0;
  Instant end = 0;
  std::uint64_t elapsed_ms = 0;  // at least 1
  std::uint64_t share = 0;       // whole seconds given to this date
  std::uint64_t remainder = 0;   // what the floor division left, for the leftover seconds
};

// The part of one session that falls on one local date.
struct SessionPiece {
  LocalDate date;
  WorkSession session;
  friend bool operator==(const SessionPiece&, const SessionPiece&) = default;
};

// Adds without wrapping: stops at the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The instant at which a local date begins: local midnight (the earlier one when it occurs
// twice); when midnight is skipped by a clock change, the first instant of that date.
Instant start_of_local_day(const LocalCalendar& calendar, const LocalDate& date);

// The segments of the local dates from `start`'s through `end`'s, each at least 1 ms long,
// with the floor share of `duration_seconds` in proportion to its milliseconds and the
// remainder of that division.
std::vector<DaySegment> allocate_segment_seconds(const LocalCalendar& calendar, Instant start,
                                                 Instant end, std::uint64_t duration_seconds);

// The session's counted seconds spread over the local dates it covers, in ascending date
// order, at most one piece per date; the session ends at its endTime, or at `now` while open.
std::vector<SessionPiece> split_session_by_local_day(const LocalCalendar& calendar,
                                                     const WorkSession& session, Instant now);

// Adds the session's pieces to the totals; with no seconds or no pieces, the fallback date
// (if any) is made present with 0.
void add_session_to_daily_totals(DailyTotals& totals, const LocalCalendar& calendar,
                                 const WorkSession& session,
                                 const std::optional<LocalDate>& fallback_date, Instant now);

// Worked seconds per local date over every stored session and the running one.
DailyTotals daily_work_totals(const UserStatistics& stats, const LocalCalendar& calendar,
                              Instant now);

// The summary of one date built from the stored summaries (the running session not included).
DailyWorkSummary work_summary_for_date(const std::vector<DailyWorkSummary>& summaries,
                                       const LocalCalendar& calendar, const LocalDate& date);

// Today's worked seconds measured against the daily work limit.
struct DailyWorkProgress {
  std::uint64_t worked_seconds = 0;
  std::optional<std::uint64_t> limit_seconds;
  std::optional<std::uint64_t> remaining_seconds;
  std::optional<double> progress_percentage;
  bool limit_enabled = false;
  float limit_hours = 0.0f;
  friend bool operator==(const DailyWorkProgress&, const DailyWorkProgress&) = default;
};

DailyWorkProgress make_daily_work_progress(std::uint64_t worked_seconds, bool limit_enabled,
                                           float limit_hours);
// Compact JSON; every key present, absent values as null.
std::string to_result_text(const DailyWorkProgress& progress);

}  // namespace tovrane::statistics

namespace tovrane::json {

template <>
struct Codec<statistics::DailyWorkProgress> : RecordCodec<statistics::DailyWorkProgress> {
  static Record<statistics::DailyWorkProgress> describe() {
    using R = statistics::DailyWorkProgress;
    return Record<R>("DailyWorkProgress")
        .field("workedSeconds", &R::worked_seconds)
        .field("limitSeconds", &R::limit_seconds)
        .field("remainingSeconds", &R::remaining_seconds)
        .field("progressPercentage", &R::progress_percentage)
        .field("limitEnabled", &R::limit_enabled)
        .field("limitHours", &R::limit_hours);
  }
};

}  // namespace tovrane::json
