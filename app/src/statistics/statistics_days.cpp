/*
 * Assigns worked seconds to local calendar dates, cutting sessions that cross midnight. A
 * session's recorded duration, not its span on the clock, is the amount shared out; the span only
 * sets the proportions between dates. Segments are allocated first, then turned into session
 * pieces, and both the daily totals and the summary of a single date are built from those pieces.
 * Progress against a daily limit is computed separately from a given number of seconds.
 */
#include "statistics/statistics_days.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tovrane::statistics {

namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Whole units of `unit` nanoseconds in `later - earlier`, rounded toward zero. The difference
// of two int64 instants can exceed int64, so it is formed in 128 bits.
__int128 whole_units_between(Instant earlier, Instant later, std::int64_t unit) {
  const __int128 diff = static_cast<__int128>(later) - static_cast<__int128>(earlier);
  return diff / unit;  // C++ division truncates toward zero
}

}  // namespace

// Stops at the maximum instead of wrapping to a small number. The test subtracts, because `a + b`
// could already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

Instant start_of_local_day(const LocalCalendar& calendar, const LocalDate& date) {
  if (auto start = calendar.start_of_day(date)) return *start;
  // Only an impossible date gets here; its naive midnight still separates the dates around it.
  const std::int64_t naive = runtime::days_from_civil(date) * 86400;
  // Local midnight in UTC is the naive midnight less the offset: at two hours ahead, 86400 becomes
  // 79200, which is 22:00 UTC on the day before.
  return runtime::from_unix_seconds(naive - calendar.utc_offset_seconds(runtime::from_unix_seconds(naive)));
}

// Shares `duration_seconds` out in proportion to the milliseconds on each date, rounded down. For
// 100 seconds from 23:50 to 00:20 the segments last 600,000 and 1,200,000 ms, the shares are 33
// and 66 and the remainders 600,000 and 1,200,000. The one second left over is for the caller to
// place.
std::vector<DaySegment> allocate_segment_seconds(const LocalCalendar& calendar, Instant start,
                                                 Instant end, std::uint64_t duration_seconds) {
  std::vector<DaySegment> segments;
  const LocalDate start_day = calendar.date_at(start);
  const LocalDate end_day = calendar.date_at(end);
  // The loop below stops only on reaching `end_day`, so an earlier end date must be turned away
  // here.
  if (end_day < start_day) return segments;

  // Each date's segment ends where the next one begins, so every day start is computed once.
  Instant seg_start = start;
  for (LocalDate d = start_day;; d = runtime::add_days(d, 1)) {
    const Instant seg_end =
        d == end_day ? end : start_of_local_day(calendar, runtime::add_days(d, 1));
    const __int128 ms = whole_units_between(seg_start, seg_end, kNanosPerMilli);
    // Drops segments shorter than a millisecond, such as the last one of a session that ends
    // exactly at midnight. Each kept segment has at least 1 ms, so the total below is zero only
    // when none was kept.
    if (ms >= 1) {
      segments.push_back(DaySegment{d, seg_start, seg_end, static_cast<std::uint64_t>(ms), 0, 0});
    }
    if (d == end_day) break;
    seg_start = seg_end;
  }

  unsigned __int128 total = 0;
  for (const DaySegment& s : segments) total += s.elapsed_ms;
  if (total == 0) return segments;
  for (DaySegment& s : segments) {
    // Milliseconds times seconds can exceed 64 bits. The share cannot, as it is at most
    // `duration_seconds`.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(s.elapsed_ms) * static_cast<unsigned __int128>(duration_seconds);
    s.share = static_cast<std::uint64_t>(product / total);
    s.remainder = static_cast<std::uint64_t>(product % total);
  }
  return segments;
}

// The pieces' durations add up to exactly the session's duration whenever any piece is returned.
// An open session is measured up to `now`.
std::vector<SessionPiece> split_session_by_local_day(const LocalCalendar& calendar,
                                                     const WorkSession& session, Instant now) {
  const Instant start = session.start_time;
  const Instant end = session.end_time.value_or(now);
  const __int128 elapsed_signed = whole_units_between(start, end, runtime::kNanosPerSecond);
  const unsigned __int128 elapsed = elapsed_signed > 0 ? static_cast<unsigned __int128>(elapsed_signed) : 0;
  const LocalDate start_day = calendar.date_at(start);
  const LocalDate end_day = calendar.date_at(end);

  if (session.duration_seconds == 0) return {};
  // With a single date and no idle time to account for, the session is kept as it is. This also
  // keeps a session whose end lies before its start on the same date, since its elapsed time
  // counts as 0.
  if (start_day == end_day && session.duration_seconds >= elapsed) {
    return {SessionPiece{start_day, session}};
  }
  if (end <= start) return {};

  std::vector<DaySegment> segments =
      allocate_segment_seconds(calendar, start, end, session.duration_seconds);
  if (segments.empty()) return {};

  // Largest-remainder apportionment: the seconds the floor shares left over go one each to
  // the segments with the largest remainders, the earlier date first on a tie.
  std::uint64_t shared = 0;
  for (const DaySegment& s : segments) shared += s.share;
  // Rounding down loses less than one second per segment, so `leftover` is smaller than the number
  // of segments and one pass places it all. In the 33 and 66 example the second date has the
  // larger remainder and ends with 67.
  std::uint64_t leftover = session.duration_seconds - shared;
  std::vector<std::size_t> order(segments.size());
  std::iota(order.begin(), order.end(), 0);
  // The indices start in date order and the sort is stable, which is what gives a tie to the
  // earlier date.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return segments[a].remainder > segments[b].remainder;
  });
  for (std::size_t i = 0; i < order.size() && leftover > 0; ++i, --leftover) {
    segments[order[i]].share += 1;
  }

  std::vector<SessionPiece> pieces;
  for (const DaySegment& s : segments) {
    // A short duration may not reach every date: one second over three dates leaves a single
    // piece.
    if (s.share == 0) continue;
    WorkSession piece;
    piece.start_time = s.start;
    // Pieces before the last date close at the day boundary. The last takes the session's own end,
    // so a session still open stays open there.
    piece.end_time = s.date == end_day ? session.end_time : std::optional<Instant>(s.end);
    piece.duration_seconds = s.share;
    pieces.push_back(SessionPiece{s.date, std::move(piece)});
  }
  return pieces;
}

void add_session_to_daily_totals(DailyTotals& totals, const LocalCalendar& calendar,
                                 const WorkSession& session,
                                 const std::optional<LocalDate>& fallback_date, Instant now) {
  if (session.duration_seconds > 0) {
    const std::vector<SessionPiece> pieces = split_session_by_local_day(calendar, session, now);
    if (!pieces.empty()) {
      for (const SessionPiece& p : pieces) {
        std::uint64_t& total = totals[p.date];
        total = saturating_add(total, p.session.duration_seconds);
      }
      return;
    }
  }
  // Reached when the session has no seconds or could not be split. The date is then listed with 0,
  // and a total it already has is kept.
  if (fallback_date) totals.try_emplace(*fallback_date, 0);
}

DailyTotals daily_work_totals(const UserStatistics& stats, const LocalCalendar& calendar,
                              Instant now) {
  DailyTotals totals;
  for (const DailyWorkSummary& summary : stats.daily_work) {
    const std::optional<LocalDate> date = runtime::parse_date(summary.date);
    // Sessions take precedence over the stored total, which counts only when there are none. They
    // are placed by their own times, so a summary with an unreadable date still contributes them.
    if (!summary.sessions.empty()) {
      for (const WorkSession& session : summary.sessions) {
        add_session_to_daily_totals(totals, calendar, session, date, now);
      }
    } else if (date) {
      std::uint64_t& total = totals[*date];
      total = saturating_add(total, summary.total_seconds);
    }
  }
  if (stats.active_session && !stats.active_session->end_time) {
    // Without a fallback date, an active session with no seconds yet does not make today appear in
    // the totals.
    add_session_to_daily_totals(totals, calendar, *stats.active_session, std::nullopt, now);
  }
  return totals;
}

DailyWorkSummary work_summary_for_date(const std::vector<DailyWorkSummary>& summaries,
                                       const LocalCalendar& calendar, const LocalDate& date) {
  DailyWorkSummary out;
  out.date = runtime::format_date(date);
  for (const DailyWorkSummary& summary : summaries) {
    if (summary.sessions.empty()) {
      // A date that does not parse gives an empty optional, which equals no date, so its total is
      // left out.
      if (runtime::parse_date(summary.date) == date) {
        out.total_seconds = saturating_add(out.total_seconds, summary.total_seconds);
      }
      continue;
    }
    for (const WorkSession& session : summary.sessions) {
      if (session.duration_seconds == 0) {
        // A session without seconds has no pieces, so it is listed by its start date and adds
        // nothing to the total.
        if (calendar.date_at(session.start_time) == date) out.sessions.push_back(session);
        continue;
      }
      // A stored session without an end stays whole on the date of its start.
      const Instant end = session.end_time.value_or(session.start_time);
      for (const SessionPiece& p : split_session_by_local_day(calendar, session, end)) {
        // A session from 23:00 to 01:00 gives the second date only its piece from midnight on.
        if (p.date != date) continue;
        out.total_seconds = saturating_add(out.total_seconds, p.session.duration_seconds);
        out.sessions.push_back(p.session);
      }
    }
  }
  return out;
}

DailyWorkProgress make_daily_work_progress(std::uint64_t worked_seconds, bool limit_enabled,
                                           float limit_hours) {
  DailyWorkProgress p;
  p.worked_seconds = worked_seconds;
  p.limit_enabled = limit_enabled;
  p.limit_hours = limit_hours;
  // With the limit off, the limit, remaining and percentage fields keep their default values.
  if (!limit_enabled) return p;

  // The setting is single precision, and so is the product.
  const float product = limit_hours * 3600.0f;
  // Not-a-number, negative and too large products are caught before the cast, since converting an
  // out-of-range float to an integer is undefined in C++. A limit of 7.5 hours gives 27000
  // seconds.
  std::uint64_t limit = 0;
  if (std::isnan(product) || product <= 0.0f) {
    limit = 0;
  } else if (product >= 18446744073709551616.0f) {
    limit = kU64Max;
  } else {
    limit = static_cast<std::uint64_t>(product);
  }
  p.limit_seconds = limit;
  // Compared before subtracting, because the unsigned difference would wrap once the limit is
  // passed.
  p.remaining_seconds = worked_seconds >= limit ? 0 : limit - worked_seconds;
  // A limit of zero counts as used up, which also avoids dividing by zero. A tiny setting lands
  // here too: 0.0001 hours is 0.36 seconds and truncates to 0.
  if (limit == 0) {
    p.progress_percentage = 100.0;
  } else {
    const double quotient = static_cast<double>(worked_seconds) / static_cast<double>(limit);
    p.progress_percentage = std::min(quotient * 100.0, 100.0);
  }
  return p;
}

std::string to_result_text(const DailyWorkProgress& progress) { return json::to_text(progress); }

}  // namespace tovrane::statistics
