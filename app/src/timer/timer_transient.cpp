/*
 * Checks short-lived timer signals against the newest scheduler state and logs the verdict. The
 * two validate functions gather their inputs once through read_inputs, run the tests in apply_rule
 * and end with one debug record. apply_rule itself does not log, so validate_transient_signal can
 * still change a verdict before it is written. resolve_presented_state is a lighter gate that
 * compares no generations or countdowns and logs just its rejections. Nothing is remembered
 * between calls, so a result depends on the arguments and on what the input callbacks answer at
 * that moment.
 */
#include "timer/timer_transient.h"


#include "logging/logging.h"

namespace tovrane {

namespace {

constexpr std::string_view kTransientTarget = kTransientLogTarget;

// A phase other than PostureReminder is named "prebreak_warning", so the signal is expected to
// have passed is_transient_signal before it gets here.
std::string kind_of(const TimerState& signal) {
  return signal.state == TimerPhase::PostureReminder ? "posture_reminder" : "prebreak_warning";
}

TransientDecision make_decision(const TimerState& signal, const std::optional<TimerState>& latest,
                                std::string decision, std::string reason) {
  TransientDecision d;
  d.signal_kind = kind_of(signal);
  d.expected_generation = signal.generation;
  if (latest) {
    d.latest_generation = latest->generation;
    d.latest_phase = latest->state;
    d.pause_reason = latest->pause_reason;
  }
  d.decision = std::move(decision);
  d.reason = std::move(reason);
  return d;
}

TransientDecision rejected(const TimerState& signal, const std::optional<TimerState>& latest,
                           std::string reason) {
  return make_decision(signal, latest, "rejected", std::move(reason));
}

// The rule without logging.
TransientDecision apply_rule(const TimerState& s, const std::optional<TimerState>& latest,
                             bool shutdown, const std::optional<TransientPresentationContext>& ctx) {
  const bool prebreak_tests = s.state != TimerPhase::PostureReminder;
  // The first failing test names the reason, so the order decides what the log shows: a paused
  // timer of another generation is reported as "latest_paused", not as "generation_mismatch".
  if (shutdown) return rejected(s, latest, "shutdown");
  if (!latest) return rejected(s, std::nullopt, "app_state_unavailable");
  if (!ctx) return rejected(s, latest, "app_state_unavailable");
  const TimerState& l = *latest;
  if (l.state != TimerPhase::Working) return rejected(s, latest, "latest_phase_not_working");
  if (l.is_paused) return rejected(s, latest, "latest_paused");
  if (l.generation != s.generation) return rejected(s, latest, "generation_mismatch");
  if (prebreak_tests && l.total_seconds != s.total_seconds)
    return rejected(s, latest, "prebreak_total_seconds_mismatch");
  // The countdown may have moved on but not back: for a signal at 30 seconds, a latest value of 30
  // or 28 passes, while 45 is rejected as a countdown that went up.
  if (prebreak_tests && l.remaining_seconds > s.remaining_seconds)
    return rejected(s, latest, "prebreak_countdown_increased");
  if (prebreak_tests && !ctx->pre_break_notification_enabled)
    return rejected(s, latest, "prebreak_notification_disabled");
  // Holds back both kinds of signal, whereas the No Interruptions test below spares posture
  // signals.
  if (ctx->in_meeting) return rejected(s, latest, "meeting_active");
  if (prebreak_tests && ctx->no_interruptions) return rejected(s, latest, "no_interruptions_mode");
  return make_decision(s, latest, "preserved", "compatible");
}

}  // namespace

void log_transient_decision(const TransientDecision& d) {
  log::debug(kTransientTarget, "Transient timer presentation decision",
             {{"signal_kind", d.signal_kind},
              {"expected_generation", d.expected_generation},
              {"latest_generation", d.latest_generation ? nlohmann::ordered_json(*d.latest_generation)
                                                        : nlohmann::ordered_json(nullptr)},
              {"latest_phase", d.latest_phase ? nlohmann::ordered_json(log_name(*d.latest_phase))
                                              : nlohmann::ordered_json(nullptr)},
              {"pause_reason", pause_reason_log(d.pause_reason)},
              {"decision", d.decision},
              {"reason", d.reason}});
}

PresentationOutcome resolve_presented_state(const TimerState& received,
                                            const std::optional<TimerState>& latest,
                                            bool shutdown_requested) {
  PresentationOutcome out;
  if (!is_transient_signal(received)) {
    if (shutdown_requested) {
      out.kind = PresentationOutcome::Kind::Stop;
      return out;
    }
    out.kind = PresentationOutcome::Kind::Present;
    // An ordinary state can still be shown from the received copy when no stored one could be
    // read; a transient signal gets no such fallback below.
    out.state = latest ? *latest : received;
    return out;
  }
  if (shutdown_requested) {
    log_transient_decision(rejected(received, latest, "shutdown"));
    out.kind = PresentationOutcome::Kind::Rejected;
    out.rejected_for_shutdown = true;
    return out;
  }
  if (!latest) {
    log_transient_decision(rejected(received, std::nullopt, "app_state_unavailable"));
    out.kind = PresentationOutcome::Kind::Rejected;
    return out;
  }
  out.kind = PresentationOutcome::Kind::Present;
  // The state handed back may be in another phase than the signal, for instance Working after a
  // PreBreakWarning. Whether the signal still applies is left to the validate functions.
  out.state = *latest;
  return out;
}

TransientDecision decide_transient_signal(const TimerState& signal,
                                          const std::optional<TimerState>& latest,
                                          bool shutdown_requested,
                                          const std::optional<TransientPresentationContext>& context) {
  TransientDecision d = apply_rule(signal, latest, shutdown_requested, context);
  log_transient_decision(d);
  return d;
}

namespace {

struct ReadInputs {
  std::optional<TimerState> latest;
  bool shutdown = false;
  std::optional<TransientPresentationContext> context;
};

ReadInputs read_inputs(const TransientInputs& in) {
  // A callback left empty keeps its default: no latest state or no context ends in
  // "app_state_unavailable", and a missing shutdown callback counts as not shutting down.
  ReadInputs r;
  if (in.latest_state) r.latest = in.latest_state();
  if (in.shutdown_requested) r.shutdown = in.shutdown_requested();
  if (in.context) r.context = in.context();
  return r;
}

}  // namespace

std::optional<TransientDecision> validate_transient_signal(
    const TimerState& signal, const TransientInputs& inputs,
    const std::function<void(const TimerState& latest)>& show_prebreak) {
  if (!is_transient_signal(signal)) return std::nullopt;
  const ReadInputs in = read_inputs(inputs);
  const bool posture = signal.state == TimerPhase::PostureReminder;
  TransientDecision d = apply_rule(signal, in.latest, in.shutdown, in.context);
  // Changed before the logging below, so that the record and the returned decision agree. A
  // posture signal that was already rejected keeps its own reason.
  if (posture && d.preserved()) {
    d.decision = "rejected";
    d.reason = "unexpected_signal_kind";
  }
  log_transient_decision(d);
  // apply_rule rejects a missing latest state, so a preserved decision guarantees a value to
  // dereference here.
  if (d.preserved() && show_prebreak) show_prebreak(*in.latest);
  return d;
}

TransientDecision validate_posture_signal(const TimerState& signal, const TransientInputs& inputs) {
  const ReadInputs in = read_inputs(inputs);
  return decide_transient_signal(signal, in.latest, in.shutdown, in.context);
}

namespace detail {

void log_lag_source_closed() {
  log::debug(kTransientTarget, "Timer event listener source closed while recovering from lag");
}

// `total` is the count first reported plus the losses met while draining: 5 reported and 3 more
// found give 8. recover_from_lag holds the sum at UINT64_MAX instead of letting it wrap.
void log_lag_recovered(std::uint64_t total, const TimerState& retained) {
  log::warn(kTransientTarget, "Timer event listener lagged; continuing from latest retained scheduler state",
            {{"skipped_messages", total},
             {"state", log_name(retained.state)},
             {"remaining_seconds", retained.remaining_seconds},
             {"total_seconds", retained.total_seconds},
             {"breaks_completed", retained.breaks_completed},
             {"paused", retained.is_paused},
             {"pause_reason", pause_reason_log(retained.pause_reason)}});
}

void log_lag_waiting(std::uint64_t total) {
  log::warn(kTransientTarget, "Timer event listener lagged; waiting for next retained scheduler state",
            {{"skipped_messages", total}});
}

}  // namespace detail

}  // namespace tovrane
