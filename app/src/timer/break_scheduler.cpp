#include "timer/break_scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "diagnostics/analytics.h"
#include "logging/logging.h"

namespace tovrane {

namespace {

constexpr std::string_view T = kSchedulerLogTarget;

nlohmann::json break_kind(bool is_long) { return is_long ? "long" : "short"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and queries

BreakScheduler::BreakScheduler(SchedulerConfig config, settings::WorkingHoursConfig working_hours,
                               SchedulerEnvironment env)
    : env_(std::move(env)), config_(config), working_hours_(std::move(working_hours)) {
  if (!env_.wall_clock) env_.wall_clock = runtime::system_wall_clock();
  if (!env_.calendar) env_.calendar = runtime::system_local_calendar();
  if (!env_.analytics) {
    env_.analytics = [](std::string_view name, nlohmann::json properties) {
      analytics::track_event(name, std::move(properties));
    };
  }
}

BreakScheduler::Created BreakScheduler::create(SchedulerConfig config,
                                               settings::WorkingHoursConfig working_hours,
                                               SchedulerEnvironment env) {
  log::info(T, "Initializing break scheduler",
            {{"work_minutes", config.work_minutes},
             {"short_break_minutes", config.short_break_minutes},
             {"long_break_minutes", config.long_break_minutes},
             {"breaks_until_long", config.breaks_until_long},
             {"posture_enabled", config.posture_enabled},
             {"posture_minutes", config.posture_minutes},
             {"working_hours_enabled", working_hours.enabled}});
  std::shared_ptr<BreakScheduler> scheduler(
      new BreakScheduler(config, std::move(working_hours), std::move(env)));
  TimerReceiver receiver = scheduler->sender_.subscribe();
  return Created{std::move(scheduler), std::move(receiver)};
}

void BreakScheduler::track(std::string_view name, nlohmann::json properties) const {
  env_.analytics(name, std::move(properties));
}

void BreakScheduler::bump_generation(TimerState& state) {
  if (state.generation == std::numeric_limits<std::uint64_t>::max()) {
    std::fputs("work session generation overflow\n", stderr);
    std::abort();
  }
  ++state.generation;
}

void BreakScheduler::clear_pause_deadline() {
  std::lock_guard lock(deadline_mu_);
  pause_deadline_.reset();
}

void BreakScheduler::note_first_work_session() {
  bool expected = false;
  if (first_pomodoro_started_sent_.compare_exchange_strong(expected, true)) {
    track("first_pomodoro_started", nlohmann::json::object());
    log::info(T, "First pomodoro started - onboarding milestone");
  }
}

void BreakScheduler::add_snapshot_fields(log::Fields& fields, const TimerState& s) {
  fields.emplace_back("state", log_name(s.state));
  fields.emplace_back("paused", s.is_paused);
  fields.emplace_back("pause_reason", pause_reason_log(s.pause_reason));
}

TimerState BreakScheduler::get_state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

SchedulerConfig BreakScheduler::get_config() const {
  std::lock_guard lock(config_mu_);
  return config_;
}

settings::WorkingHoursConfig BreakScheduler::working_hours() const {
  std::lock_guard lock(working_hours_mu_);
  return working_hours_;
}

std::uint32_t BreakScheduler::posture_elapsed_seconds() const {
  std::lock_guard lock(posture_mu_);
  return posture_elapsed_seconds_;
}

bool BreakScheduler::prebreak_warning_sent() const {
  std::lock_guard lock(prebreak_mu_);
  return prebreak_warning_sent_;
}

bool BreakScheduler::working_hours_auto_paused() const {
  std::lock_guard lock(wh_auto_paused_mu_);
  return working_hours_auto_paused_;
}

std::optional<runtime::UnixNanos> BreakScheduler::pause_deadline() const {
  std::lock_guard lock(deadline_mu_);
  return pause_deadline_;
}

std::optional<runtime::UnixNanos> BreakScheduler::last_wake_reset() const {
  std::lock_guard lock(last_wake_mu_);
  return last_wake_reset_;
}

std::chrono::seconds BreakScheduler::wake_reset_threshold() const {
  std::lock_guard lock(threshold_mu_);
  return wake_reset_threshold_;
}

void BreakScheduler::update_config(const SchedulerConfig& config) {
  log::info(T, "Updating break scheduler configuration",
            {{"work_minutes", config.work_minutes},
             {"short_break_minutes", config.short_break_minutes},
             {"long_break_minutes", config.long_break_minutes},
             {"breaks_until_long", config.breaks_until_long},
             {"posture_enabled", config.posture_enabled},
             {"posture_minutes", config.posture_minutes}});
  std::optional<TimerState> changed;
  {
    std::lock_guard state_lock(state_mu_);
    std::lock_guard config_lock(config_mu_);
    if (is_active_phase(state_.state)) {
      std::uint32_t minutes = config.work_minutes;
      if (state_.state == TimerPhase::ShortBreak) minutes = config.short_break_minutes;
      if (state_.state == TimerPhase::LongBreak) minutes = config.long_break_minutes;
      const std::uint32_t length = minutes_to_seconds(minutes);
      const std::uint32_t elapsed = time_spent(state_);
      const std::uint32_t remaining = length - std::min(length, elapsed);
      if (length != state_.total_seconds || remaining != state_.remaining_seconds) {
        state_.total_seconds = length;
        state_.remaining_seconds = remaining;
        changed = state_;
      }
    }
    config_ = config;
  }
  if (changed) send(*changed);
}

void BreakScheduler::update_working_hours(const settings::WorkingHoursConfig& working_hours) {
  log::info(T, "Updating working hours configuration",
            {{"enabled", working_hours.enabled},
             {"mode", settings::log_name(working_hours.mode)}});
  std::lock_guard lock(working_hours_mu_);
  working_hours_ = working_hours;
}

void BreakScheduler::set_wake_reset_threshold(std::uint32_t minutes) {
  const std::int64_t secs = static_cast<std::int64_t>(std::max<std::uint32_t>(1, minutes)) * 60;
  {
    std::lock_guard lock(threshold_mu_);
    wake_reset_threshold_ = std::chrono::seconds(secs);
  }
  log::debug(T, "Updated scheduler wake reset threshold", {{"reset_threshold_secs", secs}});
}

std::optional<std::uint32_t> BreakScheduler::seconds_until_posture_reminder() const {
  std::optional<std::uint32_t> interval;
  {
    std::lock_guard lock(config_mu_);
    interval = posture_interval_seconds(config_);
  }
  if (!interval) return std::nullopt;
  {
    std::lock_guard lock(state_mu_);
    if (effective_phase(state_.state) != TimerPhase::Working) return std::nullopt;
  }
  std::lock_guard lock(posture_mu_);
  return posture_elapsed_seconds_ >= *interval ? 0 : *interval - posture_elapsed_seconds_;
}

std::optional<std::pair<BreakType, bool>> BreakScheduler::start_break_now() {
  const TimerState snapshot = get_state();
  const SchedulerConfig config = get_config();
  switch (snapshot.state) {
    case TimerPhase::Working:
    case TimerPhase::PreBreakWarning: {
      if (snapshot.state == TimerPhase::Working) {
        const bool at_end = snapshot.remaining_seconds <= 1;
        const bool in_window = config.pre_break_notification_enabled &&
                               snapshot.remaining_seconds <= config.pre_break_warning_seconds;
        if (!at_end && !in_window) return std::nullopt;
      }
      const bool is_long = next_break_is_long(snapshot.breaks_completed, config.breaks_until_long);
      start_break(is_long);
      return std::make_pair(is_long ? BreakType::Long : BreakType::Short, true);
    }
    case TimerPhase::ShortBreak:
      return std::make_pair(BreakType::Short, false);
    case TimerPhase::LongBreak:
      return std::make_pair(BreakType::Long, false);
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Phase transitions and user operations

void BreakScheduler::start_working(bool reset_posture) {
  clear_pause_deadline();
  TimerState copy;
  {
    std::lock_guard state_lock(state_mu_);
    std::lock_guard config_lock(config_mu_);
    const std::uint32_t d = minutes_to_seconds(config_.work_minutes);
    bump_generation(state_);
    state_.state = TimerPhase::Working;
    state_.remaining_seconds = d;
    state_.total_seconds = d;
    state_.pause_reason.reset();
    state_.is_paused = false;
    {
      std::lock_guard lock(prebreak_mu_);
      prebreak_warning_sent_ = false;
    }
    log::info(T, "Starting working session",
              {{"duration_seconds", d}, {"breaks_completed", state_.breaks_completed}});
    copy = state_;
  }
  if (reset_posture) {
    {
      std::lock_guard lock(posture_mu_);
      posture_elapsed_seconds_ = 0;
    }
    log::debug(T, "Reset posture elapsed counter");
  } else {
    log::debug(T, "Preserving posture elapsed counter");
  }
  send(copy);
  note_first_work_session();
}

void BreakScheduler::start_break(bool is_long) {
  clear_pause_deadline();
  TimerState copy;
  std::uint32_t d;
  {
    std::lock_guard state_lock(state_mu_);
    std::lock_guard config_lock(config_mu_);
    d = minutes_to_seconds(is_long ? config_.long_break_minutes : config_.short_break_minutes);
    state_.state = is_long ? TimerPhase::LongBreak : TimerPhase::ShortBreak;
    state_.remaining_seconds = d;
    state_.total_seconds = d;
    state_.pause_reason.reset();
    state_.is_paused = false;
    log::info(T, "Starting break period",
              {{"break_type", is_long ? "long" : "short"},
               {"duration_seconds", d},
               {"breaks_completed", state_.breaks_completed}});
    copy = state_;
  }
  send(copy);
  track("break_start", {{"break_type", break_kind(is_long)},
                        {"duration_seconds", d},
                        {"breaks_completed", copy.breaks_completed}});
}

void BreakScheduler::pause_with_reason(PauseReason reason) {
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    if (state_.is_paused && state_.pause_reason == reason) return;
    state_.is_paused = true;
    state_.pause_reason = reason;
    log::info(T, "Pausing timer",
              {{"state", log_name(state_.state)},
               {"remaining_seconds", state_.remaining_seconds},
               {"pause_reason", log_name(reason)}});
    copy = state_;
  }
  send(copy);
}

void BreakScheduler::pause_manually() {
  clear_pause_deadline();
  pause_with_reason(PauseReason::Manual);
}

void BreakScheduler::resume_from_pause() {
  clear_pause_deadline();
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    if (!state_.is_paused && !state_.pause_reason) return;
    state_.is_paused = false;
    state_.pause_reason.reset();
    log::info(T, "Resuming timer",
              {{"state", log_name(state_.state)}, {"remaining_seconds", state_.remaining_seconds}});
    copy = state_;
  }
  send(copy);
}

OpResult BreakScheduler::snooze(std::uint32_t seconds) {
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    if (!is_break_phase(state_.state)) return OpResult::failure(kSnoozeOutsideBreak);
    bump_generation(state_);
    state_.state = TimerPhase::Working;
    state_.remaining_seconds = seconds;
    state_.total_seconds = seconds;
    state_.is_paused = false;
    {
      std::lock_guard flag_lock(prebreak_mu_);
      prebreak_warning_sent_ = false;
    }
    log::info(T, "Snoozing current break and resuming work",
              {{"snooze_seconds", seconds}, {"breaks_completed", state_.breaks_completed}});
    copy = state_;
  }
  send(copy);
  track("break_snooze", {{"snooze_seconds", seconds}});
  return OpResult::success();
}

OpResult BreakScheduler::postpone(std::uint32_t seconds) {
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    if (state_.state != TimerPhase::Working) return OpResult::failure(kPostponeOutsideWork);
    state_.remaining_seconds = saturating_add(state_.remaining_seconds, seconds);
    state_.total_seconds = saturating_add(state_.total_seconds, seconds);
    log::info(T, "Postponed current work session",
              {{"added_seconds", seconds}, {"new_remaining_seconds", state_.remaining_seconds}});
    copy = state_;
  }
  send(copy);
  track("break_postpone", {{"added_seconds", seconds}, {"new_total_duration", copy.total_seconds}});
  return OpResult::success();
}

void BreakScheduler::skip_phase(SkipSource source) {
  std::unique_lock lock(state_mu_);
  if (is_break_phase(state_.state)) {
    interrupt_break(lock, source, "Skipping remaining break time");
    return;
  }
  if (state_.state == TimerPhase::Working) {
    const std::uint32_t planned = state_.total_seconds;
    const std::uint32_t worked = time_spent(state_);
    const float pct = completion_percentage(worked, planned);
    bool is_long;
    std::uint32_t skipped_length;
    {
      std::lock_guard config_lock(config_mu_);
      is_long = next_break_is_long(state_.breaks_completed, config_.breaks_until_long);
      skipped_length =
          minutes_to_seconds(is_long ? config_.long_break_minutes : config_.short_break_minutes);
    }
    state_.breaks_completed = saturating_add(state_.breaks_completed, 1);
    log::info(T, "Skipping upcoming break and continuing work",
              {{"breaks_completed", state_.breaks_completed}});
    lock.unlock();
    start_working(false);
    track("work_session_abandoned", {{"time_worked_seconds", worked},
                                     {"planned_duration", planned},
                                     {"completion_percentage", pct},
                                     {"abandon_reason", "skipped"}});
    track("upcoming_break_skipped", {{"source", source_name(source)},
                                     {"skipped_break_type", break_kind(is_long)},
                                     {"skipped_break_duration_seconds", skipped_length}});
    return;
  }
  log::warn(T, "Skip requested but timer is not in a skippable state",
            {{"state", log_name(state_.state)}});
}

std::optional<BreakType> BreakScheduler::skip_remaining_break(SkipSource source) {
  std::unique_lock lock(state_mu_);
  if (!is_break_phase(state_.state)) {
    log::debug(T, "Active break skip ignored because timer is no longer on a break",
               {{"state", log_name(state_.state)}});
    return std::nullopt;
  }
  return interrupt_break(lock, source, "Skipping remaining active break time");
}

BreakType BreakScheduler::interrupt_break(std::unique_lock<std::mutex>& lock, SkipSource source,
                                          std::string_view message) {
  const bool is_long = state_.state == TimerPhase::LongBreak;
  const std::uint32_t planned = state_.total_seconds;
  const std::uint32_t taken = time_spent(state_);
  const float pct = completion_percentage(taken, planned);
  log::info(T, message, {{"break_type", log_name(state_.state)}});
  state_.breaks_completed = saturating_add(state_.breaks_completed, 1);
  lock.unlock();
  start_working(true);
  track("break_interrupted", {{"source", source_name(source)},
                              {"break_type", break_kind(is_long)},
                              {"time_taken_seconds", taken},
                              {"planned_duration", planned},
                              {"completion_percentage", pct}});
  return is_long ? BreakType::Long : BreakType::Short;
}

void BreakScheduler::stop_and_reset() {
  clear_pause_deadline();
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    if (state_.state == TimerPhase::Working) {
      const std::uint32_t planned = state_.total_seconds;
      const std::uint32_t worked = time_spent(state_);
      track("work_session_abandoned", {{"time_worked_seconds", worked},
                                       {"planned_duration", planned},
                                       {"completion_percentage", completion_percentage(worked, planned)},
                                       {"abandon_reason", "stopped"}});
    }
    state_.state = TimerPhase::Idle;
    state_.remaining_seconds = 0;
    state_.total_seconds = 0;
    state_.is_paused = false;
    log::info(T, "Stopping timer and resetting state");
    copy = state_;
  }
  send(copy);
}

void BreakScheduler::full_reset() {
  clear_pause_deadline();
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    const std::uint32_t previous = state_.breaks_completed;
    state_.state = TimerPhase::Idle;
    state_.pause_reason.reset();
    state_.remaining_seconds = 0;
    state_.total_seconds = 0;
    state_.is_paused = false;
    state_.breaks_completed = 0;
    log::info(T, "Full reset: stopping timer and resetting cycle progress",
              {{"previous_breaks_completed", previous}});
    copy = state_;
  }
  {
    std::lock_guard lock(posture_mu_);
    posture_elapsed_seconds_ = 0;
  }
  send(copy);
}

void BreakScheduler::enter_daily_limit() {
  TimerState copy;
  {
    std::lock_guard lock(state_mu_);
    if (state_.state != TimerPhase::Working) return;
    state_.state = TimerPhase::DailyLimitReached;
    state_.pause_reason.reset();
    state_.remaining_seconds = 0;
    state_.total_seconds = 0;
    state_.is_paused = false;
    log::info(T, "Daily work limit reached");
    copy = state_;
  }
  send(copy);
  track("daily_limit_reached", {{"breaks_completed_today", copy.breaks_completed}});
}

}  // namespace tovrane
