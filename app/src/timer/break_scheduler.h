#pragma once
// The break timer. It owns the one TimerState, the timer settings it runs on, the working hours
// and a few small flags, and publishes every change of the state on a broadcast channel whose
// single receiver is the timer listener.
//
// Locking: one mutex guards everything the scheduler holds (timer state, configuration, working
// hours, posture counter, pre-break and working-hours flags, pause deadline, wake-reset records).
// Every operation, and every one-second step of the loop, is one transition: it takes the lock
// once, decides on what it finds there, makes all of its changes and broadcasts the states it
// produced before it lets go. No other call can come between a decision and its change, and the
// receiver sees states in the order they were made. Sending takes only the channel's own lock
// and never waits. The transition's log lines and analytics events are written after the lock is
// released, in the order the transition produced them, so neither file output nor an analytics
// client holds up another thread's operation. No lock is held across a wait, and nothing called
// under the lock calls back into the scheduler: the conditions given to the `_if` operations run
// under it and must only look at what they are given.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timer/break_scheduler_types.h"
#include "logging/logging.h"
#include "runtime/analytics_sink.h"
#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/result.h"
#include "runtime/time_scale.h"
#include "settings/working_hours.h"

namespace tovrane {

inline constexpr std::string_view kSchedulerLogTarget = "tovrane_lib::break_scheduler";

// The clocks and outlets the scheduler works with; unset clocks take the system's.
struct SchedulerEnvironment {
  std::shared_ptr<const runtime::WallClock> wall_clock;
  std::shared_ptr<const runtime::LocalCalendar> calendar;
  // The pace of the schedule: the loop's tick and the spans read off the wall clock (gaps, the
  // idle monitor's readings) are schedule time.
  runtime::TimeScale time_scale = runtime::schedule_time_scale();
  // The program passes the analytics client's capture; unset, the events are dropped.
  AnalyticsSink analytics;
  // Runs on the caller's thread each time an operation or query has released the state lock,
  // before its log lines and analytics go out. Tests use it to make another call at exactly that
  // moment; the program leaves it unset.
  std::function<void()> after_state_unlock;
};

// Decides, under the scheduler's lock, whether a guarded operation goes ahead.
using StateCondition = std::function<bool(const TimerState& state, const SchedulerConfig& config)>;

// A caller's own log line, written just before the lines of the operation it announces and only
// when that operation goes ahead.
struct CallerLog {
  log::Level level = log::Level::Info;
  std::string target;
  std::string message;
  log::Fields fields;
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
  void start_break(BreakType type);
  void pause_with_reason(PauseReason reason);
  void pause_manually();
  void resume_from_pause();
  // On failure, the error text that the commands hand to the pages unchanged.
  runtime::Status snooze(std::uint32_t seconds);
  runtime::Status postpone(std::uint32_t seconds);
  // Skips the coming break while working, or the rest of the running break. Answers the kind of
  // the break it skipped, as the statistics record it; none when there was nothing to skip.
  std::optional<BreakType> skip_phase(SkipSource source);
  std::optional<BreakType> skip_remaining_break(SkipSource source);
  void stop_and_reset();
  void full_reset();
  void enter_daily_limit();

  // The same operations for callers that decided on an earlier look at the state: each runs only
  // when `when` still holds for the state it finds, and answers whether it ran. `announce` is
  // the caller's line about it.
  bool pause_with_reason_if(PauseReason reason, const StateCondition& when,
                            std::optional<CallerLog> announce = std::nullopt);
  bool resume_from_pause_if(const StateCondition& when,
                            std::optional<CallerLog> announce = std::nullopt);
  bool full_reset_if(const StateCondition& when, std::optional<CallerLog> announce = std::nullopt);

  // ---- clock gaps, wake resets and timed pauses
  // A manual pause that ends by itself once the wall clock reaches now + duration (real time).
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
  runtime::TimeScale time_scale() const { return env_.time_scale; }
  const runtime::LocalCalendar& calendar() const { return *env_.calendar; }

 private:
  friend class SchedulerLoop;

  // One transition: holds the lock from construction to finish(), gathers the transition's log
  // lines and analytics events, and writes them once the lock is released. Left without
  // finish() (an exception), it only releases the lock.
  class Transition {
   public:
    explicit Transition(const BreakScheduler& scheduler);
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;
    ~Transition() = default;

    void log(log::Level level, std::string_view message, log::Fields fields = {});
    void log(CallerLog line);
    void track(std::string_view name, nlohmann::json properties);
    void finish();

   private:
    struct Effect {
      bool is_event = false;
      log::Level level = log::Level::Info;
      std::string target;
      std::string text;  // log message or event name
      log::Fields fields;
      nlohmann::json properties;
    };
    const BreakScheduler& scheduler_;
    std::unique_lock<std::mutex> lock_;
    std::vector<Effect> effects_;
  };

  BreakScheduler(SchedulerConfig config, settings::WorkingHoursConfig working_hours,
                 SchedulerEnvironment env);

  // Everything below marked "locked" runs inside a transition, with `mu_` held.
  void send(const TimerState& state) { sender_.send(state); }
  static void bump_generation(TimerState& state);
  // Idle, unpaused, with no time left and the cycle's breaks back to none.
  void clear_cycle_locked();
  // A work period of the configured length, running, under a new generation; answers its seconds.
  std::uint32_t enter_full_work_period_locked();
  // The onboarding milestone, counted once per run.
  void note_first_work_period_locked(Transition& tx);
  void start_working_locked(Transition& tx, bool reset_posture);
  void start_break_locked(Transition& tx, BreakType type);
  void pause_locked(Transition& tx, PauseReason reason);
  void resume_locked(Transition& tx);
  void full_reset_locked(Transition& tx);
  // Ends the running break early, counts it and starts the next work session.
  BreakType interrupt_break_locked(Transition& tx, SkipSource source, std::string_view message);
  bool pause_deadline_passed_locked(Transition& tx);
  bool wall_clock_gap_locked(Transition& tx, std::chrono::nanoseconds gap);
  bool long_wake_gap_locked(Transition& tx, std::chrono::nanoseconds gap,
                            std::chrono::seconds threshold, std::string_view source);
  // The wake-gap log fields shared by several lines.
  static void add_snapshot_fields(log::Fields& fields, const TimerState& snapshot);

  SchedulerEnvironment env_;
  runtime::Broadcast<TimerState> sender_{kChannelCapacity};

  mutable std::mutex mu_;
  TimerState state_;
  SchedulerConfig config_;
  settings::WorkingHoursConfig working_hours_;
  std::uint32_t posture_elapsed_seconds_ = 0;
  bool prebreak_warning_sent_ = false;
  bool working_hours_auto_paused_ = false;
  std::chrono::seconds wake_reset_threshold_{300};
  std::optional<runtime::UnixNanos> last_wake_reset_;
  std::optional<runtime::UnixNanos> pause_deadline_;
  // The first work session of the process is reported once, whoever starts it.
  bool first_pomodoro_started_sent_ = false;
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
  void end_of_phase(BreakScheduler::Transition& tx);

  std::shared_ptr<BreakScheduler> scheduler_;
  std::optional<runtime::UnixNanos> last_tick_time_;
  bool first_pomodoro_completed_sent_ = false;
};

// Waits for the loop's next tick. The program's is the runtime's 1 s interval (at the schedule's
// pace); tests give ticks by hand.
using SchedulerTicks = std::function<runtime::Task<void>()>;

// Never returns; spawn it once on the runtime's clock (start_scheduler_loop). Without `ticks`, on
// the 1 s interval.
runtime::Task<void> run_scheduler_loop(std::shared_ptr<BreakScheduler> scheduler, SchedulerTicks ticks = {});

// Spawns the loop on the executor's clock, where nothing waits on the windows, the page host or a
// D-Bus peer: the count goes on however long they take, and no wait of the program's own is seen
// as a gap in the wall clock.
void start_scheduler_loop(runtime::Executor& executor, std::shared_ptr<BreakScheduler> scheduler,
                          SchedulerTicks ticks = {});

}  // namespace tovrane
