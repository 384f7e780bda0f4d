#pragma once
// The break timer. It owns the one TimerState, the timer settings it runs on, the working hours
// and a few small flags, and publishes every change of the state on a broadcast channel whose
// single receiver is the timer listener.
//
// Each field is its own locked cell. Lock order: `state` first, then `config`, then at most one
// small cell (posture counter, pre-break flag, working hours, working-hours auto-pause flag).
// The pause deadline, the last wake reset and the wake-reset threshold are always locked alone.
// No lock is held across a wait.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "timer/break_scheduler_types.h"
#include "logging/logging.h"
#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "settings/working_hours.h"

namespace tovrane {

inline constexpr std::string_view kSchedulerLogTarget = "tovrane_lib::break_scheduler";

// Product-analytics capture: event name and properties. The real program passes
// analytics::track_event; tests record the calls.
using AnalyticsSink = std::function<void(std::string_view name, nlohmann::json properties)>;

// The clocks and outlets the scheduler works with; unset members take the system's.
struct SchedulerEnvironment {
  std::shared_ptr<const runtime::WallClock> wall_clock;
  std::shared_ptr<const runtime::LocalCalendar> calendar;
  AnalyticsSink analytics;
};

// Success, or the error text that the commands hand to the pages unchanged.
struct OpResult {
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
  static OpResult success() { return {}; }
  static OpResult failure(std::string text) { return OpResult{std::move(text)}; }
};

inline constexpr char kSnoozeOutsideBreak[] = "Can only snooze while on a break";
inline constexpr char kPostponeOutsideWork[] = "Can only postpone during working state";

using TimerReceiver = runtime::BroadcastReceiver<TimerState>;

class SchedulerLoop;

class BreakScheduler {
 public:
  static constexpr std::size_t kChannelCapacity = 128;
  // Gaps between two readings of the wall clock shorter than this are ordinary ticks.
  static constexpr std::int64_t kWakeGapSeconds = 30;
  // A second wake reset within this many seconds of the last one is the same wake seen twice.
  static constexpr std::int64_t kWakeDedupSeconds = 10;

  // gap ≥ threshold at full precision, without overflowing for very long thresholds.
  static bool gap_reaches(std::chrono::nanoseconds gap, std::chrono::seconds threshold);

  struct Created {
    std::shared_ptr<BreakScheduler> scheduler;
    TimerReceiver receiver;  // the one receiver of the channel, for the timer listener
  };

  // Builds the scheduler (idle, nothing counting) and the first receiver of its channel.
  static Created create(SchedulerConfig config, settings::WorkingHoursConfig working_hours,
                        SchedulerEnvironment env = {});

  BreakScheduler(const BreakScheduler&) = delete;
  BreakScheduler& operator=(const BreakScheduler&) = delete;

  // ---- record, configuration and queries
  TimerState get_state() const;
  SchedulerConfig get_config() const;
  // Running work sessions and breaks keep their elapsed time and take the new length; sends only
  // when that changed the running phase's times.
  void update_config(const SchedulerConfig& config);
  void update_working_hours(const settings::WorkingHoursConfig& working_hours);
  settings::WorkingHoursConfig working_hours() const;
  // max(1, minutes) × 60 s.
  void set_wake_reset_threshold(std::uint32_t minutes);
  std::chrono::seconds wake_reset_threshold() const;
  std::optional<std::uint32_t> seconds_until_posture_reminder() const;
  std::uint32_t posture_elapsed_seconds() const;
  bool prebreak_warning_sent() const;
  bool working_hours_auto_paused() const;
  std::optional<runtime::UnixNanos> pause_deadline() const;
  std::optional<runtime::UnixNanos> last_wake_reset() const;
  // Starts the break that is due now (the work session is at its end or in its pre-break
  // window). Answers the kind and whether it was started here; none when no break is due.
  std::optional<std::pair<BreakType, bool>> start_break_now();

  // ---- phase transitions and user operations
  void start_working(bool reset_posture);
  void start_break(bool is_long);
  void pause_with_reason(PauseReason reason);
  void pause_manually();
  void resume_from_pause();
  OpResult snooze(std::uint32_t seconds);
  OpResult postpone(std::uint32_t seconds);
  void skip_phase(SkipSource source);
  std::optional<BreakType> skip_remaining_break(SkipSource source);
  void stop_and_reset();
  void full_reset();
  void enter_daily_limit();

  // ---- clock gaps, wake resets and timed pauses
  // A manual pause that ends by itself once the wall clock reaches now + duration.
  void pause_for(std::chrono::nanoseconds duration);
  // True when it ended a timed pause now.
  bool check_pause_deadline();
  // True when the gap is 30 s or more; then the gap may restart the cycle (threshold reached)
  // and is never counted down.
  bool handle_wall_clock_gap(std::chrono::nanoseconds gap);
  // True when it restarted the work session.
  // The threshold is whole seconds: a day-long idle-reset setting in nanoseconds would not fit.
  bool handle_long_wake_gap(std::chrono::nanoseconds gap, std::chrono::seconds threshold,
                            std::string_view source);
  void mark_wake_reset_handled(std::string_view source);

  const runtime::WallClock& wall_clock() const { return *env_.wall_clock; }
  const runtime::LocalCalendar& calendar() const { return *env_.calendar; }

 private:
  friend class SchedulerLoop;

  BreakScheduler(SchedulerConfig config, settings::WorkingHoursConfig working_hours,
                 SchedulerEnvironment env);

  void send(const TimerState& state) { sender_.send(state); }
  void track(std::string_view name, nlohmann::json properties) const;
  // Called with `state_mu_` held.
  static void bump_generation(TimerState& state);
  void clear_pause_deadline();
  void note_first_work_session();
  // Ends the current break early and starts the next work session. Entered with `lock` held on
  // `state_mu_` while on a break; returns with it released.
  BreakType interrupt_break(std::unique_lock<std::mutex>& lock, SkipSource source,
                            std::string_view message);
  // The wake-gap log fields shared by several lines.
  static void add_snapshot_fields(log::Fields& fields, const TimerState& snapshot);

  SchedulerEnvironment env_;

  mutable std::mutex state_mu_;
  TimerState state_;

  mutable std::mutex config_mu_;
  SchedulerConfig config_;

  runtime::Broadcast<TimerState> sender_{kChannelCapacity};

  mutable std::mutex posture_mu_;
  std::uint32_t posture_elapsed_seconds_ = 0;

  mutable std::mutex prebreak_mu_;
  bool prebreak_warning_sent_ = false;

  mutable std::mutex working_hours_mu_;
  settings::WorkingHoursConfig working_hours_;

  mutable std::mutex wh_auto_paused_mu_;
  bool working_hours_auto_paused_ = false;

  mutable std::mutex threshold_mu_;
  std::chrono::seconds wake_reset_threshold_{300};

  mutable std::mutex last_wake_mu_;
  std::optional<runtime::UnixNanos> last_wake_reset_;

  mutable std::mutex deadline_mu_;
  std::optional<runtime::UnixNanos> pause_deadline_;

  // The first work session of the process is reported once, whoever starts it.
  std::atomic<bool> first_pomodoro_started_sent_{false};
};

// The one-second loop. `tick()` is one step on the scheduler's own wall clock, so tests drive it
// by moving a fake clock; `run_scheduler_loop` repeats it on the runtime's 1-s interval.
class SchedulerLoop {
 public:
  explicit SchedulerLoop(std::shared_ptr<BreakScheduler> scheduler);
  // Logs the start and takes the first wall-clock baseline.
  void start();
  void tick();
  const std::optional<runtime::UnixNanos>& last_tick_time() const { return last_tick_time_; }

 private:
  void end_of_phase(std::unique_lock<std::mutex>& state_lock);

  std::shared_ptr<BreakScheduler> scheduler_;
  std::optional<runtime::UnixNanos> last_tick_time_;
  bool first_pomodoro_completed_sent_ = false;
};

// Never returns; spawn it once on the runtime.
runtime::Task<void> run_scheduler_loop(std::shared_ptr<BreakScheduler> scheduler);

}  // namespace tovrane
