#pragma once
// The statistics store: the one live UserStatistics of the program behind one lock, loaded from
// "statistics.json" at start-up (with recovery from the temporary and backup siblings) and
// written whole after every change. Shared by reference count between the application state,
// the timer listener, the commands and the tray.
//
// Every operation holds the store's lock for its whole run, but not for the file write: the
// changed statistics go to the store's save queue, in the order of the changes, and are written
// off the lock, so that a slow disk never holds up a reader (the timer's own thread among them).
// A failed write is logged and the change stays in memory; the operations a page asks for
// (reset, acknowledgement) wait for their write and answer it, so that the page is never told a
// change was kept that the next start will not find. The lock is not re-entrant: never call an
// operation from inside another.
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
#include "runtime/save_queue.h"
#include "statistics/statistics_achievements.h"
#include "statistics/statistics_days.h"
#include "statistics/statistics_files.h"
#include "statistics/statistics_records.h"

namespace tovrane::statistics {

// What the store needs from the world: the wall clock, the local calendar and the hand-off
// of product-analytics events, all required, and where the saves of changes nobody waits for
// are written. Tests pass fakes.
struct StatisticsContext {
  std::shared_ptr<const runtime::WallClock> wall_clock;
  std::shared_ptr<const runtime::LocalCalendar> calendar;
  AnalyticsSink track_event;
  // The program's blocking pool. Empty: the thread that made the change writes it at once.
  runtime::SaveQueue::Runner run_save;

  // The system clock and the system's own time zone, with the events going to `track_event`
  // and the saves to `run_save`.
  static StatisticsContext system(AnalyticsSink track_event, runtime::SaveQueue::Runner run_save);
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

  // Blocks until every change made so far is on disk (or its write has failed), writing what
  // still waits on this thread: a quit calls it before the process ends.
  Status finish_saves();

 private:
  using Ticket = runtime::SaveQueue::Ticket;
  // Under the lock: the statistics as they are now go to the save queue, written off the lock
  // (on the context's runner). Nothing when persistence is off.
  void save_later();
  // Under the lock: the same, for a caller that waits for the write with wait_for_save once it
  // has let the lock go. None when persistence is off.
  std::optional<Ticket> queue_save();
  Status wait_for_save(std::optional<Ticket> ticket);
  runtime::SaveQueue::Write write_of_current() const;

  Instant now() const { return context_.wall_clock->now(); }
  const runtime::LocalCalendar& calendar() const { return *context_.calendar; }

  const std::filesystem::path path_;
  const bool persistence_enabled_;
  const StatisticsContext context_;
  const std::shared_ptr<runtime::SaveQueue> saves_;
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

}  // namespace tovrane::statistics
