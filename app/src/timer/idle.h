#pragma once
// The idle monitor: every 3 s it measures how long the user has not touched keyboard or mouse
// and steers the break scheduler with it (idle pause, long-idle reset, pausing a break while the
// user keeps working through it, reacting to a sleep between two polls). `poll()` is one step on
// the scheduler's wall clock, so tests drive it with fake clocks and a fake idle-time source.
//
// The polling task runs on the runtime's clock; the query itself (the X server, the compositor,
// mutter over D-Bus) can be slow or never answer, so it goes to the blocking pool. The time spent
// waiting for our own query is no gap between two polls: only what is left of the wall-clock span
// once that wait is taken out can be a sleep of the machine.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/idle_source.h"
#include "timer/break_scheduler.h"
#include "runtime/executor.h"

namespace tovrane {

inline constexpr std::string_view kIdleLogTarget = "tovrane_lib::idle";

struct IdleConfig {
  std::uint32_t pause_after_seconds = 30;  // effective max(1, value) s
  std::uint32_t reset_after_minutes = 5;   // effective max(1, value) × 60 s
  bool pause_breaks_on_activity = true;
  bool idle_detection_enabled = true;
  friend bool operator==(const IdleConfig&, const IdleConfig&) = default;
};

struct IdleMonitorState {
  std::uint64_t last_idle_seconds = 0;
  std::optional<runtime::UnixNanos> last_poll;
  bool idle_auto_paused = false;
  bool break_activity_paused = false;
  bool pending_reset = false;
  bool is_idle = false;
  friend bool operator==(const IdleMonitorState&, const IdleMonitorState&) = default;
};


class IdleMonitor {
 public:
  static constexpr int kPollIntervalSeconds = 3;

  // `monotonic` measures how long a query took (the system's unless given); it stands still
  // while the machine sleeps, so a sleep during a query still counts as a gap.
  IdleMonitor(std::shared_ptr<BreakScheduler> scheduler, std::unique_ptr<IdleTimeSource> source,
              IdleConfig config, std::shared_ptr<const runtime::MonotonicClock> monotonic = nullptr);

  void update_idle_config(const IdleConfig& config);
  IdleConfig config() const;
  bool is_user_active() const;
  IdleMonitorState state() const;
  // What measures the idle time (the source's name).
  std::string_view source_name() const { return source_->name(); }

  // One poll, with the query made on the calling thread. Fails only when the idle-time source
  // does; nothing else changes then.
  runtime::Status poll();
  // The same poll, with the query made on the executor's blocking pool; the calling task waits
  // for it without holding its thread.
  static runtime::Task<runtime::Status> poll_on(std::shared_ptr<IdleMonitor> monitor,
                                                runtime::Executor& executor);
  // The scheduler's: the gaps between polls and the idle time are schedule time.
  runtime::TimeScale time_scale() const { return scheduler_->time_scale(); }

 private:
  // What a poll does before its query: the gap since the last poll and the rules that need no
  // query. Answers the configuration the rest of the poll runs on, or none when the poll is done.
  std::optional<IdleConfig> begin_poll();
  // Takes the time the query took out of the span the next poll measures.
  void exclude_query_time(runtime::MonotonicClock::duration waited);
  // What a poll does with the query's answer.
  runtime::Status finish_poll(const IdleConfig& cfg, const IdleReading& reading);

  void wake_rule(std::chrono::nanoseconds gap, std::chrono::seconds reset_threshold,
                 const TimerState& snapshot);
  void disabled_rule(const TimerState& snapshot);
  void pause_break_for_activity(const TimerState& snapshot);
  void release_break_activity_pause(const TimerState& snapshot);

  std::shared_ptr<BreakScheduler> scheduler_;
  std::unique_ptr<IdleTimeSource> source_;
  std::shared_ptr<const runtime::MonotonicClock> monotonic_;

  mutable std::mutex config_mu_;
  IdleConfig config_;

  mutable std::mutex state_mu_;
  IdleMonitorState state_;
  // The time the last poll spent waiting for its query, taken out of the span to the next poll
  // (under state_mu_).
  std::chrono::nanoseconds query_time_{0};
};

struct IdleMonitorStart {
  std::shared_ptr<IdleMonitor> monitor;  // null on failure
  std::string error;
};

// Builds the monitor on this platform's idle-time source and spawns its polling task on the
// executor's clock. Fails when the source is unavailable (on Linux: no X display or no
// XScreenSaver extension).
IdleMonitorStart start_idle_monitor(runtime::Executor& executor,
                                    std::shared_ptr<BreakScheduler> scheduler, IdleConfig config);
// The same with a given source (and for tests).
IdleMonitorStart start_idle_monitor(runtime::Executor& executor,
                                    std::shared_ptr<BreakScheduler> scheduler, IdleConfig config,
                                    std::unique_ptr<IdleTimeSource> source);

// Polls every 3 s forever, each query on the executor's blocking pool; a failed poll is logged
// and the next one tries again.
runtime::Task<void> run_idle_monitor(std::shared_ptr<IdleMonitor> monitor, runtime::Executor& executor);

}  // namespace tovrane
