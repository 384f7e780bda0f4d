/*
 * Checks what the break scheduler's operations do to its state, the state messages it sends, its
 * analytics events and its log. A table runs the main operations from the five stored phases:
 * enter_phase() brings a new harness to a known state, the row's operation runs, and the states
 * before and after are compared together with the drained messages. Single tests then cover
 * details the table leaves out, such as pause reasons, event properties, configuration changes and
 * 32-bit limits. Time stands still unless a test advances the fake clock and ticks the loop, so
 * remaining seconds can be worked out exactly. Draining messages and clearing analytics just
 * before an operation separates its effects from the setup's.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "logging/logging_testing.h"
#include "scheduler_fixture.h"

namespace tovrane {
namespace {

using testing::SchedulerHarness;
using testing::test_config;

// Puts the harness into `phase` with 3 breaks completed behind it and generation 4.
void enter_phase(SchedulerHarness& h, TimerPhase phase) {
  auto& s = *h.scheduler;
  s.start_working(true);
  // Skipping a work session counts its break and starts the next session. The first start gives
  // generation 1 and the three skips raise it to 4, with 3 breaks completed.
  for (int i = 0; i < 3; ++i) s.skip_phase(SkipSource::Unknown);
  switch (phase) {
    case TimerPhase::Idle: s.stop_and_reset(); break;
    case TimerPhase::Working: break;
    case TimerPhase::ShortBreak: s.start_break(BreakType::Short); break;
    case TimerPhase::LongBreak: s.start_break(BreakType::Long); break;
    case TimerPhase::DailyLimitReached: s.enter_daily_limit(); break;
    default: FAIL() << "not a stored phase";
  }
  // These checks guard the numbers the table and several tests build on. ASSERT and FAIL return
  // without a value, so this helper has to return void.
  ASSERT_EQ(s.get_state().state, phase);
  ASSERT_EQ(s.get_state().breaks_completed, 3u);
  ASSERT_EQ(s.get_state().generation, 4u);
  // Setup messages and events are thrown away here, so callers can count from zero.
  h.drain();
  h.analytics.clear();
}

struct Outcome {
  TimerPhase phase;
  std::uint32_t remaining;
  std::uint32_t total;
  std::uint32_t breaks;
  // Relative to the generation before the operation, while the times and the break count are
  // absolute values.
  std::uint64_t generation_delta;
  std::size_t messages;
  // The refusal text, or empty when the operation succeeds or has nothing to report.
  std::optional<std::string> error;
};

// The state left unchanged, with nothing sent.
struct Unchanged {};

using Op = std::function<std::optional<std::string>(BreakScheduler&)>;

// The test walks the expect map, so a phase left out of it is not run for that row. A new row
// needs all five phases for full cover.
struct OpRow {
  const char* name;
  Op op;
  // Per starting phase: what follows, or Unchanged.
  std::map<TimerPhase, std::variant<Outcome, Unchanged>> expect;
};

std::optional<std::string> error_text(const runtime::Status& s) {
  if (s) return std::nullopt;
  return s.error();
}

// Adapts a member function without arguments or result to the Op signature. It reports no error,
// so expectations for such rows must leave error empty.
Op plain(void (BreakScheduler::*fn)()) {
  return [fn](BreakScheduler& s) -> std::optional<std::string> {
    (s.*fn)();
    return std::nullopt;
  };
}

constexpr TimerPhase kIdle = TimerPhase::Idle;
constexpr TimerPhase kWork = TimerPhase::Working;
constexpr TimerPhase kShort = TimerPhase::ShortBreak;
constexpr TimerPhase kLong = TimerPhase::LongBreak;
constexpr TimerPhase kLimit = TimerPhase::DailyLimitReached;

// What a phase looks like when entered by enter_phase().
Outcome as_entered(TimerPhase p) {
  // The lengths 1500, 300 and 900 s are 25, 5 and 15 minutes. The default branch covers idle and
  // the daily limit, which have no running time, so both time fields are 0. Messages are 0 because
  // enter_phase() drained them.
  switch (p) {
    case kWork: return {kWork, 1500, 1500, 3, 0, 0, std::nullopt};
    case kShort: return {kShort, 300, 300, 3, 0, 0, std::nullopt};
    case kLong: return {kLong, 900, 900, 3, 0, 0, std::nullopt};
    default: return {p, 0, 0, 3, 0, 0, std::nullopt};
  }
}

std::map<TimerPhase, std::variant<Outcome, Unchanged>> every(Outcome o) {
  return {{kIdle, o}, {kWork, o}, {kShort, o}, {kLong, o}, {kLimit, o}};
}

std::vector<OpRow> rows() {
  // A new session raises the generation by 1, sends one message and leaves the break count at 3.
  // The skipped variant below differs in the count alone, 3 to 4.
  const Outcome new_session{kWork, 1500, 1500, 3, 1, 1, std::nullopt};
  const Outcome skipped_to_session{kWork, 1500, 1500, 4, 1, 1, std::nullopt};
  // Just the error text of this and the next value is used; errors() takes the other fields from
  // as_entered().
  const Outcome snooze_err{kIdle, 0, 0, 0, 0, 0, std::string("Can only snooze while on a break")};
  const Outcome postpone_err{kIdle, 0, 0, 0, 0, 0,
                             std::string("Can only postpone during working state")};
  // Builds the expectation for a refused call: the phase exactly as entered, no message, plus the
  // error text.
  auto errors = [](Outcome err, std::initializer_list<TimerPhase> phases) {
    std::map<TimerPhase, std::variant<Outcome, Unchanged>> m;
    for (TimerPhase p : phases) {
      Outcome o = as_entered(p);
      o.error = err.error;
      m[p] = o;
    }
    return m;
  };

  std::vector<OpRow> r;
  r.push_back({"start_working", [](BreakScheduler& s) { s.start_working(true); return std::optional<std::string>(); },
               every(new_session)});
  // A break can be started from any of the five phases. Starting it neither counts it nor changes
  // the generation.
  r.push_back({"start_break short", [](BreakScheduler& s) { s.start_break(BreakType::Short); return std::optional<std::string>(); },
               every(Outcome{kShort, 300, 300, 3, 0, 1, std::nullopt})});
  r.push_back({"start_break long", [](BreakScheduler& s) { s.start_break(BreakType::Long); return std::optional<std::string>(); },
               every(Outcome{kLong, 900, 900, 3, 0, 1, std::nullopt})});
  {
    // Pausing is accepted in idle and at the daily limit as well. It sends one message and leaves
    // phase, times and count alone; the pause flag itself is checked in later tests, since Outcome
    // has no field for it.
    OpRow row{"pause_manually", plain(&BreakScheduler::pause_manually), {}};
    for (TimerPhase p : {kIdle, kWork, kShort, kLong, kLimit}) {
      Outcome o = as_entered(p);
      o.messages = 1;
      row.expect[p] = o;
    }
    r.push_back(row);
  }
  {
    // Nothing is paused after enter_phase(), so resuming must neither change the state nor send a
    // message.
    OpRow row{"resume_from_pause when running", plain(&BreakScheduler::resume_from_pause), {}};
    for (TimerPhase p : {kIdle, kWork, kShort, kLong, kLimit}) row.expect[p] = Unchanged{};
    r.push_back(row);
  }
  {
    OpRow row{"snooze 120",
              [](BreakScheduler& s) { return error_text(s.snooze(120)); },
              errors(snooze_err, {kIdle, kWork, kLimit})};
    // Snoozing leaves the break for a new work session of exactly the snoozed 120 s, so the
    // generation rises. The break is not counted as completed.
    row.expect[kShort] = Outcome{kWork, 120, 120, 3, 1, 1, std::nullopt};
    row.expect[kLong] = Outcome{kWork, 120, 120, 3, 1, 1, std::nullopt};
    r.push_back(row);
  }
  {
    OpRow row{"postpone 300",
              [](BreakScheduler& s) { return error_text(s.postpone(300)); },
              errors(postpone_err, {kIdle, kShort, kLong, kLimit})};
    // The running session grows, 1500 + 300 = 1800 for both remaining and total, and it keeps its
    // generation because no new session starts.
    row.expect[kWork] = Outcome{kWork, 1800, 1800, 3, 0, 1, std::nullopt};
    r.push_back(row);
  }
  {
    OpRow row{"skip_phase",
              [](BreakScheduler& s) { s.skip_phase(SkipSource::Unknown); return std::optional<std::string>(); },
              {{kIdle, Unchanged{}}, {kLimit, Unchanged{}}}};
    // Skipping from work and skipping from a break end alike: the count goes from 3 to 4 and a
    // full session starts.
    for (TimerPhase p : {kWork, kShort, kLong}) row.expect[p] = skipped_to_session;
    r.push_back(row);
  }
  {
    OpRow row{"skip_remaining_break",
              [](BreakScheduler& s) {
                // The operation answers with a break kind, not a status. An empty answer is turned
                // into the text "none" so it can be compared through the error field.
                const auto kind = s.skip_remaining_break(SkipSource::Unknown);
                return kind ? std::optional<std::string>() : std::optional<std::string>("none");
              },
              {}};
    for (TimerPhase p : {kIdle, kWork, kLimit}) {
      Outcome o = as_entered(p);
      o.error = "none";
      row.expect[p] = o;
    }
    for (TimerPhase p : {kShort, kLong}) row.expect[p] = skipped_to_session;
    r.push_back(row);
  }
  // Stopping keeps the 3 completed breaks, while the full reset below sets them to 0. Both leave
  // the generation alone.
  r.push_back({"stop_and_reset", plain(&BreakScheduler::stop_and_reset),
               every(Outcome{kIdle, 0, 0, 3, 0, 1, std::nullopt})});
  r.push_back({"full_reset", plain(&BreakScheduler::full_reset),
               every(Outcome{kIdle, 0, 0, 0, 0, 1, std::nullopt})});
  {
    OpRow row{"enter_daily_limit", plain(&BreakScheduler::enter_daily_limit),
              {{kIdle, Unchanged{}}, {kShort, Unchanged{}}, {kLong, Unchanged{}}, {kLimit, Unchanged{}}}};
    // The daily limit is entered from work alone; from the other phases the call does nothing and
    // reports no error.
    row.expect[kWork] = Outcome{kLimit, 0, 0, 3, 0, 1, std::nullopt};
    r.push_back(row);
  }
  return r;
}

TEST(SchedulerOperations, EveryOperationFromEveryPhase) {
  for (const OpRow& row : rows()) {
    for (const auto& [phase, expectation] : row.expect) {
      SCOPED_TRACE(std::string(row.name) + " from " + std::string(json_name(phase)));
      // A new harness per operation and phase, so no row sees state left by another.
      SchedulerHarness h;
      enter_phase(h, phase);
      // Read after the setup, so it is the base for the generation difference: 4 becomes 5 when a
      // session starts.
      const TimerState before = h.scheduler->get_state();
      const std::optional<std::string> error = row.op(*h.scheduler);
      const TimerState after = h.scheduler->get_state();
      const std::vector<TimerState> sent = h.drain();
      if (std::holds_alternative<Unchanged>(expectation)) {
        EXPECT_EQ(after, before);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(error, std::nullopt);
        continue;
      }
      const Outcome& o = std::get<Outcome>(expectation);
      EXPECT_EQ(error, o.error);
      EXPECT_EQ(after.state, o.phase);
      EXPECT_EQ(after.remaining_seconds, o.remaining);
      EXPECT_EQ(after.total_seconds, o.total);
      EXPECT_EQ(after.breaks_completed, o.breaks);
      EXPECT_EQ(after.generation, before.generation + o.generation_delta);
      // The message count is checked first, and the last message must then equal the state a query
      // returns, so listeners and callers agree.
      ASSERT_EQ(sent.size(), o.messages);
      if (!sent.empty()) {
        EXPECT_EQ(sent.back(), after);
      }
      // Also applies to the "none" answers of skip_remaining_break, which must leave the state
      // untouched too.
      if (o.error) {
        EXPECT_EQ(after, before) << "a refused operation changes nothing";
      }
    }
  }
}

TEST(SchedulerOperations, SnoozeFromBreakStartsShortSessionAndReports) {
  SchedulerHarness h;
  enter_phase(h, kShort);
  ASSERT_TRUE(h.scheduler->snooze(120).ok());
  const TimerState s = h.scheduler->get_state();
  EXPECT_EQ(s.state, kWork);
  EXPECT_EQ(s.remaining_seconds, 120u);
  EXPECT_EQ(s.breaks_completed, 3u);
  // The setup leaves generation 4, and the snoozed session is the fifth.
  EXPECT_EQ(s.generation, 5u);
  ASSERT_EQ(h.analytics.names(), std::vector<std::string>{"break_snooze"});
  EXPECT_EQ(h.analytics.events()[0].properties, (nlohmann::json{{"snooze_seconds", 120}}));
  EXPECT_FALSE(h.scheduler->prebreak_warning_sent());
}

TEST(SchedulerOperations, SnoozeKeepsActivityPauseReasonButRuns) {
  SchedulerHarness h;
  enter_phase(h, kShort);
  h.scheduler->pause_with_reason(PauseReason::BreakActivity);
  ASSERT_TRUE(h.scheduler->snooze(60).ok());
  const TimerState s = h.scheduler->get_state();
  // The reason outlives the pause: the timer runs while pause_reason still says BreakActivity.
  // Code that needs to know whether the timer is stopped must read is_paused, not the reason.
  EXPECT_FALSE(s.is_paused);
  EXPECT_EQ(s.pause_reason, PauseReason::BreakActivity);
  EXPECT_EQ(timer_state_json(s)["pauseReason"], "breakActivity");
}

// Runs the loop for n one-second ticks.
void run_ticks(SchedulerHarness& h, SchedulerLoop& loop, int n) {
  for (int i = 0; i < n; ++i) {
    // The clock moves before the tick, so a tick finds one full second elapsed. Swapping the two
    // would leave the last second uncounted.
    h.clock->advance(std::chrono::seconds(1));
    loop.tick();
  }
}

TEST(SchedulerOperations, PostponeGrowsSessionAndSaturates) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  SchedulerLoop loop(h.scheduler);
  loop.start();
  // 1500 - 1480 leaves 20 s. Postponing by 300 then gives 320 remaining, while the total grows
  // from 1500 to 1800, so the 1480 s already worked stay accounted for.
  run_ticks(h, loop, 1480);
  ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 20u);
  h.analytics.clear();
  ASSERT_TRUE(h.scheduler->postpone(300).ok());
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 320u);
  EXPECT_EQ(h.scheduler->get_state().total_seconds, 1800u);
  const auto events = h.analytics.named("break_postpone");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties,
            (nlohmann::json{{"added_seconds", 300}, {"new_total_duration", 1800}}));

  // Near the 32-bit limit both fields stop at 4,294,967,295.
  SchedulerHarness big([] {
    auto c = test_config();
    c.work_minutes = 71'582'783;  // 4,294,966,980 s
    return c;
  }());
  big.scheduler->start_working(true);
  // 4,294,966,980 + 600 is 285 above the 32-bit maximum. Without saturation both fields would wrap
  // round to 284 s and the break would come almost at once.
  ASSERT_TRUE(big.scheduler->postpone(600).ok());
  EXPECT_EQ(big.scheduler->get_state().remaining_seconds, kMaxU32);
  EXPECT_EQ(big.scheduler->get_state().total_seconds, kMaxU32);
}

TEST(SchedulerOperations, PostponeWhilePausedStaysPaused) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->pause_manually();
  ASSERT_TRUE(h.scheduler->postpone(60).ok());
  // Postponing lengthens the session but must not resume it or replace the reason for the pause.
  EXPECT_TRUE(h.scheduler->get_state().is_paused);
  EXPECT_EQ(h.scheduler->get_state().pause_reason, PauseReason::Manual);
}

TEST(SchedulerOperations, SkipWhileWorkingReportsAbandonedSessionAndSkippedLongBreak) {
  auto config = test_config();
  config.posture_enabled = true;
  // 20 minutes is 1200 s, so the 600 ticks below stay short of a posture reminder and the counter
  // can be compared directly.
  config.posture_minutes = 20;
  SchedulerHarness h(config);
  enter_phase(h, kWork);  // 3 breaks behind: the skipped break is the 4th, a long one
  SchedulerLoop loop(h.scheduler);
  loop.start();
  run_ticks(h, loop, 600);
  ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 900u);
  ASSERT_EQ(h.scheduler->posture_elapsed_seconds(), 600u);
  h.analytics.clear();

  h.scheduler->skip_phase(SkipSource::PreBreak);
  const TimerState s = h.scheduler->get_state();
  EXPECT_EQ(s.breaks_completed, 4u);
  EXPECT_EQ(s.state, kWork);
  EXPECT_EQ(h.scheduler->posture_elapsed_seconds(), 600u) << "posture keeps counting across a skip";
  const auto events = h.analytics.events();
  // Two events in a fixed order: first the abandoned session, then the break that was skipped. The
  // worked time is 1500 - 900 = 600 s, which is 40 percent of the plan.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "work_session_abandoned");
  EXPECT_EQ(events[0].properties["time_worked_seconds"], 600);
  EXPECT_EQ(events[0].properties["planned_duration"], 1500);
  // Compared as a float with a small tolerance, since the percentage comes from a division.
  EXPECT_FLOAT_EQ(events[0].properties["completion_percentage"].get<float>(), 40.0f);
  EXPECT_EQ(events[0].properties["abandon_reason"], "skipped");
  EXPECT_EQ(events[1].name, "upcoming_break_skipped");
  EXPECT_EQ(events[1].properties,
            (nlohmann::json{{"source", "pre_break"},
                            {"skipped_break_type", "long"},
                            {"skipped_break_duration_seconds", 900}}));
}

TEST(SchedulerOperations, SkipDuringLongBreakResetsPostureAndReportsInterruption) {
  SchedulerHarness h([] {
    auto c = test_config();
    c.posture_enabled = true;
    return c;
  }());
  h.scheduler->start_working(true);
  SchedulerLoop loop(h.scheduler);
  loop.start();
  run_ticks(h, loop, 100);
  ASSERT_EQ(h.scheduler->posture_elapsed_seconds(), 100u);
  // The break begins with 100 s of posture time counted. Skipping out of it brings the counter to
  // 0, unlike a skip made while working, which keeps it.
  h.scheduler->start_break(BreakType::Long);
  h.analytics.clear();
  h.scheduler->skip_phase(SkipSource::BreakFullscreen);
  EXPECT_EQ(h.scheduler->posture_elapsed_seconds(), 0u);
  const auto events = h.analytics.named("break_interrupted");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties["source"], "break_fullscreen");
  EXPECT_EQ(events[0].properties["break_type"], "long");
  // No tick runs after the break starts, so the time taken and the percentage are exactly 0.
  EXPECT_EQ(events[0].properties["time_taken_seconds"], 0);
  EXPECT_EQ(events[0].properties["planned_duration"], 900);
  EXPECT_EQ(events[0].properties["completion_percentage"], 0.0);
}

TEST(SchedulerOperations, SkipOutsideWorkOrBreakOnlyWarns) {
  for (TimerPhase p : {kIdle, kLimit}) {
    SchedulerHarness h;
    enter_phase(h, p);
    // Created after the setup, which skips phases itself, so the sink sees records from the call
    // under test alone.
    log::testing::CaptureSink logs;
    h.scheduler->skip_phase(SkipSource::Unknown);
    EXPECT_TRUE(h.drain().empty());
    EXPECT_TRUE(h.analytics.events().empty());
    EXPECT_TRUE(logs.contains(log::Level::Warn, "tovrane_lib::break_scheduler",
                              "Skip requested but timer is not in a skippable state"));
  }
}

TEST(SchedulerOperations, SkipRemainingBreakAnswersKind) {
  SchedulerHarness h;
  enter_phase(h, kLong);
  // Answers the kind of the break it ended. That call already started a work session, so the
  // second one finds no break and answers nothing.
  EXPECT_EQ(h.scheduler->skip_remaining_break(SkipSource::BreakLight), BreakType::Long);
  EXPECT_EQ(h.analytics.named("break_interrupted").at(0).properties["source"], "break_light");
  EXPECT_EQ(h.scheduler->skip_remaining_break(SkipSource::BreakLight), std::nullopt);
}

TEST(SchedulerOperations, StopWhileManuallyPausedKeepsReasonAndReportsAbandon) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->pause_manually();
  // Removes the events from starting and pausing, leaving those that stopping sends.
  h.analytics.clear();
  h.scheduler->stop_and_reset();
  const TimerState s = h.scheduler->get_state();
  EXPECT_EQ(s.state, kIdle);
  EXPECT_FALSE(s.is_paused);
  // Stopping clears the paused flag but keeps the reason, as snoozing does. A full reset and the
  // daily limit clear the reason as well.
  EXPECT_EQ(s.pause_reason, PauseReason::Manual);
  const auto events = h.analytics.named("work_session_abandoned");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties["abandon_reason"], "stopped");
  EXPECT_EQ(events[0].properties["time_worked_seconds"], 0);

  // While idle: no event, but the idle state is sent again.
  h.analytics.clear();
  h.drain();
  h.scheduler->stop_and_reset();
  EXPECT_EQ(h.drain().size(), 1u);
  EXPECT_TRUE(h.analytics.events().empty());
}

TEST(SchedulerOperations, FullResetLogsPreviousCount) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  // Five skips after the first start bring the count to 5.
  for (int i = 0; i < 5; ++i) h.scheduler->skip_phase(SkipSource::Unknown);
  h.scheduler->pause_with_reason(PauseReason::IdleAuto);
  log::testing::CaptureSink logs;
  h.scheduler->full_reset();
  const auto events = logs.events_for("tovrane_lib::break_scheduler");
  bool found = false;
  for (const auto& e : events) {
    if (e.message == "Full reset: stopping timer and resetting cycle progress") {
      found = true;
      // The record must carry the count from before the reset, so the scheduler has to read it
      // before setting it to 0.
      EXPECT_EQ(e.field("previous_breaks_completed"), nlohmann::ordered_json(5));
    }
  }
  EXPECT_TRUE(found);
  const TimerState s = h.scheduler->get_state();
  EXPECT_EQ(s.breaks_completed, 0u);
  EXPECT_EQ(s.pause_reason, std::nullopt);
  EXPECT_EQ(h.scheduler->posture_elapsed_seconds(), 0u);
}

TEST(SchedulerOperations, DailyLimitFromPausedWorkUnpausesAndReports) {
  SchedulerHarness h;
  enter_phase(h, kWork);
  h.scheduler->pause_manually();
  h.scheduler->enter_daily_limit();
  const TimerState s = h.scheduler->get_state();
  EXPECT_EQ(s.state, kLimit);
  // The daily limit is not a paused state: entering it from a paused session drops both the flag
  // and the reason.
  EXPECT_FALSE(s.is_paused);
  EXPECT_EQ(s.pause_reason, std::nullopt);
  EXPECT_EQ(h.analytics.named("daily_limit_reached").at(0).properties,
            (nlohmann::json{{"breaks_completed_today", 3}}));
}

TEST(SchedulerOperations, PausesAndResumes) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.drain();
  h.scheduler->pause_manually();
  h.scheduler->pause_manually();
  EXPECT_EQ(h.drain().size(), 1u) << "a repeated pause with the same reason sends nothing";
  h.scheduler->resume_from_pause();
  h.scheduler->pause_with_reason(PauseReason::IdleAuto);
  h.drain();
  // The timer is already paused, but the reason changes from IdleAuto to Manual, so one message
  // goes out. Repeating the same reason sends none.
  h.scheduler->pause_with_reason(PauseReason::Manual);
  const auto sent = h.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pause_reason, PauseReason::Manual);

  // A resume with nothing to resume still cancels a pending deadline.
  h.scheduler->resume_from_pause();
  h.drain();
  h.scheduler->pause_for(std::chrono::minutes(5));
  // Resuming early must drop the deadline set by the timed pause, or it would stay pending while
  // the timer runs.
  h.scheduler->resume_from_pause();
  h.drain();
  ASSERT_EQ(h.scheduler->pause_deadline(), std::nullopt);
  h.scheduler->pause_for(std::chrono::minutes(5));
  h.scheduler->resume_from_pause();
  h.scheduler->resume_from_pause();
  EXPECT_EQ(h.scheduler->pause_deadline(), std::nullopt);
}

TEST(SchedulerOperations, GenerationFollowsWorkSessions) {
  SchedulerHarness h;
  // Starting while already working opens a new session too, so seven calls give generation 7.
  for (int i = 0; i < 7; ++i) h.scheduler->start_working(true);
  ASSERT_EQ(h.scheduler->get_state().generation, 7u);
  h.scheduler->start_break(BreakType::Short);
  EXPECT_EQ(h.scheduler->get_state().generation, 7u) << "a break carries its session's generation";
  ASSERT_TRUE(h.scheduler->snooze(60).ok());
  EXPECT_EQ(h.scheduler->get_state().generation, 8u);
}

TEST(SchedulerOperations, FirstWorkSessionReportedOnce) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->start_working(true);
  // The third session start in this test; the event is still reported once for the scheduler.
  h.scheduler->skip_phase(SkipSource::Unknown);
  EXPECT_EQ(h.analytics.named("first_pomodoro_started").size(), 1u);
}

TEST(SchedulerOperations, BreakStartReportsKindAndLength) {
  SchedulerHarness h;
  enter_phase(h, kWork);
  h.scheduler->start_break(BreakType::Long);
  // The count is the 3 breaks completed before this one, as the starting break is not yet
  // included.
  EXPECT_EQ(h.analytics.named("break_start").at(0).properties,
            (nlohmann::json{{"break_type", "long"}, {"duration_seconds", 900}, {"breaks_completed", 3}}));
}

// ---- configuration and queries

TEST(SchedulerConfigUpdate, KeepsElapsedTimeAndTakesNewLength) {
  // The new remaining time is the new total minus the 900 s worked. 30 minutes gives 1800 - 900 =
  // 900. 10 minutes is 600 s, less than was worked, and 15 minutes leaves exactly 0, so both
  // become 30. 80,000,000 minutes is 4,800,000,000 s, which is capped at the 32-bit maximum before
  // the 900 is taken off.
  struct Case {
    std::uint32_t new_minutes;
    std::uint32_t total;
    std::uint32_t remaining;
  };
  // Shortened to or below the 900 s worked: the session keeps its 30-second pre-break warning.
  for (Case c : {Case{30, 1800, 900}, Case{10, 600, 30}, Case{15, 900, 30}, Case{80'000'000, kMaxU32, kMaxU32 - 900}}) {
    SCOPED_TRACE(c.new_minutes);
    SchedulerHarness h;
    h.scheduler->start_working(true);
    // 10 minutes left of 25: 900 s spent.
    SchedulerLoop loop(h.scheduler);
    loop.start();
    for (int i = 0; i < 900; ++i) {
      h.clock->advance(std::chrono::seconds(1));
      loop.tick();
    }
    ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 600u);
    // Paused on purpose, to show that a new length neither resumes the session nor changes the
    // pause reason.
    h.scheduler->pause_manually();
    h.drain();
    auto config = test_config();
    config.work_minutes = c.new_minutes;
    h.scheduler->update_config(config);
    const TimerState s = h.scheduler->get_state();
    EXPECT_EQ(s.total_seconds, c.total);
    EXPECT_EQ(s.remaining_seconds, c.remaining);
    EXPECT_TRUE(s.is_paused);
    EXPECT_EQ(s.pause_reason, PauseReason::Manual);
    EXPECT_EQ(h.drain().size(), 1u);
    EXPECT_EQ(h.scheduler->get_config(), config);
  }
}

TEST(SchedulerConfigUpdate, SendsNothingWhenTimesStayTheSame) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.drain();
  auto config = test_config();
  // Posture settings do not affect the running phase's length, so the new configuration is stored
  // without a message.
  config.posture_enabled = true;
  config.posture_minutes = 20;
  h.scheduler->update_config(config);
  EXPECT_TRUE(h.drain().empty());
  EXPECT_EQ(h.scheduler->get_config().posture_minutes, 20u);

  // Idle and the daily limit have no running length to adjust. The new work length is kept for
  // later, and nothing is sent.
  for (TimerPhase p : {kIdle, kLimit}) {
    SchedulerHarness h2;
    enter_phase(h2, p);
    auto c = test_config();
    c.work_minutes = 50;
    h2.scheduler->update_config(c);
    EXPECT_TRUE(h2.drain().empty());
    EXPECT_EQ(h2.scheduler->get_config().work_minutes, 50u);
  }
}

TEST(SchedulerConfigUpdate, BreakTakesItsOwnLength) {
  SchedulerHarness h;
  h.scheduler->start_break(BreakType::Long);
  auto c = test_config();
  c.long_break_minutes = 20;
  // A decoy: a running long break must take 20 × 60 = 1200 s from its own setting, not 60 s from
  // the work length.
  c.work_minutes = 1;
  h.scheduler->update_config(c);
  EXPECT_EQ(h.scheduler->get_state().total_seconds, 1200u);
}

TEST(WakeThreshold, MinutesBecomeSecondsWithAMinimumOfOne) {
  SchedulerHarness h;
  EXPECT_EQ(h.scheduler->wake_reset_threshold(), std::chrono::seconds(300));
  // Zero is raised to one minute, so the threshold cannot become 0 s.
  h.scheduler->set_wake_reset_threshold(0);
  EXPECT_EQ(h.scheduler->wake_reset_threshold(), std::chrono::seconds(60));
  h.scheduler->set_wake_reset_threshold(5);
  EXPECT_EQ(h.scheduler->wake_reset_threshold(), std::chrono::seconds(300));
  h.scheduler->set_wake_reset_threshold(kMaxU32);
  // Unlike the phase lengths, this product is not capped at 32 bits. The minutes are widened
  // before multiplying, which gives 257,698,037,700 s.
  EXPECT_EQ(h.scheduler->wake_reset_threshold(), std::chrono::seconds(std::int64_t{kMaxU32} * 60));
  EXPECT_TRUE(h.drain().empty());
}

TEST(PostureQuery, CountsDownOnlyWhileWorking) {
  auto c = test_config();
  c.posture_enabled = true;
  c.posture_minutes = 10;
  SchedulerHarness h(c);
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), std::nullopt) << "idle";
  h.scheduler->start_working(true);
  SchedulerLoop loop(h.scheduler);
  loop.start();
  for (int i = 0; i < 250; ++i) {
    h.clock->advance(std::chrono::seconds(1));
    loop.tick();
  }
  // The 10-minute interval is 600 s, and 250 of them have been counted, leaving 350.
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), 350u);
  h.scheduler->pause_manually();
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), 350u) << "paused or not";
  h.scheduler->start_break(BreakType::Short);
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), std::nullopt);
  // Back to work, so the empty answers below come from the configuration and not from the phase.
  h.scheduler->start_working(false);
  c.posture_enabled = false;
  h.scheduler->update_config(c);
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), std::nullopt);
  c.posture_enabled = true;
  c.posture_minutes = 0;
  h.scheduler->update_config(c);
  // An interval of 0 minutes counts as no reminder, the same as switching the feature off.
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), std::nullopt);
  // A shorter interval than what was counted answers 0.
  c.posture_minutes = 1;
  h.scheduler->update_config(c);
  // The 60 s interval is shorter than the time already counted, so the difference stops at 0
  // instead of wrapping. Had the counter been reset by the short break, the answer would be 60.
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), 0u);
}

TEST(StartBreakNow, StartsOnlyWhenDue) {
  struct Case {
    const char* name;
    std::uint32_t remaining;
    bool prebreak_on;
    // The kind of break and whether this call started it; empty when no break is due.
    std::optional<std::pair<BreakType, bool>> answer;
  };
  const Case cases[] = {
      {"in the pre-break window", 20, true, std::make_pair(BreakType::Short, true)},
      {"before the window", 40, true, std::nullopt},
      {"at the end with notifications off", 1, false, std::make_pair(BreakType::Short, true)},
      {"window ignored with notifications off", 20, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = test_config();
    config.pre_break_warning_seconds = 25;
    config.pre_break_notification_enabled = c.prebreak_on;
    // A zero-length session lets postpone() set the remaining time exactly, so 0 + 20 leaves 20 s
    // without running the loop. With a 25 s window, 20 is inside and 40 is outside. With
    // notifications off the window does not apply, so 20 is too early while 1 is due.
    config.work_minutes = 0;
    SchedulerHarness h(config);
    h.scheduler->start_working(true);
    ASSERT_TRUE(h.scheduler->postpone(c.remaining).ok());
    // Paused first, to show that a due break can start from a paused session and does not inherit
    // the pause.
    h.scheduler->pause_manually();
    EXPECT_EQ(h.scheduler->start_break_now(), c.answer);
    if (c.answer) {
      EXPECT_EQ(h.scheduler->get_state().state, kShort);
      EXPECT_FALSE(h.scheduler->get_state().is_paused) << "the break starts unpaused";
    } else {
      EXPECT_EQ(h.scheduler->get_state().state, kWork);
    }
  }

  SchedulerHarness h;
  enter_phase(h, kShort);
  // A break is already running: its kind is returned with false, and no second break starts and no
  // message is sent.
  EXPECT_EQ(h.scheduler->start_break_now(), std::make_pair(BreakType::Short, false));
  EXPECT_TRUE(h.drain().empty());
  SchedulerHarness h2;
  enter_phase(h2, kWork);
  ASSERT_TRUE(h2.scheduler->postpone(0));
  auto c = test_config();
  c.work_minutes = 0;
  h2.scheduler->update_config(c);  // remaining 0: due; 3 breaks behind, so the break is long
  // The kind follows the cycle: with 3 breaks completed the next is the fourth, a long one,
  // whereas the new harnesses in the cases above get a short one.
  EXPECT_EQ(h2.scheduler->start_break_now(), std::make_pair(BreakType::Long, true));
  for (TimerPhase p : {kIdle, kLimit}) {
    SchedulerHarness h3;
    enter_phase(h3, p);
    EXPECT_EQ(h3.scheduler->start_break_now(), std::nullopt);
  }
}

}  // namespace
}  // namespace tovrane

namespace tovrane {
namespace {

// Every minutes-to-seconds product saturates: a huge setting is a very long phase, never a short
// one wrapped around 32 bits (71,582,789 minutes × 60 wraps to 44 s).
TEST(SchedulerOperations, HugeLengthsSaturateInEveryOperation) {
  auto config = testing::test_config();
  // The wrapped value would be 44 s, easily taken for a real length, so the checks compare with
  // the exact maximum. The long break's 80,000,000 minutes pass the limit as well.
  config.work_minutes = 71'582'789;
  config.short_break_minutes = 71'582'789;
  config.long_break_minutes = 80'000'000;
  testing::SchedulerHarness h(config);
  h.scheduler->start_working(true);
  EXPECT_EQ(h.scheduler->get_state().total_seconds, kMaxU32);
  h.scheduler->start_break(BreakType::Short);
  EXPECT_EQ(h.scheduler->get_state().total_seconds, kMaxU32);
  h.scheduler->start_break(BreakType::Long);
  EXPECT_EQ(h.scheduler->get_state().total_seconds, kMaxU32);
  // This skip leaves the long break for a work session. The next one is made while working, and
  // that is what reports upcoming_break_skipped with the length of the break passed over.
  h.scheduler->skip_phase(SkipSource::Unknown);
  h.analytics.clear();
  h.scheduler->skip_phase(SkipSource::Unknown);
  EXPECT_EQ(h.analytics.named("upcoming_break_skipped").at(0).properties["skipped_break_duration_seconds"],
            kMaxU32);
  // An hour asleep is well past the 300 s threshold, so the gap is handled and true returned. The
  // total is checked again afterwards because this path must not wrap either.
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(std::chrono::hours(1), std::chrono::seconds(300),
                                                "break_scheduler"));
  EXPECT_EQ(h.scheduler->get_state().total_seconds, kMaxU32);
  EXPECT_EQ(seconds_until_next_break(BreakType::Short, h.scheduler->get_state(), config), kMaxU32);
}

}  // namespace
}  // namespace tovrane
