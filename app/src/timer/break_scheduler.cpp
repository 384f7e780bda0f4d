/*
 * Runs the work and break timer's phase changes and user operations on one shared TimerState. An
 * operation opens a Transition, which takes the lock, changes the state, publishes the new
 * snapshot through send() while still locked, and queues its log lines and analytics events.
 * Calling finish() then unlocks and delivers that queue, so the sinks run without the scheduler's
 * lock. Methods ending in _locked take part in a transition the caller has already opened, which
 * lets one operation combine several of them into a single step. The posture counter, pause
 * deadline and pre-break warning flag live beside the state under the same lock.
 */
#include "timer/break_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "logging/logging.h"

namespace tovrane {

namespace {

constexpr std::string_view kBreakSchedulerTarget = kSchedulerLogTarget;

std::string break_kind(BreakType type) { return std::string(json_name(type)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transitions

BreakScheduler::Transition::Transition(const BreakScheduler& scheduler)
    : scheduler_(scheduler), lock_(scheduler.mu_) {}

// The message is copied into an owned string because the effect outlives this call and is
// delivered only in finish(). The same holds for the event name in track().
void BreakScheduler::Transition::log(log::Level level, std::string_view message, log::Fields fields) {
  effects_.push_back(
      Effect{false, level, std::string(kBreakSchedulerTarget), std::string(message), std::move(fields), {}});
}

// Keeps the caller's own log target, so a line announced through one of the conditional operations
// appears under the caller's name while keeping its place in this transition's order.
void BreakScheduler::Transition::log(CallerLog line) {
  effects_.push_back(Effect{false, line.level, std::move(line.target), std::move(line.message),
                            std::move(line.fields), {}});
}

// The event name travels in the effect's text field; the leading true is what makes finish() send
// it to analytics instead of the log.
void BreakScheduler::Transition::track(std::string_view name, nlohmann::json properties) {
  effects_.push_back(Effect{true, {}, {}, std::string(name), {}, std::move(properties)});
}

// Ends the transition. Shared state must be read or copied before this call, since the lock is
// gone afterwards, and a path that returns without it would drop the queued effects.
void BreakScheduler::Transition::finish() {
  // Unlocking comes first so that the hook and the sinks can call back into the scheduler or take
  // their time without holding up other threads. The price is that effects of two transitions on
  // different threads may interleave, though each one's own effects keep their order.
  lock_.unlock();
  const SchedulerEnvironment& env = scheduler_.env_;
  if (env.after_state_unlock) env.after_state_unlock();
  for (Effect& e : effects_) {
    if (e.is_event) {
      // Without an analytics sink the event is dropped silently; log lines are delivered either
      // way.
      if (env.analytics) env.analytics(e.text, std::move(e.properties));
    } else {
      log::event(e.level, e.target, e.text, std::move(e.fields));
    }
  }
  effects_.clear();
}

// ---------------------------------------------------------------------------------------------
// Construction and queries

BreakScheduler::BreakScheduler(SchedulerConfig config, settings::WorkingHoursConfig working_hours,
                               SchedulerEnvironment env)
    : env_(std::move(env)), config_(config), working_hours_(std::move(working_hours)) {
  // The clock and the calendar get system defaults when the caller leaves them empty, while the
  // analytics sink and the unlock hook may stay empty and are tested at each use.
  if (!env_.wall_clock) env_.wall_clock = runtime::system_wall_clock();
  if (!env_.calendar) env_.calendar = runtime::system_local_calendar();
}

BreakScheduler::Created BreakScheduler::create(SchedulerConfig config,
                                               settings::WorkingHoursConfig working_hours,
                                               SchedulerEnvironment env) {
  // Logged before the construction below because working_hours is moved from there.
  log::info(kBreakSchedulerTarget, "Initializing break scheduler",
            {{"work_minutes", config.work_minutes},
             {"short_break_minutes", config.short_break_minutes},
             {"long_break_minutes", config.long_break_minutes},
             {"breaks_until_long", config.breaks_until_long},
             {"posture_enabled", config.posture_enabled},
             {"posture_minutes", config.posture_minutes},
             {"working_hours_enabled", working_hours.enabled}});
  std::shared_ptr<BreakScheduler> scheduler(
      new BreakScheduler(config, std::move(working_hours), std::move(env)));
  // Subscribing before the scheduler is handed out means no caller can cause a transition that
  // precedes the returned receiver.
  TimerReceiver receiver = scheduler->sender_.subscribe();
  return Created{std::move(scheduler), std::move(receiver)};
}

void BreakScheduler::bump_generation(TimerState& state) {
  // Ends the process rather than wrap to zero, so a generation number is never reused for a later
  // work session. Both a full work period and a snooze take a new number.
  if (state.generation == std::numeric_limits<std::uint64_t>::max()) {
    std::fputs("work session generation overflow\n", stderr);
    std::abort();
  }
  ++state.generation;
}

// Appends to the fields the caller already has, so a log line can carry its own values followed by
// the timer snapshot.
void BreakScheduler::add_snapshot_fields(log::Fields& fields, const TimerState& s) {
  fields.emplace_back("state", log_name(s.state));
  fields.emplace_back("paused", s.is_paused);
  fields.emplace_back("pause_reason", pause_reason_log(s.pause_reason));
}

// The copy is made under the lock and returned after it is released, so the caller gets a
// consistent snapshot that may already be out of date. The other getters follow the same pattern.
TimerState BreakScheduler::get_state() const {
  Transition tx(*this);
  TimerState copy = state_;
  tx.finish();
  return copy;
}

SchedulerConfig BreakScheduler::get_config() const {
  Transition tx(*this);
  SchedulerConfig copy = config_;
  tx.finish();
  return copy;
}

settings::WorkingHoursConfig BreakScheduler::working_hours() const {
  Transition tx(*this);
  settings::WorkingHoursConfig copy = working_hours_;
  tx.finish();
  return copy;
}

std::uint32_t BreakScheduler::posture_elapsed_seconds() const {
  Transition tx(*this);
  const std::uint32_t value = posture_elapsed_seconds_;
  tx.finish();
  return value;
}

bool BreakScheduler::prebreak_warning_sent() const {
  Transition tx(*this);
  const bool value = prebreak_warning_sent_;
  tx.finish();
  return value;
}

bool BreakScheduler::working_hours_auto_paused() const {
  Transition tx(*this);
  const bool value = working_hours_auto_paused_;
  tx.finish();
  return value;
}

std::optional<runtime::UnixNanos> BreakScheduler::pause_deadline() const {
  Transition tx(*this);
  const std::optional<runtime::UnixNanos> value = pause_deadline_;
  tx.finish();
  return value;
}

std::optional<runtime::UnixNanos> BreakScheduler::last_wake_reset() const {
  Transition tx(*this);
  const std::optional<runtime::UnixNanos> value = last_wake_reset_;
  tx.finish();
  return value;
}

std::chrono::seconds BreakScheduler::wake_reset_threshold() const {
  Transition tx(*this);
  const std::chrono::seconds value = wake_reset_threshold_;
  tx.finish();
  return value;
}

// Applies new lengths to the running phase while keeping the time already spent in it. In a phase
// that is not active only the stored configuration changes. The comparisons use the new
// configuration, since config_ is replaced at the end.
void BreakScheduler::update_config(const SchedulerConfig& config) {
  Transition tx(*this);
  tx.log(log::Level::Info, "Updating break scheduler configuration",
         {{"work_minutes", config.work_minutes},
          {"short_break_minutes", config.short_break_minutes},
          {"long_break_minutes", config.long_break_minutes},
          {"breaks_until_long", config.breaks_until_long},
          {"posture_enabled", config.posture_enabled},
          {"posture_minutes", config.posture_minutes}});
  if (is_active_phase(state_.state)) {
    std::uint32_t minutes = config.work_minutes;
    if (state_.state == TimerPhase::ShortBreak) minutes = config.short_break_minutes;
    if (state_.state == TimerPhase::LongBreak) minutes = config.long_break_minutes;
    const std::uint32_t length = minutes_to_seconds(minutes);
    const std::uint32_t elapsed = time_spent(state_);
    // Capping the elapsed time at the new length keeps the unsigned subtraction from wrapping:
    // with 900 s spent and a new length of 600 s, remaining is 0, not a huge number.
    std::uint32_t remaining = length - std::min(length, elapsed);
    // A session made shorter than the time already worked (or cut into its last seconds) does
    // not end at once while the user is still in the settings: it ends as every session does,
    // after its pre-break warning. The session is never made longer than it was.
    if (state_.state == TimerPhase::Working && config.pre_break_notification_enabled) {
      // The smallest of three limits: the warning time, the new session length and what was left
      // before the change. With a 30 s warning and 600 s left, a session cut to nothing gets 30 s;
      // with only 12 s left it keeps 12 s, which is why the session cannot grow here.
      const std::uint32_t warning =
          std::min({config.pre_break_warning_seconds, length, state_.remaining_seconds});
      if (remaining < warning) {
        // A warning already given for this session was given for a break further away (it was
        // postponed since): the new end gets its own.
        if (state_.remaining_seconds > config.pre_break_warning_seconds) prebreak_warning_sent_ = false;
        tx.log(log::Level::Info, "Work session shortened past the time worked; the break follows its warning",
               {{"time_worked_seconds", elapsed}, {"remaining_seconds", warning}});
        remaining = warning;
      }
    }
    // Subscribers hear of it only when the length or the remaining time really changed, so saving
    // unrelated settings publishes nothing.
    if (length != state_.total_seconds || remaining != state_.remaining_seconds) {
      state_.total_seconds = length;
      state_.remaining_seconds = remaining;
      send(state_);
    }
  }
  config_ = config;
  tx.finish();
}

// Stores the new hours only. The timer phase and the automatic pause flag are left as they are,
// and nothing is published to subscribers.
void BreakScheduler::update_working_hours(const settings::WorkingHoursConfig& working_hours) {
  Transition tx(*this);
  tx.log(log::Level::Info, "Updating working hours configuration",
         {{"enabled", working_hours.enabled}, {"mode", settings::log_name(working_hours.mode)}});
  working_hours_ = working_hours;
  tx.finish();
}

void BreakScheduler::set_wake_reset_threshold(std::uint32_t minutes) {
  // Zero is raised to one minute, giving a threshold of at least 60 s. Widening to 64 bits before
  // multiplying keeps even the largest 32-bit minute count from overflowing.
  const std::int64_t secs = static_cast<std::int64_t>(std::max<std::uint32_t>(1, minutes)) * 60;
  Transition tx(*this);
  wake_reset_threshold_ = std::chrono::seconds(secs);
  tx.log(log::Level::Debug, "Updated scheduler wake reset threshold", {{"reset_threshold_secs", secs}});
  tx.finish();
}

std::optional<std::uint32_t> BreakScheduler::seconds_until_posture_reminder() const {
  Transition tx(*this);
  std::optional<std::uint32_t> answer;
  const std::optional<std::uint32_t> interval = posture_interval_seconds(config_);
  // No answer when the configuration yields no posture interval or the effective phase is not
  // work; zero means the reminder is due. With an interval of 1800 s, 1750 s elapsed gives 50, and
  // 1900 s gives 0 because the comparison guards the unsigned subtraction.
  if (interval && effective_phase(state_.state) == TimerPhase::Working) {
    answer = posture_elapsed_seconds_ >= *interval ? 0 : *interval - posture_elapsed_seconds_;
  }
  tx.finish();
  return answer;
}

// Answers the break type and whether this call started it. A break already running is reported
// with false and left untouched, so a repeated request does not restart its countdown. An empty
// answer means no break is running and none was started.
std::optional<std::pair<BreakType, bool>> BreakScheduler::start_break_now() {
  Transition tx(*this);
  std::optional<std::pair<BreakType, bool>> answer;
  switch (state_.state) {
    case TimerPhase::Working:
    case TimerPhase::PreBreakWarning: {
      if (state_.state == TimerPhase::Working) {
        // A working session gives way only at its end or inside the warning window. With a 30 s
        // warning, 30 s left starts the break and 31 s does not; with warnings turned off, only
        // the last second counts. This turns away a request that arrives after the session was
        // postponed or replaced.
        const bool at_end = state_.remaining_seconds <= 1;
        const bool in_window = config_.pre_break_notification_enabled &&
                               state_.remaining_seconds <= config_.pre_break_warning_seconds;
        if (!at_end && !in_window) break;
      }
      // The type follows from the breaks counted so far; starting the break does not raise that
      // count.
      const BreakType type = next_break_type(state_.breaks_completed, config_.breaks_until_long);
      start_break_locked(tx, type);
      answer = std::make_pair(type, true);
      break;
    }
    case TimerPhase::ShortBreak:
      answer = std::make_pair(BreakType::Short, false);
      break;
    case TimerPhase::LongBreak:
      answer = std::make_pair(BreakType::Long, false);
      break;
    default:
      break;
  }
  tx.finish();
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Phase transitions and user operations

std::uint32_t BreakScheduler::enter_full_work_period_locked() {
  // Sets up a full session under a new generation and clears the pause, but neither publishes nor
  // logs, so the caller must do both. The completed break count, the posture counter and the
  // warning flag are left to the caller as well.
  const std::uint32_t d = minutes_to_seconds(config_.work_minutes);
  bump_generation(state_);
  state_.state = TimerPhase::Working;
  state_.remaining_seconds = d;
  state_.total_seconds = d;
  state_.pause_reason.reset();
  state_.is_paused = false;
  return d;
}

void BreakScheduler::note_first_work_period_locked(Transition& tx) {
  // The flag is set in the same locked step that queues the event, so two threads starting
  // sessions at once cannot both report the milestone.
  if (first_pomodoro_started_sent_) return;
  first_pomodoro_started_sent_ = true;
  tx.track("first_pomodoro_started", nlohmann::json::object());
  tx.log(log::Level::Info, "First pomodoro started - onboarding milestone");
}

// Begins a fresh full session, dropping a pending pause deadline so that it cannot act on the new
// session, and clearing the warning flag so that this session gets its own warning. The flag
// argument decides whether the posture counter restarts: an interrupted break resets it, a skipped
// upcoming break does not.
void BreakScheduler::start_working_locked(Transition& tx, bool reset_posture) {
  pause_deadline_.reset();
  const std::uint32_t d = enter_full_work_period_locked();
  prebreak_warning_sent_ = false;
  tx.log(log::Level::Info, "Starting working session",
         {{"duration_seconds", d}, {"breaks_completed", state_.breaks_completed}});
  if (reset_posture) {
    posture_elapsed_seconds_ = 0;
    tx.log(log::Level::Debug, "Reset posture elapsed counter");
  } else {
    tx.log(log::Level::Debug, "Preserving posture elapsed counter");
  }
  send(state_);
  note_first_work_period_locked(tx);
}

void BreakScheduler::start_working(bool reset_posture) {
  Transition tx(*this);
  start_working_locked(tx, reset_posture);
  tx.finish();
}

// Switches to the break whatever the current phase is, so callers that need a condition must check
// it under the same lock, as start_break_now() does. A pause and its deadline are dropped, so the
// break starts counting at once. The completed break count stays as it was.
void BreakScheduler::start_break_locked(Transition& tx, BreakType type) {
  pause_deadline_.reset();
  const std::uint32_t d = break_seconds(type, config_);
  state_.state = break_phase(type);
  state_.remaining_seconds = d;
  state_.total_seconds = d;
  state_.pause_reason.reset();
  state_.is_paused = false;
  tx.log(log::Level::Info, "Starting break period",
         {{"break_type", break_kind(type)},
          {"duration_seconds", d},
          {"breaks_completed", state_.breaks_completed}});
  send(state_);
  tx.track("break_start", {{"break_type", break_kind(type)},
                           {"duration_seconds", d},
                           {"breaks_completed", state_.breaks_completed}});
}

void BreakScheduler::start_break(BreakType type) {
  Transition tx(*this);
  start_break_locked(tx, type);
  tx.finish();
}

void BreakScheduler::pause_locked(Transition& tx, PauseReason reason) {
  // Pausing again for the same reason is silent. A different reason replaces the old one and is
  // published, so the last reason given is the one in force.
  if (state_.is_paused && state_.pause_reason == reason) return;
  state_.is_paused = true;
  state_.pause_reason = reason;
  tx.log(log::Level::Info, "Pausing timer",
         {{"state", log_name(state_.state)},
          {"remaining_seconds", state_.remaining_seconds},
          {"pause_reason", log_name(reason)}});
  send(state_);
}

void BreakScheduler::pause_with_reason(PauseReason reason) {
  Transition tx(*this);
  pause_locked(tx, reason);
  tx.finish();
}

// Tests the condition and pauses under one lock, so the state cannot change between the check and
// the act. The condition runs with the lock held and should decide from the state and
// configuration it is given. The answer is the condition's result: it is true even when the timer
// was already paused for that reason and nothing changed.
bool BreakScheduler::pause_with_reason_if(PauseReason reason, const StateCondition& when,
                                          std::optional<CallerLog> announce) {
  Transition tx(*this);
  const bool go = when(state_, config_);
  if (go) {
    // Queued before the pause so that the caller's explanation comes ahead of the scheduler's own
    // "Pausing timer" line.
    if (announce) tx.log(std::move(*announce));
    pause_locked(tx, reason);
  }
  tx.finish();
  return go;
}

void BreakScheduler::pause_manually() {
  Transition tx(*this);
  // Cleared before pausing because pause_locked() returns early when the timer is already paused
  // manually; a timed pause thus becomes an open-ended one even then.
  pause_deadline_.reset();
  pause_locked(tx, PauseReason::Manual);
  tx.finish();
}

void BreakScheduler::resume_locked(Transition& tx) {
  // The deadline goes even when the timer is not paused. A reason left without the paused flag
  // also counts as something to clear and publish; only when both are absent does the method stop
  // here.
  pause_deadline_.reset();
  if (!state_.is_paused && !state_.pause_reason) return;
  state_.is_paused = false;
  state_.pause_reason.reset();
  tx.log(log::Level::Info, "Resuming timer",
         {{"state", log_name(state_.state)}, {"remaining_seconds", state_.remaining_seconds}});
  send(state_);
}

void BreakScheduler::resume_from_pause() {
  Transition tx(*this);
  resume_locked(tx);
  tx.finish();
}

// The resuming counterpart of pause_with_reason_if(): check and change share one lock, and true
// means the condition held, not that the timer had been paused.
bool BreakScheduler::resume_from_pause_if(const StateCondition& when,
                                          std::optional<CallerLog> announce) {
  Transition tx(*this);
  const bool go = when(state_, config_);
  if (go) {
    if (announce) tx.log(std::move(*announce));
    resume_locked(tx);
  }
  tx.finish();
  return go;
}

// Replaces the running break with a work session of exactly the given length. The completed break
// count is not raised, so under an unchanged configuration the same type of break comes up again
// afterwards. Outside a break it fails and changes nothing.
runtime::Status BreakScheduler::snooze(std::uint32_t seconds) {
  Transition tx(*this);
  if (!is_break_phase(state_.state)) {
    tx.finish();
    return runtime::failure(kSnoozeOutsideBreak);
  }
  // The snoozed stretch counts as a new work session, so it takes its own generation and, with the
  // flag cleared below, its own pre-break warning.
  bump_generation(state_);
  state_.state = TimerPhase::Working;
  state_.remaining_seconds = seconds;
  state_.total_seconds = seconds;
  state_.is_paused = false;
  prebreak_warning_sent_ = false;
  tx.log(log::Level::Info, "Snoozing current break and resuming work",
         {{"snooze_seconds", seconds}, {"breaks_completed", state_.breaks_completed}});
  send(state_);
  tx.track("break_snooze", {{"snooze_seconds", seconds}});
  tx.finish();
  return runtime::success();
}

runtime::Status BreakScheduler::postpone(std::uint32_t seconds) {
  Transition tx(*this);
  if (state_.state != TimerPhase::Working) {
    tx.finish();
    return runtime::failure(kPostponeOutsideWork);
  }
  // Remaining and total grow together so that the time worked stays the same: 300 s left of 1500
  // s, postponed by 300 s, becomes 600 s of 1800 s, with 1200 s worked in both cases. The
  // additions stop at the largest value instead of wrapping to a short session. The generation is
  // kept because the same session goes on.
  state_.remaining_seconds = saturating_add(state_.remaining_seconds, seconds);
  state_.total_seconds = saturating_add(state_.total_seconds, seconds);
  tx.log(log::Level::Info, "Postponed current work session",
         {{"added_seconds", seconds}, {"new_remaining_seconds", state_.remaining_seconds}});
  send(state_);
  tx.track("break_postpone", {{"added_seconds", seconds}, {"new_total_duration", state_.total_seconds}});
  tx.finish();
  return runtime::success();
}

// During a break this ends the break; during work it gives up the coming break and starts a full
// new session. Both count as a break taken and answer the type skipped. Other phases only leave a
// warning in the log and give an empty answer.
std::optional<BreakType> BreakScheduler::skip_phase(SkipSource source) {
  Transition tx(*this);
  std::optional<BreakType> skipped;
  if (is_break_phase(state_.state)) {
    skipped = interrupt_break_locked(tx, source, "Skipping remaining break time");
  } else if (state_.state == TimerPhase::Working) {
    // The figures for the events are read first, since start_working_locked() overwrites the total
    // and remaining time. The break type is likewise chosen before the count goes up, otherwise it
    // would name the break after the skipped one.
    const std::uint32_t planned = state_.total_seconds;
    const std::uint32_t worked = time_spent(state_);
    const float pct = completion_percentage(worked, planned);
    const BreakType type = next_break_type(state_.breaks_completed, config_.breaks_until_long);
    const std::uint32_t skipped_length = break_seconds(type, config_);
    skipped = type;
    state_.breaks_completed = saturating_add(state_.breaks_completed, 1);
    tx.log(log::Level::Info, "Skipping upcoming break and continuing work",
           {{"breaks_completed", state_.breaks_completed}});
    // The posture counter keeps running across a skipped break.
    start_working_locked(tx, false);
    tx.track("work_session_abandoned", {{"time_worked_seconds", worked},
                                        {"planned_duration", planned},
                                        {"completion_percentage", pct},
                                        {"abandon_reason", "skipped"}});
    tx.track("upcoming_break_skipped", {{"source", source_name(source)},
                                        {"skipped_break_type", break_kind(type)},
                                        {"skipped_break_duration_seconds", skipped_length}});
  } else {
    tx.log(log::Level::Warn, "Skip requested but timer is not in a skippable state",
           {{"state", log_name(state_.state)}});
  }
  tx.finish();
  return skipped;
}

// Unlike skip_phase(), this leaves a work session alone. A request that arrives just after the
// break has ended is therefore ignored instead of throwing away the session that has begun.
std::optional<BreakType> BreakScheduler::skip_remaining_break(SkipSource source) {
  Transition tx(*this);
  std::optional<BreakType> skipped;
  if (is_break_phase(state_.state)) {
    skipped = interrupt_break_locked(tx, source, "Skipping remaining active break time");
  } else {
    tx.log(log::Level::Debug, "Active break skip ignored because timer is no longer on a break",
           {{"state", log_name(state_.state)}});
  }
  tx.finish();
  return skipped;
}

BreakType BreakScheduler::interrupt_break_locked(Transition& tx, SkipSource source,
                                                 std::string_view message) {
  // The phase must be a break, as both callers check under the same lock; otherwise this would
  // dereference an empty optional. Type and times are taken before the restart below replaces
  // them.
  const BreakType type = *break_type_of(state_.state);
  const std::uint32_t planned = state_.total_seconds;
  const std::uint32_t taken = time_spent(state_);
  const float pct = completion_percentage(taken, planned);
  tx.log(log::Level::Info, message, {{"break_type", log_name(state_.state)}});
  // A skipped break counts like a completed one for the long-break rule.
  state_.breaks_completed = saturating_add(state_.breaks_completed, 1);
  start_working_locked(tx, true);
  tx.track("break_interrupted", {{"source", source_name(source)},
                                 {"break_type", break_kind(type)},
                                 {"time_taken_seconds", taken},
                                 {"planned_duration", planned},
                                 {"completion_percentage", pct}});
  return type;
}

void BreakScheduler::stop_and_reset() {
  Transition tx(*this);
  pause_deadline_.reset();
  // Only an unfinished work session is reported as abandoned, and it must be measured before the
  // fields below are zeroed. The completed break count and the posture counter survive a stop,
  // unlike in full_reset().
  if (state_.state == TimerPhase::Working) {
    const std::uint32_t planned = state_.total_seconds;
    const std::uint32_t worked = time_spent(state_);
    tx.track("work_session_abandoned", {{"time_worked_seconds", worked},
                                        {"planned_duration", planned},
                                        {"completion_percentage", completion_percentage(worked, planned)},
                                        {"abandon_reason", "stopped"}});
  }
  state_.state = TimerPhase::Idle;
  state_.remaining_seconds = 0;
  state_.total_seconds = 0;
  state_.is_paused = false;
  tx.log(log::Level::Info, "Stopping timer and resetting state");
  send(state_);
  tx.finish();
}

void BreakScheduler::clear_cycle_locked() {
  // Clears the timer and the cycle count without logging or publishing. The pause deadline and the
  // posture counter lie outside TimerState, so the caller handles them, as full_reset_locked()
  // does.
  state_.state = TimerPhase::Idle;
  state_.pause_reason.reset();
  state_.remaining_seconds = 0;
  state_.total_seconds = 0;
  state_.is_paused = false;
  state_.breaks_completed = 0;
}

void BreakScheduler::full_reset_locked(Transition& tx) {
  pause_deadline_.reset();
  // Saved for the log line, because clear_cycle_locked() sets the count to zero.
  const std::uint32_t previous = state_.breaks_completed;
  clear_cycle_locked();
  posture_elapsed_seconds_ = 0;
  tx.log(log::Level::Info, "Full reset: stopping timer and resetting cycle progress",
         {{"previous_breaks_completed", previous}});
  send(state_);
}

void BreakScheduler::full_reset() {
  Transition tx(*this);
  full_reset_locked(tx);
  tx.finish();
}

// Lets a caller reset only if a condition still holds at that moment, with no gap between the test
// and the reset. The optional announcement is queued ahead of the reset's own line.
bool BreakScheduler::full_reset_if(const StateCondition& when, std::optional<CallerLog> announce) {
  Transition tx(*this);
  const bool go = when(state_, config_);
  if (go) {
    if (announce) tx.log(std::move(*announce));
    full_reset_locked(tx);
  }
  tx.finish();
  return go;
}

// Takes effect only from a work session. Once the limit phase is entered, further calls do
// nothing, so the event and the log line are not repeated. The break count is kept, as the event
// reports it.
void BreakScheduler::enter_daily_limit() {
  Transition tx(*this);
  if (state_.state == TimerPhase::Working) {
    state_.state = TimerPhase::DailyLimitReached;
    state_.pause_reason.reset();
    state_.remaining_seconds = 0;
    state_.total_seconds = 0;
    state_.is_paused = false;
    tx.log(log::Level::Info, "Daily work limit reached");
    send(state_);
    tx.track("daily_limit_reached", {{"breaks_completed_today", state_.breaks_completed}});
  }
  tx.finish();
}

}  // namespace tovrane
