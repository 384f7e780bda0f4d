// Clock gaps (sleep, hibernation, stalls, clock changes), wake resets and timed pauses.
#include <limits>

#include "timer/break_scheduler.h"
#include "logging/logging.h"

namespace tovrane {

namespace {

constexpr std::string_view T = kSchedulerLogTarget;

std::int64_t whole_seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

bool BreakScheduler::gap_reaches(std::chrono::nanoseconds gap, std::chrono::seconds threshold) {
  constexpr std::int64_t kMaxWholeSeconds = std::numeric_limits<std::int64_t>::max() / runtime::kNanosPerSecond;
  if (threshold.count() > kMaxWholeSeconds) return false;
  return gap.count() >= threshold.count() * runtime::kNanosPerSecond;
}

void BreakScheduler::pause_for(std::chrono::nanoseconds duration) {
  const runtime::UnixNanos now = env_.wall_clock->now();
  runtime::UnixNanos deadline;
  // A deadline past the end of the clock's range means "paused until resumed by hand"; it is
  // pinned to the last representable instant rather than ending the process.
  if (__builtin_add_overflow(now, duration.count(), &deadline)) {
    deadline = duration.count() > 0 ? std::numeric_limits<runtime::UnixNanos>::max()
                                    : std::numeric_limits<runtime::UnixNanos>::min();
  }
  {
    std::lock_guard lock(deadline_mu_);
    pause_deadline_ = deadline;
  }
  log::info(T, "Pausing timer with timed auto-resume", {{"duration_secs", whole_seconds(duration)}});
  pause_with_reason(PauseReason::Manual);
}

bool BreakScheduler::check_pause_deadline() {
  runtime::UnixNanos deadline;
  runtime::UnixNanos now;
  {
    std::lock_guard lock(deadline_mu_);
    if (!pause_deadline_) return false;
    deadline = *pause_deadline_;
    now = env_.wall_clock->now();
  }
  if (now < deadline) return false;
  log::info(T, "Timed pause deadline elapsed; auto-resuming");
  resume_from_pause();
  return true;
}

bool BreakScheduler::handle_wall_clock_gap(std::chrono::nanoseconds gap) {
  if (whole_seconds(gap) < kWakeGapSeconds) return false;
  std::chrono::seconds threshold;
  {
    std::lock_guard lock(threshold_mu_);
    threshold = wake_reset_threshold_;
  }
  if (!handle_long_wake_gap(gap, threshold, "break_scheduler")) {
    const TimerState snapshot = get_state();
    log::Fields fields{{"wake_gap_secs", whole_seconds(gap)},
                       {"reset_threshold_secs", threshold.count()}};
    add_snapshot_fields(fields, snapshot);
    log::debug(T,
               "Scheduler detected wall-clock gap; preserving timer state and skipping catch-up tick",
               std::move(fields));
  }
  return true;
}

bool BreakScheduler::handle_long_wake_gap(std::chrono::nanoseconds gap,
                                          std::chrono::seconds threshold,
                                          std::string_view source) {
  if (!gap_reaches(gap, threshold)) return false;
  const runtime::UnixNanos now = env_.wall_clock->now();
  auto base_fields = [&] {
    return log::Fields{{"source", source},
                       {"wake_gap_secs", whole_seconds(gap)},
                       {"reset_threshold_secs", threshold.count()}};
  };

  bool duplicate = false;
  {
    // Held from the test to the mark, so two callers cannot both pass for the same wake.
    std::lock_guard lock(last_wake_mu_);
    duplicate = last_wake_reset_ && *last_wake_reset_ <= now &&
                (now - *last_wake_reset_) / runtime::kNanosPerSecond < kWakeDedupSeconds;
    if (!duplicate) last_wake_reset_ = now;
  }
  if (duplicate) {
    const TimerState snapshot = get_state();
    log::Fields fields = base_fields();
    add_snapshot_fields(fields, snapshot);
    log::debug(T, "Long wake gap reset already handled recently; skipping duplicate reset",
               std::move(fields));
    return false;
  }

  std::uint32_t work_minutes;
  {
    std::lock_guard lock(config_mu_);
    work_minutes = config_.work_minutes;
  }
  const std::uint32_t w = minutes_to_seconds(work_minutes);

  TimerState before;
  TimerState reset_copy;
  TimerState session_copy;
  {
    std::unique_lock state_lock(state_mu_);
    const bool manual_pause = state_.is_paused && state_.pause_reason == PauseReason::Manual;
    if (!is_active_phase(state_.state) || manual_pause) {
      state_lock.unlock();
      const TimerState snapshot = get_state();
      {
        std::lock_guard lock(last_wake_mu_);
        if (last_wake_reset_ == now) last_wake_reset_.reset();
      }
      log::Fields fields = base_fields();
      add_snapshot_fields(fields, snapshot);
      log::debug(T, "Long wake gap detected; preserving timer state", std::move(fields));
      return false;
    }
    before = state_;
    state_.state = TimerPhase::Idle;
    state_.pause_reason.reset();
    state_.remaining_seconds = 0;
    state_.total_seconds = 0;
    state_.is_paused = false;
    state_.breaks_completed = 0;
    reset_copy = state_;
    {
      std::lock_guard lock(prebreak_mu_);
      prebreak_warning_sent_ = false;
    }
    {
      std::lock_guard lock(wh_auto_paused_mu_);
      working_hours_auto_paused_ = false;
    }
    {
      std::lock_guard lock(posture_mu_);
      posture_elapsed_seconds_ = 0;
    }
    bump_generation(state_);
    state_.state = TimerPhase::Working;
    state_.remaining_seconds = w;
    state_.total_seconds = w;
    state_.pause_reason.reset();
    state_.is_paused = false;
    session_copy = state_;
  }
  log::Fields fields = base_fields();
  add_snapshot_fields(fields, before);
  fields.emplace_back("previous_breaks_completed", before.breaks_completed);
  log::info(T, "Long wake gap detected; starting fresh work session", std::move(fields));
  send(reset_copy);
  send(session_copy);
  note_first_work_session();
  return true;
}

void BreakScheduler::mark_wake_reset_handled(std::string_view source) {
  const runtime::UnixNanos now = env_.wall_clock->now();
  {
    std::lock_guard lock(last_wake_mu_);
    last_wake_reset_ = now;
  }
  log::debug(T, "Long wake gap reset marked as handled for dedupe", {{"source", source}});
}

}  // namespace tovrane
