#pragma once
// The timer listener's view of the scheduler's broadcast: which state to present for a message,
// whether a posture or pre-break signal still belongs to the current work session and the user's
// context, and how to carry on after falling behind the channel. Every decision on a signal is
// logged in one record.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "timer/break_scheduler.h"

namespace tovrane {

inline constexpr std::string_view kTransientLogTarget = "tovrane_lib::timer_transient";

struct TransientDecision {
  std::string signal_kind;  // "posture_reminder" or "prebreak_warning"
  std::uint64_t expected_generation = 0;
  std::optional<std::uint64_t> latest_generation;
  std::optional<TimerPhase> latest_phase;
  std::optional<PauseReason> pause_reason;
  std::string decision;  // "preserved" or "rejected"
  std::string reason;    // "compatible" or the rejection reason

  bool preserved() const { return decision == "preserved"; }
  friend bool operator==(const TransientDecision&, const TransientDecision&) = default;
};

// Read fresh for every check from the application state; absent when that cannot be reached.
struct TransientPresentationContext {
  bool pre_break_notification_enabled = true;
  bool in_meeting = false;
  bool no_interruptions = false;
};

struct PresentationOutcome {
  enum class Kind { Present, Rejected, Stop };
  Kind kind = Kind::Present;
  TimerState state;                 // for Present
  bool rejected_for_shutdown = false;  // for Rejected
};

constexpr bool is_transient_signal(const TimerState& s) {
  return s.state == TimerPhase::PostureReminder || s.state == TimerPhase::PreBreakWarning;
}

// Which state the listener acts on for a received message: always the latest stored state when
// one could be read, never a stale queued copy.
PresentationOutcome resolve_presented_state(const TimerState& received,
                                            const std::optional<TimerState>& latest,
                                            bool shutdown_requested);

// The decision rule for one signal; a posture signal skips the pre-break-only tests (total,
// countdown, pre-break switch, No Interruptions). Logs the decision.
TransientDecision decide_transient_signal(const TimerState& signal,
                                          const std::optional<TimerState>& latest,
                                          bool shutdown_requested,
                                          const std::optional<TransientPresentationContext>& context);

// What the pre-break entry reads, in this order, for each signal.
struct TransientInputs {
  std::function<std::optional<TimerState>()> latest_state;
  std::function<bool()> shutdown_requested;
  std::function<std::optional<TransientPresentationContext>()> context;
};

// The pre-break entry: nothing (and no log) for an ordinary state; otherwise the decision, and for
// a preserved pre-break signal `show_prebreak` has been called with the latest state. A posture
// signal that passes is rejected here with "unexpected_signal_kind".
std::optional<TransientDecision> validate_transient_signal(
    const TimerState& signal, const TransientInputs& inputs,
    const std::function<void(const TimerState& latest)>& show_prebreak);

// The posture entry of the listener: the same rule for posture signals; "preserved" lets the
// listener show the posture flash.
TransientDecision validate_posture_signal(const TimerState& signal, const TransientInputs& inputs);

void log_transient_decision(const TransientDecision& decision);

namespace detail {
void log_lag_source_closed();
void log_lag_recovered(std::uint64_t skipped, const TimerState& retained);
void log_lag_waiting(std::uint64_t skipped);
}  // namespace detail

// After the receiver reported `skipped` lost messages: drains what is queued without waiting and
// answers the newest state still held (none when nothing is), counting further losses. Any
// receiver with try_recv() giving runtime::RecvResult<TimerState> will do.
template <class Receiver>
std::optional<TimerState> recover_from_lag(Receiver& receiver, std::uint64_t skipped) {
  std::optional<TimerState> retained;
  std::uint64_t total = skipped;
  for (;;) {
    auto r = receiver.try_recv();
    if (r.has_value()) {
      retained = std::move(r).value();
    } else if (r.is_lagged()) {
      const std::uint64_t n = r.lagged_count();
      total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
    } else if (r.is_closed()) {
      detail::log_lag_source_closed();
      return retained;
    } else {
      break;
    }
  }
  if (retained) {
    detail::log_lag_recovered(total, *retained);
  } else {
    detail::log_lag_waiting(total);
  }
  return retained;
}

}  // namespace tovrane
