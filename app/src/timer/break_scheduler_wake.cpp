// Clock gaps (sleep, hibernation, stalls, clock changes), wake resets and timed pauses.
#include <limits>

#include "timer/break_scheduler.h"
#include "logging/logging.h"

namespace tovrane {

namespace {

// Drops the fraction, so a gap of 29.9 s counts as 29 and stays below the 30 s wake limit.
std::int64_t truncated_seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

bool BreakScheduler::gap_reaches(std::chrono::nanoseconds gap, std::chrono::seconds threshold) {
  constexpr std::int64_t kMaxWholeSeconds = std::numeric_limits<std::int64_t>::max() / runtime::kNanosPerSecond;
  // Beyond this limit the multiplication below would overflow. No gap held in 64-bit nanoseconds
  // can reach such a threshold, so the answer is false without computing it.
  if (threshold.count() > kMaxWholeSeconds) return false;
  return gap.count() >= threshold.count() * runtime::kNanosPerSecond;
}

void BreakScheduler::pause_for(std::chrono::nanoseconds duration) {
  Transition tx(*this);
  const runtime::UnixNanos now = env_.wall_clock->now();
  runtime::UnixNanos deadline;
  // A deadline past the end of the clock's range means "paused until resumed by hand"; it is
  // pinned to the last representable instant rather than ending the process.
  if (__builtin_add_overflow(now, duration.count(), &deadline)) {
    // On overflow the builtin leaves a wrapped value in deadline, so it must be replaced. The sign
    // of the duration tells which end of the range was passed.
    deadline = duration.count() > 0 ? std::numeric_limits<runtime::UnixNanos>::max()
                                    : std::numeric_limits<runtime::UnixNanos>::min();
  }
  // Set in the same transition as the pause, so no tick can see the new deadline before the pause
  // is in place.
  pause_deadline_ = deadline;
  tx.log(log::Level::Info, "Pausing timer with timed auto-resume",
         {{"duration_secs", truncated_seconds(duration)}});
  pause_locked(tx, PauseReason::Manual);
  tx.finish();
}

bool BreakScheduler::pause_deadline_passed_locked(Transition& tx) {
  if (!pause_deadline_) return false;
  // The deadline instant itself already counts as elapsed.
  if (env_.wall_clock->now() < *pause_deadline_) return false;
  tx.log(log::Level::Info, "Timed pause deadline elapsed; auto-resuming");
  resume_locked(tx);
  return true;
}

bool BreakScheduler::check_pause_deadline() {
  Transition tx(*this);
  const bool resumed = pause_deadline_passed_locked(tx);
  tx.finish();
  return resumed;
}

bool BreakScheduler::wall_clock_gap_locked(Transition& tx, std::chrono::nanoseconds gap) {
  if (truncated_seconds(gap) < kWakeGapSeconds) return false;
  const std::chrono::seconds threshold = wake_reset_threshold_;
  // False covers a gap under the threshold, a duplicate and a preserved state alike, so the last
  // two write this line after their own.
  if (!long_wake_gap_locked(tx, gap, threshold, "break_scheduler")) {
    log::Fields fields{{"wake_gap_secs", truncated_seconds(gap)},
                       {"reset_threshold_secs", threshold.count()}};
    add_snapshot_fields(fields, state_);
    tx.log(log::Level::Debug,
           "Scheduler detected wall-clock gap; preserving timer state and skipping catch-up tick",
           std::move(fields));
  }
  // True even when nothing was restarted, which makes the tick return before its countdown. With
  // the 300 s default threshold, a 120 s gap leaves the remaining seconds as they were.
  return true;
}

bool BreakScheduler::handle_wall_clock_gap(std::chrono::nanoseconds gap) {
  Transition tx(*this);
  const bool handled = wall_clock_gap_locked(tx, gap);
  tx.finish();
  return handled;
}

bool BreakScheduler::long_wake_gap_locked(Transition& tx, std::chrono::nanoseconds gap,
                                          std::chrono::seconds threshold, std::string_view source) {
  if (!gap_reaches(gap, threshold)) return false;
  const runtime::UnixNanos now = env_.wall_clock->now();
  log::Fields fields{{"source", source},
                     {"wake_gap_secs", truncated_seconds(gap)},
                     {"reset_threshold_secs", threshold.count()}};

  // The same wake seen a second time, by the loop and the idle monitor each.
  const bool duplicate = last_wake_reset_ && *last_wake_reset_ <= now &&
                         env_.time_scale.scheduled(std::chrono::nanoseconds(now - *last_wake_reset_)) <
                             std::chrono::seconds(kWakeDedupSeconds);
  // After a reset at 1000 s, a second report at 1004 s of schedule time is a duplicate and one at
  // 1010 s is not. The recorded time stays unchanged, so repeated reports do not extend the
  // window. A record later than now, after the clock was set back, does not count.
  if (duplicate) {
    add_snapshot_fields(fields, state_);
    tx.log(log::Level::Debug, "Long wake gap reset already handled recently; skipping duplicate reset",
           std::move(fields));
    return false;
  }

  // Only a pause the user made by hand survives a long gap. A session paused for another reason,
  // or with none recorded, is restarted.
  const bool manual_pause = state_.is_paused && state_.pause_reason == PauseReason::Manual;
  if (!is_active_phase(state_.state) || manual_pause) {
    // A wake that restarts nothing leaves no mark, so a later one is not taken for its duplicate.
    last_wake_reset_.reset();
    add_snapshot_fields(fields, state_);
    tx.log(log::Level::Debug, "Long wake gap detected; preserving timer state", std::move(fields));
    return false;
  }

  last_wake_reset_ = now;
  const TimerState before = state_;
  clear_cycle_locked();
  // Copied before the new work period overwrites state_, so that the receiver gets the cleared
  // idle state first and the fresh session second.
  const TimerState reset = state_;
  prebreak_warning_sent_ = false;
  // Left set, this flag would let a later tick inside working hours lift a pause that working
  // hours did not cause.
  working_hours_auto_paused_ = false;
  posture_elapsed_seconds_ = 0;
  enter_full_work_period_locked();

  add_snapshot_fields(fields, before);
  fields.emplace_back("previous_breaks_completed", before.breaks_completed);
  tx.log(log::Level::Info, "Long wake gap detected; starting fresh work session", std::move(fields));
  send(reset);
  send(state_);
  note_first_work_period_locked(tx);
  return true;
}

bool BreakScheduler::handle_long_wake_gap(std::chrono::nanoseconds gap,
                                          std::chrono::seconds threshold,
                                          std::string_view source) {
  Transition tx(*this);
  const bool restarted = long_wake_gap_locked(tx, gap, threshold, source);
  tx.finish();
  return restarted;
}

// Opens the dedup window without touching the timer state: a long gap reported within the next 10
// s of schedule time is then skipped as a duplicate.
void BreakScheduler::mark_wake_reset_handled(std::string_view source) {
  Transition tx(*this);
  last_wake_reset_ = env_.wall_clock->now();
  tx.log(log::Level::Debug, "Long wake gap reset marked as handled for dedupe", {{"source", source}});
  tx.finish();
}

}  // namespace tovrane
