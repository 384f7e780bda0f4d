#pragma once
// The statistics records: one UserStatistics value holds the break history with its streaks,
// the worked time per local day, the achievement bookkeeping and the open work session. The
// same records are the content of "statistics.json" and the results of the statistics
// commands, so their JSON codecs live here too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "runtime/break_type.h"
#include "runtime/clock.h"

namespace tovrane::statistics {

// UTC instant, nanoseconds since the Unix epoch.
using Instant = runtime::UnixNanos;

enum class BreakOutcome { Completed, Skipped };

// "Completed", "Skipped": how the values print in log fields, beside variant_name(BreakType).
std::string_view variant_name(BreakOutcome outcome);

struct BreakRecord {
  Instant timestamp = 0;
  BreakType break_type = BreakType::Short;
  BreakOutcome outcome = BreakOutcome::Completed;
  friend bool operator==(const BreakRecord&, const BreakRecord&) = default;
};

struct BreakStatistics {
  std::vector<BreakRecord> history;  // oldest first
  std::uint32_t current_streak = 0;
  std::uint32_t longest_streak = 0;
  friend bool operator==(const BreakStatistics&, const BreakStatistics&) = default;
};

struct WorkSession {
  Instant start_time = 0;
  std::optional<Instant> end_time;   // none while the session is open
  std::uint64_t duration_seconds = 0;  // counted seconds, not the span of the two instants
  friend bool operator==(const WorkSession&, const WorkSession&) = default;
};

struct DailyWorkSummary {
  std::string date;  // local calendar day, "%Y-%m-%d"
  std::vector<WorkSession> sessions;
  std::uint64_t total_seconds = 0;
  friend bool operator==(const DailyWorkSummary&, const DailyWorkSummary&) = default;
};

struct GamificationState {
  bool initialized = false;
  std::vector<std::string> earned_achievement_ids;
  std::vector<std::string> seen_achievement_ids;
  std::uint32_t acknowledged_best_streak = 0;
  friend bool operator==(const GamificationState&, const GamificationState&) = default;
};

struct UserStatistics {
  BreakStatistics breaks;
  std::vector<DailyWorkSummary> daily_work;
  GamificationState gamification;
  std::optional<WorkSession> active_session;
  friend bool operator==(const UserStatistics&, const UserStatistics&) = default;
};

// Achievement ids, exact text.
inline constexpr std::string_view kFirstBreak = "firstBreak";
inline constexpr std::string_view kOnFire = "onFire";
inline constexpr std::string_view kWeekWarrior = "weekWarrior";
inline constexpr std::string_view kMarathon = "marathon";
inline constexpr std::string_view kPerfectDay = "perfectDay";
// The milestone of a best streak the user has not been shown yet.
inline constexpr std::string_view kBestStreak = "bestStreak";

// ---------------------------------------------------------------------------------------------
// Text forms

// "statistics.json": pretty JSON, two spaces, LF, no line break at the end.
std::string to_file_text(const UserStatistics& stats);
// Command results: compact JSON with the same keys in the same order.
std::string to_result_text(const UserStatistics& stats);
std::string to_result_text(const DailyWorkSummary& summary);
std::string to_result_text(const std::vector<BreakRecord>& records);
std::string to_result_text(const std::vector<DailyWorkSummary>& summaries);

// Reads the bytes of a whole file as one UserStatistics; the error's message ends with the
// line and column where reading stopped.
json::Result<UserStatistics> read_user_statistics(std::string_view bytes);

}  // namespace tovrane::statistics

// ---------------------------------------------------------------------------------------------
// Codecs

namespace tovrane::json {

template <>
struct EnumNames<BreakType> {
  static constexpr std::string_view names[] = {json_name(BreakType::Short), json_name(BreakType::Long)};
};
template <>
struct EnumNames<statistics::BreakOutcome> {
  static constexpr std::string_view names[] = {"completed", "skipped"};
};

template <>
struct Codec<statistics::BreakRecord> : RecordCodec<statistics::BreakRecord> {
  static Record<statistics::BreakRecord> describe() {
    using R = statistics::BreakRecord;
    return Record<R>("BreakRecord")
        .field<Rfc3339>("timestamp", &R::timestamp, required)
        .field("breakType", &R::break_type, required)
        .field("outcome", &R::outcome, required);
  }
};

template <>
struct Codec<statistics::BreakStatistics> : RecordCodec<statistics::BreakStatistics> {
  static Record<statistics::BreakStatistics> describe() {
    using R = statistics::BreakStatistics;
    return Record<R>("BreakStatistics")
        .field("history", &R::history, required)
        .field("currentStreak", &R::current_streak, required)
        .field("longestStreak", &R::longest_streak, required);
  }
};

template <>
struct Codec<statistics::WorkSession> : RecordCodec<statistics::WorkSession> {
  static Record<statistics::WorkSession> describe() {
    using R = statistics::WorkSession;
    // "endTime" is always written (null while open); left out of an object it means open,
    // but an array form must carry it.
    return Record<R>("WorkSession")
        .field<Rfc3339>("startTime", &R::start_time, required)
        .field<Optional<Rfc3339>>("endTime", &R::end_time, default_when_absent)
        .field("durationSeconds", &R::duration_seconds, defaulted);
  }
};

template <>
struct Codec<statistics::DailyWorkSummary> : RecordCodec<statistics::DailyWorkSummary> {
  static Record<statistics::DailyWorkSummary> describe() {
    using R = statistics::DailyWorkSummary;
    return Record<R>("DailyWorkSummary")
        .field("date", &R::date, required)
        .field("sessions", &R::sessions, required)
        .field("totalSeconds", &R::total_seconds, required);
  }
};

template <>
struct Codec<statistics::GamificationState> : RecordCodec<statistics::GamificationState> {
  static Record<statistics::GamificationState> describe() {
    using R = statistics::GamificationState;
    return Record<R>("GamificationState")
        .field("initialized", &R::initialized, defaulted)
        .field("earnedAchievementIds", &R::earned_achievement_ids, defaulted)
        .field("seenAchievementIds", &R::seen_achievement_ids, defaulted)
        .field("acknowledgedBestStreak", &R::acknowledged_best_streak, defaulted);
  }
};

template <>
struct Codec<statistics::UserStatistics> : RecordCodec<statistics::UserStatistics> {
  static Record<statistics::UserStatistics> describe() {
    using R = statistics::UserStatistics;
    // "activeSession" is left out while no session is open (never written as null); a file
    // without it has none, but the array form must hold all four elements.
    return Record<R>("UserStatistics")
        .field("breaks", &R::breaks, required)
        .field("dailyWork", &R::daily_work, required)
        .field("gamification", &R::gamification, defaulted)
        .field("activeSession", &R::active_session, default_when_absent | omit_if_none);
  }
};

}  // namespace tovrane::json
