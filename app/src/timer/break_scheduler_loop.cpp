// The one-second loop: every tick detects clock gaps, ends timed pauses, applies working hours,
// raises posture and pre-break signals, and counts the running phase down by one second.
#include "timer/break_scheduler.h"
#include "logging/logging.h"
#include "runtime/interval.h"

#include <optional>

namespace tovrane {

namespace {

constexpr std::string_view kSchedulerLoopTarget = kSchedulerLogTarget;

TimerState posture_signal(const TimerState& stored) {
  TimerState s;
  s.state = TimerPhase::PostureReminder;
  s.generation = stored.generation;
  s.breaks_completed = stored.breaks_completed;
  return s;
}

TimerState prebreak_signal(const TimerState& stored) {
  TimerState s = stored;
  s.state = TimerPhase::PreBreakWarning;
  return s;
}

}  // namespace

SchedulerLoop::SchedulerLoop(std::shared_ptr<BreakScheduler> scheduler)
    : scheduler_(std::move(scheduler)) {}

void SchedulerLoop::start() {
  log::debug(kSchedulerLoopTarget, "Break scheduler loop started");
  last_tick_time_ = scheduler_->wall_clock().now();
}

void SchedulerLoop::tick() {
  BreakScheduler& s = *scheduler_;
  // The whole step is one transition: no other call can land between the step's decisions, and
  // everything it broadcasts goes out in the order it happened.
  BreakScheduler::Transition tx(s);
  if (!last_tick_time_) last_tick_time_ = s.wall_clock().now();

  // A gap in the wall clock is never counted down; a clock set back only moves the baseline. The
  // gap is measured in schedule time, like everything the loop counts.
  const runtime::UnixNanos now = s.wall_clock().now();
  const auto gap = [&] { return s.time_scale().scheduled(std::chrono::nanoseconds(now - *last_tick_time_)); };
  if (now < *last_tick_time_) {
    tx.log(log::Level::Warn, "Scheduler wall clock moved backwards; resetting wake gap baseline",
           {{"error", "wall clock is earlier than the previous tick"}});
    last_tick_time_ = now;
  } else if (s.wall_clock_gap_locked(tx, gap())) {
    last_tick_time_ = s.wall_clock().now();
    tx.finish();
    return;
  } else {
    last_tick_time_ = now;
  }

  // A timed pause that has run out resumes, and that is all this step does.
  if (s.pause_deadline_passed_locked(tx)) {
    last_tick_time_ = now;
    tx.finish();
    return;
  }

  TimerState& st = s.state_;
  const settings::WorkingHoursConfig& hours = s.working_hours_;
  const bool inside = settings::working_hours_contains(hours, s.calendar().local_at(now));
  if (hours.enabled && !inside) {
    if (st.state != TimerPhase::Idle && !st.is_paused) {
      tx.log(log::Level::Info, "Outside working hours - auto-pausing scheduler");
      st.is_paused = true;
      s.send(st);
      tx.track("working_hours_exited", nlohmann::json::object());
      s.working_hours_auto_paused_ = true;
    }
  } else if (hours.enabled && s.working_hours_auto_paused_) {
    if (st.is_paused && st.state != TimerPhase::Idle) {
      tx.log(log::Level::Info, "Back within working hours - auto-resuming scheduler");
      st.is_paused = false;
      s.send(st);
      tx.track("working_hours_entered", nlohmann::json::object());
    }
    s.working_hours_auto_paused_ = false;
  } else if (!hours.enabled && s.working_hours_auto_paused_) {
    if (st.is_paused && st.state != TimerPhase::Idle) {
      tx.log(log::Level::Info, "Working hours disabled - clearing auto-pause");
      st.is_paused = false;
      s.send(st);
    }
    s.working_hours_auto_paused_ = false;
  }

  // Nothing runs while paused or idle.
  if (st.is_paused || st.state == TimerPhase::Idle) {
    tx.finish();
    return;
  }

  const SchedulerConfig& config = s.config_;

  // A tick that raises the posture reminder does nothing else, so each reminder lengthens the
  // work session by one second.
  const std::optional<std::uint32_t> interval = posture_interval_seconds(config);
  if (interval && st.state == TimerPhase::Working) {
    s.posture_elapsed_seconds_ = saturating_add(s.posture_elapsed_seconds_, 1);
    if (s.posture_elapsed_seconds_ >= *interval) {
      tx.log(log::Level::Debug, "Posture reminder interval reached", {{"interval_seconds", *interval}});
      s.posture_elapsed_seconds_ = 0;
      s.send(posture_signal(st));
      s.send(st);
      tx.finish();
      return;
    }
  }

  // The pre-break warning goes out once per work session, judged on the time left before this
  // tick's countdown; 0 s left never qualifies.
  if (st.state == TimerPhase::Working && !s.prebreak_warning_sent_ &&
      config.pre_break_notification_enabled &&
      st.remaining_seconds - 1u < config.pre_break_warning_seconds) {
    s.prebreak_warning_sent_ = true;
    tx.log(log::Level::Debug, "Pre-break warning threshold reached",
           {{"remaining_seconds", st.remaining_seconds},
            {"threshold_seconds", config.pre_break_warning_seconds}});
    s.send(prebreak_signal(st));
  }

  const std::uint32_t r = st.remaining_seconds;
  if (r >= 2) {
    st.remaining_seconds = r - 1;
    s.send(st);
  } else {
    st.remaining_seconds = 0;
    end_of_phase(tx);
  }
  tx.finish();
}

void SchedulerLoop::end_of_phase(BreakScheduler::Transition& tx) {
  BreakScheduler& s = *scheduler_;
  TimerState& st = s.state_;
  if (is_break_phase(st.state)) {
    const BreakType ended = *break_type_of(st.state);
    s.send(st);
    st.breaks_completed = saturating_add(st.breaks_completed, 1);
    tx.log(log::Level::Debug, "Break finished; resuming work session",
           {{"break_type", log_name(st.state)}, {"total_breaks_completed", st.breaks_completed}});
    tx.track("break_completed",
             {{"break_type", std::string(json_name(ended))}, {"duration_seconds", st.total_seconds}});
    if (!first_pomodoro_completed_sent_) {
      first_pomodoro_completed_sent_ = true;
      tx.track("first_pomodoro_completed", {{"was_long_break", ended == BreakType::Long}});
      tx.log(log::Level::Info, "First complete pomodoro cycle finished - onboarding milestone");
    }
    s.start_working_locked(tx, true);
    return;
  }
  if (st.state == TimerPhase::Working) {
    const BreakType next = loop_next_break_type(st.breaks_completed, s.config_.breaks_until_long);
    const bool is_long = next == BreakType::Long;
    tx.log(log::Level::Debug, "Work session completed; transitioning to break",
           {{"breaks_completed", st.breaks_completed}, {"next_is_long_break", is_long}});
    tx.track("work_session_completed",
             {{"duration_seconds", st.total_seconds}, {"was_long_break_next", is_long}});
    // No state with 0 seconds is sent for the ending session: the break's first state follows.
    s.start_break_locked(tx, next);
    return;
  }
  // The daily limit holds at zero and is repeated every second while it lasts.
  s.send(st);
}

runtime::Task<void> run_scheduler_loop(std::shared_ptr<BreakScheduler> scheduler, SchedulerTicks ticks) {
  const runtime::TimeScale scale = scheduler->time_scale();
  SchedulerLoop loop(std::move(scheduler));
  std::optional<runtime::Interval> interval;
  if (!ticks) interval.emplace(co_await asio::this_coro::executor, std::chrono::seconds(1), scale);
  loop.start();
  for (;;) {
    if (interval) {
      co_await interval->tick();
    } else {
      co_await ticks();
    }
    loop.tick();
  }
}

void start_scheduler_loop(runtime::Executor& executor, std::shared_ptr<BreakScheduler> scheduler,
                          SchedulerTicks ticks) {
  executor.spawn_on_clock(
      [scheduler = std::move(scheduler), ticks = std::move(ticks)] { return run_scheduler_loop(scheduler, ticks); },
      "break-scheduler-loop");
}

}  // namespace tovrane
