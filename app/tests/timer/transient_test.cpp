/*
 * Checks what happens to a passing timer signal, a pre-break warning or a posture reminder,
 * between its broadcast and its display. A rule table drives the decision itself, which weighs the
 * signal against the latest state, the shutdown flag and the presentation context. The entry tests
 * then supply the same inputs through callbacks and watch whether the show callback runs. The rest
 * covers which state a listener presents and how it recovers from lost messages, first on scripted
 * answers and finally on a scheduler ticked by hand. Captured logs are checked too, since
 * decisions and recoveries are reported there.
 */
#include <gtest/gtest.h>

#include <deque>

#include "logging/logging_testing.h"
#include "scheduler_fixture.h"
#include "timer/timer_transient.h"

namespace tovrane {
namespace {

using testing::SchedulerHarness;

// Generation 7 is shared with posture(), so a signal and a latest state agree unless a case
// changes something on purpose.
TimerState working(std::uint32_t remaining, std::uint32_t total = 1500, std::uint64_t gen = 7) {
  TimerState s;
  s.state = TimerPhase::Working;
  s.remaining_seconds = remaining;
  s.total_seconds = total;
  s.breaks_completed = 2;
  s.generation = gen;
  return s;
}

TimerState prebreak(std::uint32_t remaining = 30) {
  // Only the phase differs from working(), so the total and generation match those of an ordinary
  // latest state, and remaining time alone shows how far the countdown has moved.
  TimerState s = working(remaining);
  s.state = TimerPhase::PreBreakWarning;
  return s;
}

// Total and remaining time keep their defaults: the posture checks compare neither with the latest
// state.
TimerState posture() {
  TimerState s;
  s.state = TimerPhase::PostureReminder;
  s.generation = 7;
  s.breaks_completed = 2;
  return s;
}

// One row serves both entries. An absent latest state or context stands for application state that
// cannot be read, and both give the same reason.
struct RuleCase {
  const char* name;
  TimerState signal;
  std::optional<TimerState> latest;
  bool shutdown;
  std::optional<TransientPresentationContext> context;
  const char* prebreak_reason;  // at the pre-break entry
  const char* posture_reason;   // the same inputs at the posture entry (signal made a posture one)
};

// The defaults let a signal through; each argument changes one condition.
TransientPresentationContext ctx(bool prebreak_on = true, bool meeting = false, bool no_int = false) {
  return TransientPresentationContext{prebreak_on, meeting, no_int};
}

// Works on its own copy and sets the flag together with its reason.
TimerState paused(TimerState s) {
  s.is_paused = true;
  s.pause_reason = PauseReason::Manual;
  return s;
}
TimerState in_phase(TimerState s, TimerPhase p) {
  s.state = p;
  return s;
}

// Each row fails exactly one test, in the rule's order; earlier tests win over later ones.
const RuleCase kRules[] = {
    {"compatible", prebreak(), working(28), false, ctx(), "compatible", "compatible"},
    {"equal remaining passes", prebreak(), working(30), false, ctx(), "compatible", "compatible"},
    {"shutdown first of all", prebreak(), std::nullopt, true, std::nullopt, "shutdown", "shutdown"},
    {"no latest state", prebreak(), std::nullopt, false, ctx(), "app_state_unavailable",
     "app_state_unavailable"},
    {"no context", prebreak(), working(28), false, std::nullopt, "app_state_unavailable",
     "app_state_unavailable"},
    {"break already begun", prebreak(), in_phase(working(300, 300), TimerPhase::ShortBreak), false,
     ctx(), "latest_phase_not_working", "latest_phase_not_working"},
    {"paused", prebreak(), paused(working(28)), false, ctx(), "latest_paused", "latest_paused"},
    {"skipped: new generation", prebreak(), working(1500, 1500, 8), false, ctx(),
     "generation_mismatch", "generation_mismatch"},
    {"postponed: total differs", prebreak(), working(328, 1800), false, ctx(),
     "prebreak_total_seconds_mismatch", "compatible"},
    {"countdown went up", prebreak(), working(31), false, ctx(), "prebreak_countdown_increased",
     "compatible"},
    {"pre-break switched off", prebreak(), working(28), false, ctx(false),
     "prebreak_notification_disabled", "compatible"},
    {"meeting", prebreak(), working(28), false, ctx(true, true), "meeting_active", "meeting_active"},
    {"no interruptions", prebreak(), working(28), false, ctx(true, false, true),
     "no_interruptions_mode", "compatible"},
    {"meeting wins over no interruptions", prebreak(), working(28), false, ctx(true, true, true),
     "meeting_active", "meeting_active"},
};

TEST(TransientRule, DecisionsInTheirOrder) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    // Order decides where several tests would fail. The postponed row has 328 s left, more than
    // the signal's 30, yet the reason is the total, 1800 against 1500, because totals are compared
    // before countdowns. Likewise the skipped row, with 1500 s left, is turned down for its
    // generation 8 first.
    const TransientDecision pre = decide_transient_signal(c.signal, c.latest, c.shutdown, c.context);
    EXPECT_EQ(pre.reason, c.prebreak_reason);
    EXPECT_EQ(pre.decision, std::string(c.prebreak_reason) == "compatible" ? "preserved" : "rejected");
    EXPECT_EQ(pre.signal_kind, "prebreak_warning");
    EXPECT_EQ(pre.expected_generation, 7u);
    // The latest generation is reported whenever there is a latest state, on rejections as well.
    EXPECT_EQ(pre.latest_generation.has_value(), c.latest.has_value());

    TimerState p = posture();
    // Keeps the row's generation, so a mismatch means the same at both entries.
    p.generation = c.signal.generation;
    const TransientDecision post = decide_transient_signal(p, c.latest, c.shutdown, c.context);
    // Posture reminders pass over the total, the countdown, the pre-break switch and the
    // no-interruptions mode, so rows that fail on those alone come out compatible here. A meeting
    // still blocks both kinds.
    EXPECT_EQ(post.reason, c.posture_reason);
    EXPECT_EQ(post.signal_kind, "posture_reminder");
  }
}

TEST(TransientRule, EveryDecisionIsLogged) {
  log::testing::CaptureSink logs;
  // The result is dropped on purpose: the decision function writes the log entry itself, so
  // callers need not.
  decide_transient_signal(prebreak(), working(1500, 1500, 8), false, ctx());
  const auto events = logs.events_for("tovrane_lib::timer_transient");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Transient timer presentation decision");
  EXPECT_EQ(events[0].field("signal_kind"), nlohmann::ordered_json("prebreak_warning"));
  EXPECT_EQ(events[0].field("expected_generation"), nlohmann::ordered_json(7));
  EXPECT_EQ(events[0].field("latest_generation"), nlohmann::ordered_json(8));
  // The log spells the phase "Working", unlike the "working" of the state's JSON.
  EXPECT_EQ(events[0].field("latest_phase"), nlohmann::ordered_json("Working"));
  EXPECT_EQ(events[0].field("pause_reason"), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(events[0].field("decision"), nlohmann::ordered_json("rejected"));
  EXPECT_EQ(events[0].field("reason"), nlohmann::ordered_json("generation_mismatch"));
}

// The callbacks hold copies of the arguments, so the temporaries passed in by the tests may end
// before the callbacks are called.
TransientInputs inputs(std::optional<TimerState> latest, bool shutdown = false,
                       std::optional<TransientPresentationContext> c = ctx()) {
  return TransientInputs{[latest] { return latest; }, [shutdown] { return shutdown; },
                         [c] { return c; }};
}

TEST(PrebreakEntry, ShowsWithTheLatestStateOnlyWhenPreserved) {
  std::optional<TimerState> shown;
  // Keeps the state handed to the display, which tells the latest one (28 s) from the signal (30
  // s).
  auto show = [&](const TimerState& s) { shown = s; };
  auto d = validate_transient_signal(prebreak(30), inputs(working(28)), show);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->preserved());
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->remaining_seconds, 28u) << "the latest state, not the signal";

  // Cleared so that the state shown above cannot hide or fake a second call.
  shown.reset();
  d = validate_transient_signal(prebreak(30), inputs(paused(working(28))), show);
  EXPECT_EQ(d->reason, "latest_paused");
  EXPECT_FALSE(shown.has_value());
}

TEST(PrebreakEntry, OrdinaryStatesAreNotExaminedAndPostureIsUnexpected) {
  log::testing::CaptureSink logs;
  bool shown = false;
  // An ordinary working state is no transient signal: the answer is nullopt, with nothing shown
  // and nothing logged.
  EXPECT_EQ(validate_transient_signal(working(20), inputs(working(20)), [&](const TimerState&) { shown = true; }),
            std::nullopt);
  EXPECT_TRUE(logs.events_for("tovrane_lib::timer_transient").empty());
  // The latest state and context would let this reminder pass, so the only ground left for
  // rejection is its kind: this entry shows pre-break warnings only.
  auto d = validate_transient_signal(posture(), inputs(working(20)), [&](const TimerState&) { shown = true; });
  EXPECT_EQ(d->reason, "unexpected_signal_kind");
  EXPECT_EQ(d->decision, "rejected");
  EXPECT_FALSE(shown);
  // A posture signal that fails an earlier test keeps that reason.
  d = validate_transient_signal(posture(), inputs(paused(working(20))), nullptr);
  // The paused state is found before the kind is questioned. No show callback is supplied, as a
  // rejected signal does not reach it.
  EXPECT_EQ(d->reason, "latest_paused");
}

TEST(PostureEntry, PassesInNoInterruptionsButNotInAMeeting) {
  // The pre-break switch is off as well, and the reminder still passes: neither setting applies to
  // it.
  EXPECT_TRUE(validate_posture_signal(posture(), inputs(working(20), false, ctx(false, false, true))).preserved());
  EXPECT_EQ(validate_posture_signal(posture(), inputs(working(20), false, ctx(true, true))).reason,
            "meeting_active");
}

TEST(PresentedState, ActsOnTheLatestStateAndStopsAtShutdown) {
  const TimerState received = working(100);
  const TimerState latest = working(90);
  auto out = resolve_presented_state(received, latest, false);
  EXPECT_EQ(out.kind, PresentationOutcome::Kind::Present);
  EXPECT_EQ(out.state, latest);
  // An ordinary state falls back to the received one when no latest is available. A posture signal
  // in the same position is rejected below.
  out = resolve_presented_state(received, std::nullopt, false);
  EXPECT_EQ(out.state, received);
  out = resolve_presented_state(received, latest, true);
  EXPECT_EQ(out.kind, PresentationOutcome::Kind::Stop);

  log::testing::CaptureSink logs;
  // At shutdown an ordinary state gives Stop, but a transient signal gives Rejected with a flag,
  // which keeps shutdown apart from other rejections and leaves a log entry.
  out = resolve_presented_state(prebreak(), latest, true);
  EXPECT_EQ(out.kind, PresentationOutcome::Kind::Rejected);
  EXPECT_TRUE(out.rejected_for_shutdown);
  out = resolve_presented_state(posture(), std::nullopt, false);
  EXPECT_EQ(out.kind, PresentationOutcome::Kind::Rejected);
  EXPECT_FALSE(out.rejected_for_shutdown);
  out = resolve_presented_state(posture(), latest, false);
  EXPECT_EQ(out.kind, PresentationOutcome::Kind::Present);
  EXPECT_EQ(out.state, latest);
  const auto events = logs.events_for("tovrane_lib::timer_transient");
  // Three calls, two entries: the posture signal that was presented logs nothing here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].field("reason"), nlohmann::ordered_json("shutdown"));
  EXPECT_EQ(events[0].field("latest_generation"), nlohmann::ordered_json(7));
  EXPECT_EQ(events[1].field("reason"), nlohmann::ordered_json("app_state_unavailable"));
  EXPECT_EQ(events[1].field("latest_phase"), nlohmann::ordered_json(nullptr));
}

// A receiver that answers a scripted sequence.
struct ScriptedReceiver {
  std::deque<runtime::RecvResult<TimerState>> script;
  runtime::RecvResult<TimerState> try_recv() {
    // A used-up script answers like a channel that has been read to its end, which is where
    // recovery stops.
    if (script.empty()) return runtime::RecvResult<TimerState>::empty();
    auto r = std::move(script.front());
    script.pop_front();
    return r;
  }
};

TEST(LagRecovery, KeepsTheNewestStateAndCountsEveryLoss) {
  using R = runtime::RecvResult<TimerState>;
  ScriptedReceiver rx;
  rx.script.push_back(R::of(working(10)));
  rx.script.push_back(R::of(working(9)));
  rx.script.push_back(R::lagged(5));
  rx.script.push_back(R::of(working(8)));
  log::testing::CaptureSink logs;
  // The 3 messages already reported lost and the 5 met on the way make 8 skipped. The remaining
  // time is also 8, but that comes from the last state read; the states with 10 and 9 seconds are
  // passed over.
  const auto got = recover_from_lag(rx, 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->remaining_seconds, 8u);
  const auto events = logs.events_for("tovrane_lib::timer_transient");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message, "Timer event listener lagged; continuing from latest retained scheduler state");
  EXPECT_EQ(events[0].field("skipped_messages"), nlohmann::ordered_json(8));
  EXPECT_EQ(events[0].field("remaining_seconds"), nlohmann::ordered_json(8));
}

TEST(LagRecovery, EmptyOrClosedChannels) {
  using R = runtime::RecvResult<TimerState>;
  log::testing::CaptureSink logs;
  ScriptedReceiver empty;
  // With nothing retained there is no state to go on from, so the caller gets nullopt and has to
  // wait for the next message.
  EXPECT_EQ(recover_from_lag(empty, 4), std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "tovrane_lib::timer_transient",
                            "Timer event listener lagged; waiting for next retained scheduler state"));
  ScriptedReceiver closed;
  closed.script.push_back(R::of(working(5)));
  closed.script.push_back(R::closed());
  // A state read before the channel closed is still returned; the closing is only logged.
  EXPECT_EQ(recover_from_lag(closed, 1)->remaining_seconds, 5u);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "tovrane_lib::timer_transient",
                            "Timer event listener source closed while recovering from lag"));
  ScriptedReceiver saturating;
  // Adding the 2 below would wrap the count to 1, hiding a huge loss behind a small number, so the
  // sum stays at its maximum.
  saturating.script.push_back(R::lagged(UINT64_MAX));
  // Drops the entries of the two earlier recoveries, so that index 0 is the one made next.
  logs.clear();
  recover_from_lag(saturating, 2);
  EXPECT_EQ(logs.events()[0].field("skipped_messages"), nlohmann::ordered_json(UINT64_MAX));
}

TEST(LagRecovery, ListenerFallingBehindTheSchedulerCarriesOnFromItsLatestState) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  // The loop is stepped by hand on the fake clock, so no executor or real waiting is involved.
  SchedulerLoop loop(h.scheduler);
  loop.start();
  // 200 ticks without reading: the channel holds only the last 128.
  for (int i = 0; i < 200; ++i) {
    h.clock->advance(std::chrono::seconds(1));
    loop.tick();
  }
  auto first = h.receiver.try_recv();
  ASSERT_TRUE(first.is_lagged());
  // One message from start_working and one per tick make 201; with 128 kept, 73 are lost. The 200
  // seconds stay well inside the 1500 s work period, so no warning or break adds messages.
  EXPECT_EQ(first.lagged_count(), 201u - 128u);
  // Reading the lag report has used it up, so its count is passed on for the total.
  const auto got = recover_from_lag(h.receiver, first.lagged_count());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, h.scheduler->get_state());
  // Recovery has read everything retained, so the listener does not replay old states after the
  // newest one.
  EXPECT_TRUE(h.receiver.try_recv().is_empty());
}

}  // namespace
}  // namespace tovrane
