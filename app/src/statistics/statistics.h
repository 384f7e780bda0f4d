#pragma once
// The statistics store: the one live UserStatistics of the program behind one lock, loaded from
// "statistics.json" at start-up (with recovery from the temporary and backup siblings) and
// written whole after every change. Shared by reference count between the application state,
// the timer listener, the commands and the tray.
//
// Every operation holds the store's lock for its whole run, the file write included. A failed
// write is logged and the change stays in memory; the operations a page asks for (reset,
// acknowledgement) also answer it, so that the page is never told a change was kept that the
// next start will not find. The lock is not re-entrant: never call an operation from inside
// another.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/analytics_sink.h"
#include "runtime/clock.h"
#include "statistics/statistics_achievements.h"
#include "statistics/statistics_days.h"
#include "statistics/statistics_files.h"
#include "statistics/statistics_records.h"

namespace tovrane::statistics {

// What the store needs from the world: the wall clock, the local calendar and the hand-off
// of product-analytics events, all required. Tests pass fakes.
struct StatisticsContext {
  std::shared_ptr<const runtime::WallClock> wall_clock;
  std::shared_ptr<const runtime::LocalCalendar> calendar;
  AnalyticsSink track_event;

  // The system clock and the system's own time zone, with the events going to `track_event`.
  static StatisticsContext system(AnalyticsSink track_event);
};

// Bounds on the acknowledged ids a page can have stored, so that "statistics.json" stays far
// inside what a read takes in (files::kMaxReadBytes): ids the program does not know are kept
// as sent, but never more or longer than these.
inline constexpr std::size_t kMaxAchievementIdBytes = 64;
inline constexpr std::size_t kMaxSeenAchievementIds = 256;

class StatisticsStore {
 public:
  StatisticsStore(std::filesystem::path statistics_path, UserStatistics stats,
                  bool persistence_enabled, StatisticsContext context);
  StatisticsStore(const StatisticsStore&) = delete;
  StatisticsStore& operator=(const StatisticsStore&) = delete;

  const std::filesystem::path& statistics_path() const { return path_; }
  bool persistence_enabled() const { return persistence_enabled_; }

  // Break records and streaks.
  void record_break(BreakType type, BreakOutcome outcome);
  UserStatistics get_statistics() const;
  std::vector<BreakRecord> get_recent_breaks(std::uint32_t count) const;
  Status reset_statistics();

  // Work sessions.
  void start_work_session();
  void add_active_session_seconds(std::uint64_t seconds);
  void end_work_session();
  std::vector<DailyWorkSummary> get_work_history(std::uint32_t days) const;

  // Worked time today.
  std::uint64_t get_today_work_seconds() const;
  DailyWorkSummary get_today_work_summary() const;

  // Gamification.
  GamificationSummary compute_gamification_summary();
  // Refused, changing nothing, when an id is longer than kMaxAchievementIdBytes or the seen
  // ids would grow beyond kMaxSeenAchievementIds.
  Status acknowledge_gamification_summary(const std::vector<std::string>& achievement_ids,
                                          const std::optional<std::string>& milestone_id,
                                          std::uint32_t best_break_streak);

 private:
  friend Status persist_statistics_if_writable(const StatisticsStore& store,
                                               const UserStatistics& stats);
  Instant now() const { return context_.wall_clock->now(); }
  const runtime::LocalCalendar& calendar() const { return *context_.calendar; }

  const std::filesystem::path path_;
  const bool persistence_enabled_;
  const StatisticsContext context_;
  mutable std::mutex mutex_;
  UserStatistics stats_;
};

using SharedStatisticsStore = std::shared_ptr<StatisticsStore>;

// A store, or the error text that made loading fail.
using LoadOutcome = runtime::Result<SharedStatisticsStore>;

// Loads "statistics.json" from the data directory (created when missing), recovering from the
// temporary or backup file when the primary is missing or damaged, and prunes old records in
// memory. The store writes the file after every change.
LoadOutcome load_statistics(const std::filesystem::path& data_dir, StatisticsContext context);

// After a failed load: empty statistics that are never written, leaving the files untouched.
SharedStatisticsStore unreadable_statistics_fallback(
    const std::filesystem::path& data_dir, std::string_view cause, StatisticsContext context);

// Writes `stats` unless persistence is off (which counts as success); a failure is logged and
// answered. The caller holds the store's lock.
Status persist_statistics_if_writable(const StatisticsStore& store, const UserStatistics& stats);

}  // namespace tovrane::statistics
