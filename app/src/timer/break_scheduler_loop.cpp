// The one-second loop: every tick detects clock gaps, ends timed pauses, applies working hours,
// raises posture and pre-break signals, and counts the running phase down by one second.
#include "timer/break_scheduler.h"
#include "logging/logging.h"
#include "runtime/interval.h"

namespace tovrane {

namespace {

constexpr std::string_view T = kSchedulerLogTarget;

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
  log::debug(T, "Break scheduler loop started");
  last_tick_time_ = scheduler_->wall_clock().now();
}

void SchedulerLoop::tick() {
  BreakScheduler& s = *scheduler_;
  if (!last_tick_time_) last_tick_time_ = s.wall_clock().now();

  // 1. Wall clock: a gap is never counted down; a clock set back only moves the baseline.
  const runtime::UnixNanos now = s.wall_clock().now();
  if (now < *last_tick_time_) {
    log::warn(T, "Scheduler wall clock moved backwards; resetting wake gap baseline",
              {{"error", "wall clock is earlier than the previous tick"}});
    last_tick_time_ = now;
  } else if (s.handle_wall_clock_gap(std::chrono::nanoseconds(now - *last_tick_time_))) {
    last_tick_time_ = s.wall_clock().now();
    return;
  } else {
    last_tick_time_ = now;
  }

  // 2. Timed pause.
  if (s.check_pause_deadline()) {
    last_tick_time_ = now;
    return;
  }

  // 3. Working hours.
  std::unique_lock state_lock(s.state_mu_);
  TimerState& st = s.state_;
  settings::WorkingHoursConfig hours;
  {
    std::lock_guard lock(s.working_hours_mu_);
    hours = s.working_hours_;
  }
  const bool inside = settings::working_hours_contains(hours, s.calendar().local_at(now));
  {
    std::lock_guard lock(s.wh_auto_paused_mu_);
    if (hours.enabled && !inside) {
      if (st.state != TimerPhase::Idle && !st.is_paused) {
        log::info(T, "Outside working hours - auto-pausing scheduler");
        st.is_paused = true;
        s.send(st);
        s.track("working_hours_exited", nlohmann::json::object());
        s.working_hours_auto_paused_ = true;
      }
    } else if (hours.enabled && s.working_hours_auto_paused_) {
      if (st.is_paused && st.state != TimerPhase::Idle) {
        log::info(T, "Back within working hours - auto-resuming scheduler");
        st.is_paused = false;
        s.send(st);
        s.track("working_hours_entered", nlohmann::json::object());
      }
      s.working_hours_auto_paused_ = false;
    } else if (!hours.enabled && s.working_hours_auto_paused_) {
      if (st.is_paused && st.state != TimerPhase::Idle) {
        log::info(T, "Working hours disabled - clearing auto-pause");
        st.is_paused = false;
        s.send(st);
      }
      s.working_hours_auto_paused_ = false;
    }
  }

  // 4. Nothing runs while paused or idle.
  if (st.is_paused || st.state == TimerPhase::Idle) return;

  {
    std::unique_lock config_lock(s.config_mu_);
    const SchedulerConfig& config = s.config_;

    // 5. Posture. A tick that raises the reminder does nothing else, so each reminder lengthens
    // the work session by one second.
    const std::optional<std::uint32_t> interval = posture_interval_seconds(config);
    if (interval && st.state == TimerPhase::Working) {
      std::unique_lock posture_lock(s.posture_mu_);
      s.posture_elapsed_seconds_ = saturating_add(s.posture_elapsed_seconds_, 1);
      if (s.posture_elapsed_seconds_ >= *interval) {
        log::debug(T, "Posture reminder interval reached", {{"interval_seconds", *interval}});
        s.posture_elapsed_seconds_ = 0;
        posture_lock.unlock();
        config_lock.unlock();
        s.send(posture_signal(st));
        s.send(st);
        return;
      }
    }

    // 6. Pre-break warning, once per work session, on the time left before this tick's countdown.
    if (st.state == TimerPhase::Working) {
      std::lock_guard flag_lock(s.prebreak_mu_);
      if (!s.prebreak_warning_sent_ && config.pre_break_notification_enabled &&
          st.remaining_seconds - 1u < config.pre_break_warning_seconds) {
        s.prebreak_warning_sent_ = true;
        log::debug(T, "Pre-break warning threshold reached",
                   {{"remaining_seconds", st.remaining_seconds},
                    {"threshold_seconds", config.pre_break_warning_seconds}});
        s.send(prebreak_signal(st));
      }
    }
  }

  // 7. Countdown.
  const std::uint32_t r = st.remaining_seconds;
  if (r >= 2) {
    st.remaining_seconds = r - 1;
    s.send(st);
    return;
  }
  st.remaining_seconds = 0;
  end_of_phase(state_lock);
}

void SchedulerLoop::end_of_phase(std::unique_lock<std::mutex>& state_lock) {
  BreakScheduler& s = *scheduler_;
  TimerState& st = s.state_;
  if (is_break_phase(st.state)) {
    const bool was_long = st.state == TimerPhase::LongBreak;
    s.send(st);
    st.breaks_completed = saturating_add(st.breaks_completed, 1);
    log::debug(T, "Break finished; resuming work session",
               {{"break_type", log_name(st.state)}, {"total_breaks_completed", st.breaks_completed}});
    const std::uint32_t duration = st.total_seconds;
    state_lock.unlock();
    s.track("break_completed",
            {{"break_type", was_long ? "long" : "short"}, {"duration_seconds", duration}});
    if (!first_pomodoro_completed_sent_) {
      first_pomodoro_completed_sent_ = true;
      s.track("first_pomodoro_completed", {{"was_long_break", was_long}});
      log::info(T, "First complete pomodoro cycle finished - onboarding milestone");
    }
    s.start_working(true);
    return;
  }
  if (st.state == TimerPhase::Working) {
    bool is_long;
    {
      std::lock_guard config_lock(s.config_mu_);
      is_long = loop_next_break_is_long(st.breaks_completed, s.config_.breaks_until_long);
    }
    log::debug(T, "Work session completed; transitioning to break",
               {{"breaks_completed", st.breaks_completed}, {"next_is_long_break", is_long}});
    const std::uint32_t duration = st.total_seconds;
    state_lock.unlock();
    s.track("work_session_completed",
            {{"duration_seconds", duration}, {"was_long_break_next", is_long}});
    s.start_break(is_long);
    return;
  }
  // The daily limit holds at zero and is repeated every second while it lasts.
  s.send(st);
}

runtime::Task<void> run_scheduler_loop(std::shared_ptr<BreakScheduler> scheduler) {
  SchedulerLoop loop(std::move(scheduler));
  auto executor = co_await asio::this_coro::executor;
  runtime::Interval interval(executor, std::chrono::seconds(1));
  loop.start();
  for (;;) {
    co_await interval.tick();
    loop.tick();
  }
}

}  // namespace tovrane
