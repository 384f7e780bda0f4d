/*
 * Gives the timer's enums and state their JSON and log forms, and forecasts when the next break of
 * a kind comes. Everything works on its arguments alone, so a caller can pass a copy of the state
 * without holding the scheduler's lock. The forecast adds with saturation, so very long settings
 * never wrap to a short answer.
 */
#include "timer/break_scheduler_types.h"

#include <array>

namespace tovrane {

std::string_view json_name(TimerPhase phase) {
  // Indexed by the enumerator's numeric value, so the order must follow the enum's declaration,
  // and a new phase needs its entry at the same position.
  static constexpr std::array<std::string_view, 7> names{
      "idle", "working", "shortBreak", "longBreak", "postureReminder", "preBreakWarning",
      "dailyLimitReached"};
  return names[static_cast<std::size_t>(phase)];
}

std::string_view log_name(TimerPhase phase) {
  static constexpr std::array<std::string_view, 7> names{
      "Idle", "Working", "ShortBreak", "LongBreak", "PostureReminder", "PreBreakWarning",
      "DailyLimitReached"};
  return names[static_cast<std::size_t>(phase)];
}

std::string_view json_name(PauseReason reason) {
  static constexpr std::array<std::string_view, 3> names{"manual", "idleAuto", "breakActivity"};
  return names[static_cast<std::size_t>(reason)];
}

std::string_view log_name(PauseReason reason) {
  static constexpr std::array<std::string_view, 3> names{"Manual", "IdleAuto", "BreakActivity"};
  return names[static_cast<std::size_t>(reason)];
}

std::string_view source_name(SkipSource source) {
  static constexpr std::array<std::string_view, 5> names{"break_fullscreen", "break_light",
                                                         "pre_break", "shortcut", "unknown"};
  return names[static_cast<std::size_t>(source)];
}

nlohmann::ordered_json timer_state_json(const TimerState& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = json_name(s.state);
  j["remainingSeconds"] = s.remaining_seconds;
  j["totalSeconds"] = s.total_seconds;
  j["breaksCompleted"] = s.breaks_completed;
  j["isPaused"] = s.is_paused;
  if (s.pause_reason) {
    j["pauseReason"] = json_name(*s.pause_reason);
  } else {
    j["pauseReason"] = nullptr;
  }
  return j;
}

nlohmann::ordered_json pause_reason_log(const std::optional<PauseReason>& reason) {
  if (!reason) return nullptr;
  return log_name(*reason);
}

std::optional<std::uint32_t> seconds_until_next_break(BreakType wanted, const TimerState& state,
                                                      const SchedulerConfig& config) {
  const std::uint32_t every = config.breaks_until_long;
  if (wanted == BreakType::Long && every == 0) return std::nullopt;

  TimerPhase phase = effective_phase(state.state);
  std::uint32_t r = state.remaining_seconds;
  std::uint32_t m = state.breaks_completed;
  const std::uint32_t work = minutes_to_seconds(config.work_minutes);

  // Long was turned away above, so Short is wanted here. During a long break a whole work session
  // is added: 120 s left and 25 minutes of work give 1620.
  if (every == 0) {
    switch (phase) {
      case TimerPhase::Working:
      case TimerPhase::ShortBreak:
        return r;
      case TimerPhase::LongBreak:
        return saturating_add(r, work);
      default:
        return std::nullopt;
    }
  }

  std::uint32_t acc = 0;
  // Asking for Long with 600 s of work left, when next_break_type answers Short now and Long one
  // break later: a 5-minute break brings acc to 900, and the next 1500 s session returns 2400.
  for (int step = 0; step < 100; ++step) {
    switch (phase) {
      case TimerPhase::Working: {
        const BreakType next = next_break_type(m, every);
        if (next == wanted) return saturating_add(acc, r);
        acc = saturating_add(acc, r);
        phase = break_phase(next);
        r = break_seconds(next, config);
        break;
      }
      case TimerPhase::ShortBreak:
      case TimerPhase::LongBreak:
        // Matches only on the first step, when the wanted break is already running; a simulated
        // one is not entered, since the working case returns first.
        if (phase == break_phase(wanted)) return saturating_add(acc, r);
        acc = saturating_add(acc, r);
        m = saturating_add(m, 1);
        phase = TimerPhase::Working;
        r = work;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

float completion_percentage(std::uint32_t spent, std::uint32_t planned) {
  // Avoids a division by zero. The result is not capped: 1800 of 1500 gives 120.
  if (planned == 0) return 0.0f;
  return static_cast<float>(spent) / static_cast<float>(planned) * 100.0f;
}

}  // namespace tovrane
