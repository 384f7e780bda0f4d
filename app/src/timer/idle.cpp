/*
 * Turns measured idle time and gaps between polls into conditional pause, resume and reset
 * requests to the break scheduler. A poll has two halves around the idle query: begin_poll
 * measures the gap and settles wake-ups and switched-off detection without a query, and
 * finish_poll applies the idle rules to the answer. The blocking poll and the coroutine poll_on
 * differ only in where the query runs. Between polls the monitor remembers in state_ which pauses
 * it caused and whether a reset awaits the user's return; state_mu_ guards that memory and is
 * released before each scheduler call.
 */
#include "timer/idle.h"

#include <algorithm>

#include "logging/logging.h"
#include "runtime/interval.h"

namespace tovrane {

namespace {

constexpr std::string_view T = kIdleLogTarget;

// Drops the fraction, so thresholds are met only by full seconds: 29.9 s counts as 29 and does not
// reach a limit of 30.
std::int64_t whole_seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// A manual pause is the user's own decision; both the idle reset and the long-wake reset test this
// and leave such a timer alone.
bool paused_manually(const TimerState& s) {
  return s.is_paused && s.pause_reason == PauseReason::Manual;
}

bool paused_for(const TimerState& s, PauseReason reason) {
  return s.is_paused && s.pause_reason == reason;
}

// The monitor decides on a snapshot taken at the start of the poll; each change it then asks for
// carries the condition it decided on, and the scheduler tests that condition again in the same
// step as the change. A state that moved on in the meantime (a manual pause, a break that ended)
// is left alone.
bool idle_paused_work(const TimerState& s, const SchedulerConfig&) {
  return s.state == TimerPhase::Working && paused_for(s, PauseReason::IdleAuto);
}

bool activity_paused_break(const TimerState& s, const SchedulerConfig&) {
  return is_break_phase(s.state) && paused_for(s, PauseReason::BreakActivity);
}

// A running work session outside its pre-break window: the break is about to start there.
bool idle_pause_allowed(const TimerState& s, const SchedulerConfig& c) {
  // Idleness during a break never pauses through this test, and neither does a session that is
  // already paused for another reason.
  if (s.state != TimerPhase::Working || s.is_paused) return false;
  // With a warning of 60 s, 61 s remaining may still be paused and 60 s may not. Zero remaining is
  // let through as well, although it lies below the warning limit.
  return s.remaining_seconds == 0 || !c.pre_break_notification_enabled ||
         s.remaining_seconds > c.pre_break_warning_seconds;
}

CallerLog line(std::string_view message, log::Fields fields = {}) {
  return CallerLog{log::Level::Info, std::string(T), std::string(message), std::move(fields)};
}

std::chrono::seconds reset_threshold_of(const IdleConfig& cfg) {
  // Widened to 64 bits before multiplying, since a large minute count times 60 does not fit in 32
  // bits. The default of 5 gives 300 s, and 0 is raised to 1 and gives 60 s.
  return std::chrono::seconds(static_cast<std::int64_t>(std::max<std::uint32_t>(1, cfg.reset_after_minutes)) * 60);
}

}  // namespace

// A null clock is replaced by the system one here, so the polls can use monotonic_ without a test.
// The scheduler and the source are used without one too and must not be null.
IdleMonitor::IdleMonitor(std::shared_ptr<BreakScheduler> scheduler,
                         std::unique_ptr<IdleTimeSource> source, IdleConfig config,
                         std::shared_ptr<const runtime::MonotonicClock> monotonic)
    : scheduler_(std::move(scheduler)),
      source_(std::move(source)),
      monotonic_(monotonic ? std::move(monotonic) : runtime::system_monotonic_clock()),
      config_(config) {}

void IdleMonitor::update_idle_config(const IdleConfig& config) {
  {
    // A poll that is already under way keeps the copy it took in begin_poll; the new values count
    // from the next poll on.
    std::lock_guard lock(config_mu_);
    config_ = config;
  }
  log::debug(T, "Updated idle monitor configuration",
             {{"pause_after_seconds", config.pause_after_seconds},
              {"reset_after_minutes", config.reset_after_minutes},
              {"pause_breaks_on_activity", config.pause_breaks_on_activity},
              {"idle_detection_enabled", config.idle_detection_enabled}});
}

IdleConfig IdleMonitor::config() const {
  std::lock_guard lock(config_mu_);
  return config_;
}

// Answers from the last poll that updated the flag, without asking the source. Before the first
// poll the user counts as active.
bool IdleMonitor::is_user_active() const {
  std::lock_guard lock(state_mu_);
  return !state_.is_idle;
}

IdleMonitorState IdleMonitor::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

runtime::Status IdleMonitor::poll() {
  // Must come before the query: it uses up the waiting time noted by the previous poll, and
  // exclude_query_time then notes this one's.
  const std::optional<IdleConfig> cfg = begin_poll();
  if (!cfg) return runtime::success();
  const runtime::MonotonicClock::time_point asked = monotonic_->now();
  const IdleReading reading = source_->idle_duration();
  // Done before the reading is looked at, so a query that failed slowly is also kept out of the
  // next gap.
  exclude_query_time(monotonic_->now() - asked);
  return finish_poll(*cfg, reading);
}

runtime::Task<runtime::Status> IdleMonitor::poll_on(std::shared_ptr<IdleMonitor> monitor,
                                                     runtime::Executor& executor) {
  const std::optional<IdleConfig> cfg = monitor->begin_poll();
  if (!cfg) co_return runtime::success();
  const runtime::MonotonicClock::time_point asked = monitor->monotonic_->now();
  // The job holds the monitor: a query that answers after the task is gone still has its source.
  auto query = [monitor] { return monitor->source_->idle_duration(); };
  // No lock is held across this suspension; configuration and timer state may both change before
  // the task goes on.
  const IdleReading reading = co_await executor.run_blocking(std::move(query));
  monitor->exclude_query_time(monitor->monotonic_->now() - asked);
  co_return monitor->finish_poll(*cfg, reading);
}

void IdleMonitor::exclude_query_time(runtime::MonotonicClock::duration waited) {
  std::lock_guard lock(state_mu_);
  // The sum is kept until begin_poll takes it and sets it back to zero. A negative span counts as
  // zero, so it cannot lengthen the next gap.
  query_time_ += std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(waited), std::chrono::nanoseconds(0));
}

std::optional<IdleConfig> IdleMonitor::begin_poll() {
  const IdleConfig cfg = config();
  const TimerState snap = scheduler_->get_state();

  const runtime::UnixNanos now = scheduler_->wall_clock().now();
  const runtime::TimeScale scale = time_scale();
  std::optional<std::chrono::nanoseconds> gap;
  {
    std::lock_guard lock(state_mu_);
    const std::optional<runtime::UnixNanos> previous = state_.last_poll;
    // Stored on every poll, even with detection off, so switching it on later does not make the
    // time spent off look like a sleep.
    state_.last_poll = now;
    // The wait for the last poll's own query is the program's, not the user's.
    const std::chrono::nanoseconds waited = std::exchange(query_time_, std::chrono::nanoseconds(0));
    // There is no gap on the first poll or when the wall clock was set back. Otherwise, at normal
    // pace, polls 23 s apart with a 20 s query between them leave a gap of 3 s.
    if (previous && now >= *previous) {
      gap = scale.scheduled(std::max(std::chrono::nanoseconds(now - *previous) - waited, std::chrono::nanoseconds(0)));
    }
  }

  // A wake-up ends the poll before the query, so the idle time is not judged until the next poll.
  if (cfg.idle_detection_enabled && gap && whole_seconds(*gap) >= BreakScheduler::kWakeGapSeconds) {
    wake_rule(*gap, reset_threshold_of(cfg), snap);
    return std::nullopt;
  }
  if (!cfg.idle_detection_enabled) {
    disabled_rule(snap);
    return std::nullopt;
  }
  return cfg;
}

runtime::Status IdleMonitor::finish_poll(const IdleConfig& cfg, const IdleReading& reading) {
  // Leaves before any flag is touched: a failed query neither marks the user active nor releases a
  // pause.
  if (!reading.idle) return runtime::failure(reading.error);
  // Taken now: a slow query may have outlived the state the poll began on.
  const TimerState snap = scheduler_->get_state();
  const runtime::TimeScale scale = time_scale();
  const std::chrono::seconds reset_threshold = reset_threshold_of(cfg);
  // The user's idle time runs at the schedule's pace too, or a faster run would find nobody idle.
  const std::uint64_t s =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, whole_seconds(scale.scheduled(*reading.idle))));
  bool is_idle;
  {
    std::lock_guard lock(state_mu_);
    // A setting of 0 acts as 1; otherwise an idle time of 0 s would already count as idle. With
    // 30, the user is idle from 30 s on and active at 29 s.
    is_idle = s >= std::max<std::uint32_t>(1, cfg.pause_after_seconds);
    state_.is_idle = is_idle;
    state_.last_idle_seconds = s;
  }

  // Away long enough to start over: stop the cycle now, a fresh session when the user is back.
  // Only this poll writes the monitor's flags, so reading them here and setting them after the
  // reset races with nobody.
  if (s >= static_cast<std::uint64_t>(reset_threshold.count())) {
    bool pending;
    {
      std::lock_guard lock(state_mu_);
      pending = state_.pending_reset;
    }
    // A pending reset is not repeated while the user stays away. If the scheduler refuses, because
    // no phase is active or the pause is manual, the flag stays unset and the next poll asks
    // again.
    if (!pending &&
        scheduler_->full_reset_if(
            [](const TimerState& t, const SchedulerConfig&) {
              return is_active_phase(t.state) && !paused_manually(t);
            },
            line("Idle reset threshold reached; stopping timer", {{"idle_secs", s}}))) {
      // The reset ends whatever pause the monitor had caused, so both pause flags go with it;
      // pending_reset alone now decides what happens on return.
      std::lock_guard lock(state_mu_);
      state_.pending_reset = true;
      state_.idle_auto_paused = false;
      state_.break_activity_paused = false;
    }
    return runtime::success();
  }

  if (cfg.pause_breaks_on_activity) {
    // Input within the last two seconds counts as working through the break: an idle time of 0 or
    // 1 s pauses it, 2 s releases it. Outside a break only the release applies, which also clears
    // a leftover flag.
    if (!is_break_phase(snap.state) || s >= 2) {
      release_break_activity_pause(snap);
    } else {
      pause_break_for_activity(snap);
    }
  } else {
    bool was_paused_by_us;
    {
      // Read and cleared in one locked step, so the resume below is asked for once after the
      // setting is switched off, not on each poll.
      std::lock_guard lock(state_mu_);
      was_paused_by_us = state_.break_activity_paused;
      state_.break_activity_paused = false;
    }
    if (was_paused_by_us) {
      scheduler_->resume_from_pause_if(activity_paused_break,
                                       line("Break activity pausing disabled; resuming break timer"));
    }
  }

  if (is_idle) {
    {
      std::lock_guard lock(state_mu_);
      // One pause per idle spell: if somebody resumes the timer while the user is still idle, it
      // is not paused again until activity has cleared this flag.
      if (state_.idle_auto_paused) return runtime::success();
    }
    if (scheduler_->pause_with_reason_if(
            PauseReason::IdleAuto, idle_pause_allowed,
            line("Idle pause threshold reached; pausing timer", {{"idle_secs", s}}))) {
      // Set only when the scheduler accepted the pause. A refusal, for example inside the
      // pre-break window, leaves it unset and the next idle poll tries again.
      std::lock_guard lock(state_mu_);
      state_.idle_auto_paused = true;
    }
    return runtime::success();
  }

  // The choice is made and the flags cleared under the lock; the scheduler is called after it is
  // released.
  enum class Action { None, NewSession, MaybeResume } action = Action::None;
  {
    std::lock_guard lock(state_mu_);
    // A pending reset comes first: the cycle was stopped, so there is no paused session to resume
    // and a new one is started.
    if (state_.pending_reset) {
      state_.pending_reset = false;
      state_.idle_auto_paused = false;
      state_.break_activity_paused = false;
      action = Action::NewSession;
    } else if (state_.idle_auto_paused) {
      state_.idle_auto_paused = false;
      action = Action::MaybeResume;
    }
  }
  if (action == Action::NewSession) {
    log::info(T, "User activity detected after idle reset; starting new work session");
    scheduler_->start_working(true);
  } else if (action == Action::MaybeResume) {
    scheduler_->resume_from_pause_if(idle_paused_work,
                                     line("User activity detected; resuming auto-paused timer"));
  }
  return runtime::success();
}

void IdleMonitor::wake_rule(std::chrono::nanoseconds gap, std::chrono::seconds reset_threshold,
                            const TimerState& snap) {
  // A shorter gap, a manual pause or an inactive phase makes this false, and the timer is then not
  // reset on account of the sleep alone.
  const bool long_wake = BreakScheduler::gap_reaches(gap, reset_threshold) &&
                         is_active_phase(snap.state) && !paused_manually(snap);
  bool pending;
  {
    std::lock_guard lock(state_mu_);
    state_.is_idle = false;
    pending = state_.pending_reset;
    if (long_wake || pending) {
      state_.pending_reset = false;
      state_.idle_auto_paused = false;
      state_.break_activity_paused = false;
    } else {
      // The break flag is kept here: a break paused for activity is still paused, and the next
      // finished poll needs the flag to release it.
      state_.idle_auto_paused = false;
    }
  }
  const log::Fields gap_fields{{"wake_gap_secs", whole_seconds(gap)},
                               {"reset_threshold_secs", reset_threshold.count()}};
  if (long_wake && !pending) {
    // False means the scheduler did no reset for this gap, which is logged and otherwise accepted.
    if (!scheduler_->handle_long_wake_gap(gap, reset_threshold, "idle_monitor")) {
      log::debug(T, "System wake reset already handled or no longer needed", gap_fields);
    }
    return;
  }
  if (pending) {
    // Tells the scheduler that this long gap is dealt with here, before the new session starts. A
    // gap below the reset threshold skips the call, but the new session starts all the same.
    if (BreakScheduler::gap_reaches(gap, reset_threshold)) {
      scheduler_->mark_wake_reset_handled("idle_monitor_pending_reset");
    }
    log::info(T, "System wake detected after pending idle reset; starting new work session",
              gap_fields);
    scheduler_->full_reset();
    scheduler_->start_working(true);
    return;
  }
  if (!scheduler_->resume_from_pause_if(idle_paused_work,
                                        line("System wake detected; resuming auto-paused timer"))) {
    const TimerState now = scheduler_->get_state();
    log::debug(T, "System wake detected; timer state preserved",
               {{"state", log_name(now.state)},
                {"paused", now.is_paused},
                {"pause_reason", pause_reason_log(now.pause_reason)}});
  }
}

// Runs on every poll while detection is off. It forgets all the monitor's flags first, then asks
// for one conditional resume that does nothing when no matching pause exists.
void IdleMonitor::disabled_rule(const TimerState& /*snapshot*/) {
  bool was_break_activity;
  {
    std::lock_guard lock(state_mu_);
    was_break_activity = state_.break_activity_paused;
    state_.idle_auto_paused = false;
    state_.break_activity_paused = false;
    state_.pending_reset = false;
    state_.is_idle = false;
  }
  scheduler_->resume_from_pause_if(
      [was_break_activity](const TimerState& t, const SchedulerConfig& c) {
        // A work session paused for idleness is released whatever the flags said, but a break only
        // if the monitor had recorded that pause as its own.
        return idle_paused_work(t, c) || (was_break_activity && activity_paused_break(t, c));
      },
      line("Idle detection disabled; releasing idle-induced timer pause"));
}

void IdleMonitor::pause_break_for_activity(const TimerState& snap) {
  // A break paused for another reason, such as manually, is not taken over.
  if (snap.is_paused && snap.pause_reason != PauseReason::BreakActivity) return;
  {
    std::lock_guard lock(state_mu_);
    // While the flag is set no second pause is requested, so a break resumed by someone else runs
    // on until the release clears the flag.
    if (state_.break_activity_paused) return;
  }
  // Already paused for activity: the pause is taken over as the monitor's own.
  const bool ours =
      snap.is_paused ||
      scheduler_->pause_with_reason_if(
          PauseReason::BreakActivity,
          [](const TimerState& t, const SchedulerConfig&) {
            return is_break_phase(t.state) && !t.is_paused;
          },
          line("User activity detected during break; pausing break timer"));
  if (ours) {
    std::lock_guard lock(state_mu_);
    state_.break_activity_paused = true;
  }
}

// Clears the flag even if the resume is then refused, for instance because the break has ended;
// the next activity in a break can pause again.
void IdleMonitor::release_break_activity_pause(const TimerState& /*snapshot*/) {
  bool was;
  {
    std::lock_guard lock(state_mu_);
    was = state_.break_activity_paused;
    state_.break_activity_paused = false;
  }
  if (was) {
    scheduler_->resume_from_pause_if(activity_paused_break,
                                     line("No recent activity; resuming break timer"));
  }
}

IdleMonitorStart start_idle_monitor(runtime::Executor& executor,
                                    std::shared_ptr<BreakScheduler> scheduler, IdleConfig config,
                                    std::unique_ptr<IdleTimeSource> source) {
  auto monitor = std::make_shared<IdleMonitor>(std::move(scheduler), std::move(source), config);
  // On the clock, beside the scheduler loop: nothing the windows wait for delays a poll, so a
  // stalled window is never taken for a sleep of the machine.
  executor.spawn_on_clock(run_idle_monitor(monitor, executor), "idle_monitor");
  log::debug(T, "Idle monitor task started", {{"poll_interval_secs", IdleMonitor::kPollIntervalSeconds}});
  return IdleMonitorStart{std::move(monitor), {}};
}

IdleMonitorStart start_idle_monitor(runtime::Executor& executor,
                                    std::shared_ptr<BreakScheduler> scheduler, IdleConfig config) {
  std::string error;
  std::unique_ptr<IdleTimeSource> source = platform::make_idle_time_source(error);
  // Without a source no task is spawned, and the caller gets a null monitor with the reason.
  if (!source) return IdleMonitorStart{nullptr, std::move(error)};
  return start_idle_monitor(executor, std::move(scheduler), config, std::move(source));
}

// The task's own reference keeps the monitor alive for as long as the loop runs, even if the
// caller drops the one it was given.
runtime::Task<void> run_idle_monitor(std::shared_ptr<IdleMonitor> monitor, runtime::Executor& executor) {
  runtime::Interval interval(co_await asio::this_coro::executor,
                             std::chrono::seconds(IdleMonitor::kPollIntervalSeconds), monitor->time_scale());
  for (;;) {
    co_await interval.tick();
    // Awaited before the next tick, so two polls of this task never overlap, which the flag
    // handling in finish_poll relies on.
    const runtime::Status r = co_await IdleMonitor::poll_on(monitor, executor);
    if (!r.ok()) log::warn(T, "Idle monitor poll failed", {{"error", r.error()}});
  }
}

}  // namespace tovrane
