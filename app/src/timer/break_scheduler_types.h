#pragma once
// The break cycle's value records: where the timer stands (`TimerState`), what it runs on
// (`SchedulerConfig`), and the pure arithmetic every caller shares (minutes to seconds, the
// long-break rule, the countdown to the next break). Nothing here locks or logs.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "runtime/break_type.h"

namespace tovrane {

// The numeric value is the declaration order; the pages see the JSON strings.
enum class TimerPhase : std::uint8_t {
  Idle = 0,
  Working = 1,
  ShortBreak = 2,
  LongBreak = 3,
  PostureReminder = 4,  // only ever carried by a posture signal, never stored
  PreBreakWarning = 5,  // only ever carried by a pre-break signal, never stored
  DailyLimitReached = 6,
};

enum class PauseReason : std::uint8_t {
  Manual = 0,
  IdleAuto = 1,
  BreakActivity = 2,
};

// Where a skip came from; reported to analytics as "source".
enum class SkipSource : std::uint8_t {
  BreakFullscreen = 0,
  BreakLight = 1,
  PreBreak = 2,
  Shortcut = 3,
  Unknown = 4,
};

std::string_view json_name(TimerPhase phase);
std::string_view log_name(TimerPhase phase);
std::string_view json_name(PauseReason reason);
std::string_view log_name(PauseReason reason);
std::string_view source_name(SkipSource source);

constexpr bool is_break_phase(TimerPhase p) {
  return p == TimerPhase::ShortBreak || p == TimerPhase::LongBreak;
}
constexpr bool is_active_phase(TimerPhase p) {
  return p == TimerPhase::Working || is_break_phase(p);
}
// The two signal phases count as working wherever a copy carrying them is examined.
constexpr TimerPhase effective_phase(TimerPhase p) {
  return (p == TimerPhase::PostureReminder || p == TimerPhase::PreBreakWarning) ? TimerPhase::Working
                                                                                 : p;
}

struct TimerState {
  TimerPhase state = TimerPhase::Idle;
  std::uint32_t remaining_seconds = 0;
  std::uint32_t total_seconds = 0;
  std::uint32_t breaks_completed = 0;
  bool is_paused = false;
  std::optional<PauseReason> pause_reason;
  // Work-session counter; never leaves the back end.
  std::uint64_t generation = 0;

  friend bool operator==(const TimerState&, const TimerState&) = default;
};

// {"state","remainingSeconds","totalSeconds","breaksCompleted","isPaused","pauseReason"} in this
// order; the generation is never written.
nlohmann::ordered_json timer_state_json(const TimerState& state);

// The log form of an optional reason: its log name, or null when absent.
nlohmann::ordered_json pause_reason_log(const std::optional<PauseReason>& reason);

// Defaults are those of a fresh settings file.
struct SchedulerConfig {
  std::uint32_t work_minutes = 25;
  std::uint32_t short_break_minutes = 5;
  std::uint32_t long_break_minutes = 15;
  std::uint32_t breaks_until_long = 4;  // 0: never a long break
  bool posture_enabled = true;
  std::uint32_t posture_minutes = 10;
  std::uint32_t posture_flash_ms = 600;  // for the posture flash; the scheduler ignores it
  std::uint32_t pre_break_warning_seconds = 25;
  bool pre_break_notification_enabled = true;

  friend bool operator==(const SchedulerConfig&, const SchedulerConfig&) = default;
};

inline constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Minutes to seconds, saturating at 4,294,967,295 (71,582,789 minutes and more): a large
// setting means "very long", never a short wrapped-around period.
constexpr std::uint32_t minutes_to_seconds(std::uint32_t minutes) {
  const std::uint64_t s = static_cast<std::uint64_t>(minutes) * 60u;
  return s > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(s);
}
constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > kMaxU32 - b ? kMaxU32 : a + b;
}

// The break phase of each kind, and the kind of a break phase (none for any other phase).
constexpr TimerPhase break_phase(BreakType type) {
  return type == BreakType::Long ? TimerPhase::LongBreak : TimerPhase::ShortBreak;
}
constexpr std::optional<BreakType> break_type_of(TimerPhase p) {
  if (p == TimerPhase::ShortBreak) return BreakType::Short;
  if (p == TimerPhase::LongBreak) return BreakType::Long;
  return std::nullopt;
}

// The loop's own reading of next_break_type at the end of a work session: a count that has
// wrapped to 0 starts the cycle again with a long break, whether long breaks are on or not.
constexpr BreakType loop_next_break_type(std::uint32_t breaks_completed, std::uint32_t breaks_until_long) {
  if (breaks_completed + 1u == 0) return BreakType::Long;
  return next_break_type(breaks_completed, breaks_until_long);
}

// The length in seconds of a break of that kind.
constexpr std::uint32_t break_seconds(BreakType type, const SchedulerConfig& config) {
  return minutes_to_seconds(type == BreakType::Long ? config.long_break_minutes : config.short_break_minutes);
}

// The posture interval in seconds, or none when reminders are off. An interval of 0 minutes
// counts as off: a zero interval would raise a reminder on every working tick and the work
// countdown would never move.
constexpr std::optional<std::uint32_t> posture_interval_seconds(const SchedulerConfig& c) {
  if (!c.posture_enabled || c.posture_minutes == 0) return std::nullopt;
  return minutes_to_seconds(c.posture_minutes);
}

// Seconds until the next break of the asked kind starts (or, while one runs, until it ends),
// simulating the cycle forward from `state` for at most 100 phases. Pure.
std::optional<std::uint32_t> seconds_until_next_break(BreakType wanted, const TimerState& state,
                                                      const SchedulerConfig& config);

// Share of the phase already spent, in percent (single precision), 0 for a zero-length phase.
float completion_percentage(std::uint32_t spent, std::uint32_t planned);
// total − remaining, or 0 when remaining exceeds total.
constexpr std::uint32_t time_spent(const TimerState& s) {
  return s.remaining_seconds > s.total_seconds ? 0 : s.total_seconds - s.remaining_seconds;
}

}  // namespace tovrane
