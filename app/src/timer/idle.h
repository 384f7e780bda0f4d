#pragma once
// The idle monitor: every 3 s it measures how long the user has not touched keyboard or mouse
// and steers the break scheduler with it (idle pause, long-idle reset, pausing a break while the
// user keeps working through it, reacting to a sleep between two polls). `poll()` is one step on
// the scheduler's wall clock, so tests drive it with fake clocks and a fake idle-time source.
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

  IdleMonitor(std::shared_ptr<BreakScheduler> scheduler, std::unique_ptr<IdleTimeSource> source,
              IdleConfig config);

  void update_idle_config(const IdleConfig& config);
  IdleConfig config() const;
  bool is_user_active() const;
  IdleMonitorState state() const;
  // What measures the idle time (the source's name).
  std::string_view source_name() const { return source_->name(); }

  // One poll. Fails only when the idle-time source does; nothing else changes then.
  runtime::Status poll();
  // The scheduler's: the gaps between polls and the idle time are schedule time.
  runtime::TimeScale time_scale() const { return scheduler_->time_scale(); }

 private:
  void wake_rule(std::chrono::nanoseconds gap, std::chrono::seconds reset_threshold,
                 const TimerState& snapshot);
  void disabled_rule(const TimerState& snapshot);
  void pause_break_for_activity(const TimerState& snapshot);
  void release_break_activity_pause(const TimerState& snapshot);

  std::shared_ptr<BreakScheduler> scheduler_;
  std::unique_ptr<IdleTimeSource> source_;

  mutable std::mutex config_mu_;
  IdleConfig config_;

  mutable std::mutex state_mu_;
  IdleMonitorState state_;
};

struct IdleMonitorStart {
  std::shared_ptr<IdleMonitor> monitor;  // null on failure
  std::string error;
};

// Builds the monitor on this platform's idle-time source and spawns its polling task. Fails when
// the source is unavailable (on Linux: no X display or no XScreenSaver extension).
IdleMonitorStart start_idle_monitor(runtime::Executor& executor,
                                    std::shared_ptr<BreakScheduler> scheduler, IdleConfig config);
// The same with a given source (and for tests).
IdleMonitorStart start_idle_monitor(runtime::Executor& executor,
                                    std::shared_ptr<BreakScheduler> scheduler, IdleConfig config,
                                    std::unique_ptr<IdleTimeSource> source);

// Polls every 3 s forever; a failed poll is logged and the next one tries again.
runtime::Task<void> run_idle_monitor(std::shared_ptr<IdleMonitor> monitor);

}  // namespace tovrane
