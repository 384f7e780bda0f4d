/*
 * Steps a break scheduler on a fake clock and checks what it makes of time that jumped: a short
 * gap is an ordinary tick, one of 30 seconds is skipped without touching the timer, and one that
 * reaches the wake threshold starts a fresh work session. Some tests hand the gap straight to the
 * scheduler, others advance the clock and let the loop measure it. Broadcasts are drained just
 * before the call under test, so what is drained afterwards comes from that call alone. The last
 * tests cover the deadline of a timed pause, including whether a wake restart keeps it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "logging/logging_testing.h"
#include "scheduler_fixture.h"

namespace tovrane {
namespace {

using testing::SchedulerHarness;
using testing::test_config;
using namespace std::chrono_literals;

// Log checks match on this target as well as the text, so records from other modules cannot
// satisfy them.
constexpr const char* kTarget = "tovrane_lib::break_scheduler";

// True means the gap was taken care of and the tick must not count down. The limit is inclusive
// and not rounded: 29.999 s is still ordinary, 30 s is not.
TEST(WallClockGap, BelowThirtySecondsIsAnOrdinaryTick) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  EXPECT_FALSE(h.scheduler->handle_wall_clock_gap(29s));
  EXPECT_FALSE(h.scheduler->handle_wall_clock_gap(29s + 999ms));
  log::testing::CaptureSink logs;
  // Throws away the message from start_working, so the empty drain below shows that a skipped gap
  // broadcasts nothing.
  h.drain();
  EXPECT_TRUE(h.scheduler->handle_wall_clock_gap(30s));
  EXPECT_TRUE(h.drain().empty());
  EXPECT_TRUE(logs.contains(
      log::Level::Debug, kTarget,
      "Scheduler detected wall-clock gap; preserving timer state and skipping catch-up tick"));
}

// What the loop makes of the wall-clock time since its last tick, at the schedule's pace: a
// faster run takes a stall for the gap it stands for in schedule time, and a long enough one for
// a wake that restarts the cycle.
struct LoopGapCase {
  // Becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores and must be unique.
  const char* name;
  double scale;
  // Time on the fake clock, before scaling: 1500 ms at scale 20 stands for 30 s of the schedule.
  std::chrono::milliseconds since_last_tick;
  // CountedDown takes off one second however long the stall was, so 29999 ms still leaves 1499 of
  // 1500. Skipped changes nothing, and Restarted opens a new session.
  enum Outcome { CountedDown, Skipped, Restarted } outcome;
};

class LoopGap : public ::testing::TestWithParam<LoopGapCase> {};

TEST_P(LoopGap, IsMeasuredInScheduleTime) {
  const LoopGapCase& c = GetParam();
  SchedulerHarness h(test_config(), {}, runtime::TimeScale(c.scale));
  // The threshold is given in minutes here, whereas handle_long_wake_gap takes it as a duration; 5
  // is the 300 s that the last two cases straddle.
  h.scheduler->set_wake_reset_threshold(5);
  h.scheduler->start_working(true);
  const std::uint64_t gen = h.scheduler->get_state().generation;
  SchedulerLoop loop(h.scheduler);
  loop.start();
  h.clock->advance(c.since_last_tick);
  loop.tick();
  const TimerState s = h.scheduler->get_state();
  EXPECT_EQ(s.state, TimerPhase::Working);
  // A skipped tick and a restart both show a full 1500 s, so the remaining time cannot tell them
  // apart; the generation below does.
  EXPECT_EQ(s.remaining_seconds, c.outcome == LoopGapCase::CountedDown ? 1499u : 1500u);
  EXPECT_EQ(s.generation, c.outcome == LoopGapCase::Restarted ? gen + 1 : gen);
}

// The scaled cases sit on both sides of each limit: 1499 ms x 20 = 29.98 s counts down and 1500 ms
// gives 30 s, a gap; 14999 ms gives 299.98 s, still a gap, and 15000 ms gives 300 s, a wake.
INSTANTIATE_TEST_SUITE_P(
    Scales, LoopGap,
    ::testing::Values(LoopGapCase{"RealSecond", 1, 1000ms, LoopGapCase::CountedDown},
                      LoopGapCase{"RealStall", 1, 29999ms, LoopGapCase::CountedDown},
                      LoopGapCase{"RealGap", 1, 30000ms, LoopGapCase::Skipped},
                      LoopGapCase{"FastTick", 20, 50ms, LoopGapCase::CountedDown},
                      LoopGapCase{"FastStall", 20, 1499ms, LoopGapCase::CountedDown},
                      LoopGapCase{"FastGap", 20, 1500ms, LoopGapCase::Skipped},
                      LoopGapCase{"FastShortOfTheResetThreshold", 20, 14999ms, LoopGapCase::Skipped},
                      LoopGapCase{"FastWake", 20, 15000ms, LoopGapCase::Restarted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LongWakeGap, RestartsAnActiveSessionFromScratch) {
  auto config = test_config();
  config.posture_enabled = true;
  SchedulerHarness h(config);
  h.scheduler->set_wake_reset_threshold(5);
  h.scheduler->start_working(true);
  // Two skips while working bring the break count to 2, so the zero after the restart is a real
  // change and the log has a previous count to report.
  h.scheduler->skip_phase(SkipSource::Unknown);
  h.scheduler->skip_phase(SkipSource::Unknown);
  SchedulerLoop loop(h.scheduler);
  loop.start();
  // Five minutes in one-second steps, each far below the gap limit, so they are counted as
  // ordinary ticks and posture time builds up.
  for (int i = 0; i < 300; ++i) {
    h.clock->advance(1s);
    loop.tick();
  }
  // Without this the later check for zero posture time would prove nothing.
  ASSERT_GT(h.scheduler->posture_elapsed_seconds(), 0u);
  h.drain();
  h.analytics.clear();
  const std::uint64_t gen = h.scheduler->get_state().generation;

  log::testing::CaptureSink logs;
  h.clock->advance(40min);
  EXPECT_TRUE(h.scheduler->handle_wall_clock_gap(40min));
  const auto sent = h.drain();
  // A restart is broadcast as two steps, idle and then working. The idle message is a default
  // state that still carries the old generation; the number goes up with the new session.
  ASSERT_EQ(sent.size(), 2u);
  TimerState idle;
  idle.generation = gen;
  EXPECT_EQ(sent[0], idle);
  EXPECT_EQ(sent[1].state, TimerPhase::Working);
  EXPECT_EQ(sent[1].remaining_seconds, 1500u);
  EXPECT_EQ(sent[1].total_seconds, 1500u);
  EXPECT_EQ(sent[1].breaks_completed, 0u);
  EXPECT_EQ(sent[1].generation, gen + 1);
  EXPECT_EQ(h.scheduler->posture_elapsed_seconds(), 0u);
  EXPECT_FALSE(h.scheduler->prebreak_warning_sent());
  EXPECT_TRUE(h.analytics.events().empty()) << "a wake reset reports nothing once a session ran";
  // Guards the loop below, which would pass without checking a single field if the message were
  // never logged.
  bool found = false;
  for (const auto& e : logs.events_for(kTarget)) {
    if (e.message != "Long wake gap detected; starting fresh work session") continue;
    found = true;
    EXPECT_EQ(e.field("previous_breaks_completed"), nlohmann::ordered_json(2));
    EXPECT_EQ(e.field("source"), nlohmann::ordered_json("break_scheduler"));
    EXPECT_EQ(e.field("wake_gap_secs"), nlohmann::ordered_json(2400));
    EXPECT_EQ(e.field("reset_threshold_secs"), nlohmann::ordered_json(300));
    EXPECT_EQ(e.field("state"), nlohmann::ordered_json("Working"));
  }
  EXPECT_TRUE(found);
}

// A refused restart must leave no trace: same state, no broadcast and no wake mark. A mark left
// behind could make the next real wake look like a duplicate.
TEST(LongWakeGap, PreservesStatesThatDoNotQualifyAndWithdrawsTheMark) {
  struct Case {
    const char* name;
    std::function<void(BreakScheduler&)> setup;
  };
  const Case cases[] = {
      {"manually paused", [](BreakScheduler& s) { s.start_working(true); s.pause_manually(); }},
      {"idle", [](BreakScheduler&) {}},
      {"daily limit", [](BreakScheduler& s) { s.start_working(true); s.enter_daily_limit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerHarness h;
    c.setup(*h.scheduler);
    h.drain();
    const TimerState before = h.scheduler->get_state();
    log::testing::CaptureSink logs;
    EXPECT_FALSE(h.scheduler->handle_long_wake_gap(40min, 300s, "idle_monitor"));
    EXPECT_EQ(h.scheduler->get_state(), before);
    EXPECT_TRUE(h.drain().empty());
    EXPECT_EQ(h.scheduler->last_wake_reset(), std::nullopt);
    EXPECT_TRUE(logs.contains(log::Level::Debug, kTarget, "Long wake gap detected; preserving timer state"));
  }
}

TEST(LongWakeGap, RestartsPausesThatAreNotTheUsers) {
  // A break paused for activity.
  {
    // Started straight from a break, with no work session before it. The restart must drop the
    // pause and its reason along with the break.
    SchedulerHarness h;
    h.scheduler->start_break(BreakType::Short);
    h.scheduler->pause_with_reason(PauseReason::BreakActivity);
    EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "break_scheduler"));
    const TimerState s = h.scheduler->get_state();
    EXPECT_EQ(s.state, TimerPhase::Working);
    EXPECT_FALSE(s.is_paused);
    EXPECT_EQ(s.pause_reason, std::nullopt);
  }
  // The working-hours pause: the flag is cleared so the loop decides again at its next tick.
  {
    settings::WorkingHoursConfig hours;
    hours.enabled = true;
    hours.simple.time_range = {"09:00", "10:00"};
    hours.simple.active_days = {settings::DayOfWeek::Monday};
    SchedulerHarness h(test_config(), hours);
    // The one active window is Monday 09:00 to 10:00, so the first tick at 11:00 pauses the
    // session by itself.
    h.clock->set_seconds(1736154000 + 2 * 3600);  // Monday 11:00, outside
    h.scheduler->start_working(true);
    SchedulerLoop loop(h.scheduler);
    loop.start();
    h.clock->advance(1s);
    loop.tick();
    ASSERT_TRUE(h.scheduler->working_hours_auto_paused());
    h.clock->advance(40min);
    // The loop measures the 40 minutes itself here. No threshold is set in this test, so it relies
    // on the scheduler's starting value being no longer than that.
    loop.tick();
    EXPECT_FALSE(h.scheduler->get_state().is_paused);
    EXPECT_FALSE(h.scheduler->working_hours_auto_paused());
    h.clock->advance(1s);
    loop.tick();
    EXPECT_TRUE(h.scheduler->get_state().is_paused) << "still outside the hours";
  }
}

TEST(LongWakeGap, ThresholdIsComparedAtFullPrecision) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  // One nanosecond short is refused and the exact value accepted. The last threshold is about
  // 2.6e11 s, while 64-bit nanoseconds end near 9.2e9 s, so converting it to nanoseconds would
  // overflow; the int64 factor keeps the product itself from wrapping.
  EXPECT_FALSE(h.scheduler->handle_long_wake_gap(300s - 1ns, 300s, "break_scheduler"));
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(300s, 300s, "break_scheduler"));
  // A threshold too long to express in nanoseconds is simply never reached.
  EXPECT_FALSE(h.scheduler->handle_long_wake_gap(std::chrono::nanoseconds::max(),
                                                 std::chrono::seconds(std::int64_t{kMaxU32} * 60),
                                                 "idle_monitor"));
}

TEST(LongWakeGap, SameWakeSeenTwiceResetsOnce) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.drain();
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "break_scheduler"));
  EXPECT_EQ(h.drain().size(), 2u);
  const std::uint64_t gen = h.scheduler->get_state().generation;

  // The idle monitor reports the same gap 3 s later.
  h.clock->advance(3s);
  log::testing::CaptureSink logs;
  // Two sources can report one wake. The second report, 3 s after the reset, must not throw away
  // the session the first one began.
  EXPECT_FALSE(h.scheduler->handle_long_wake_gap(40min, 300s, "idle_monitor"));
  EXPECT_TRUE(h.drain().empty());
  EXPECT_EQ(h.scheduler->get_state().generation, gen);
  EXPECT_TRUE(logs.contains(log::Level::Debug, kTarget,
                            "Long wake gap reset already handled recently; skipping duplicate reset"));

  // Another qualifying gap 12 s after the first reset is a new wake.
  h.clock->advance(9s);
  // The age runs from the reset, not from the refused report 9 s ago. Had that report renewed the
  // mark, this gap would be refused too, since 9 s still counts as the same wake in the scaled
  // test below.
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "idle_monitor"));
  EXPECT_EQ(h.scheduler->get_state().generation, gen + 1);
}

TEST(LongWakeGap, AFasterRunTellsTheSameWakeApartInScheduleTime) {
  SchedulerHarness h(test_config(), {}, runtime::TimeScale(20));
  h.scheduler->start_working(true);
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "break_scheduler"));
  // Together with the 100 ms further down this brackets the duplicate window: 450 ms x 20 = 9 s is
  // inside it, 550 ms x 20 = 11 s is outside.
  h.clock->advance(450ms);  // 9 s of the schedule
  EXPECT_FALSE(h.scheduler->handle_long_wake_gap(40min, 300s, "idle_monitor"));
  h.clock->advance(100ms);  // 11 s
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "idle_monitor"));
}

TEST(LongWakeGap, MarkLaterThanNowIsNotRecent) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  // Sets the mark without resetting anything, so the gap that follows is refused as already
  // handled.
  h.scheduler->mark_wake_reset_handled("idle_monitor_pending_reset");
  EXPECT_FALSE(h.scheduler->handle_long_wake_gap(40min, 300s, "break_scheduler"));
  // The mark now lies an hour ahead, which makes its age negative. A plain "less than the window"
  // test would call that recent and block restarts until the clock caught up.
  h.clock->advance(-1h);  // the clock went back past the mark
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "break_scheduler"));
}

TEST(LongWakeGap, FirstSessionOfTheProcessCanComeFromAWakeRestart) {
  SchedulerHarness h;
  h.scheduler->start_break(BreakType::Short);
  // No work session has run yet, so the one this restart opens is the first and is reported; the
  // explicit start after it adds no second report.
  EXPECT_TRUE(h.scheduler->handle_long_wake_gap(40min, 300s, "break_scheduler"));
  EXPECT_EQ(h.analytics.named("first_pomodoro_started").size(), 1u);
  h.scheduler->start_working(true);
  EXPECT_EQ(h.analytics.named("first_pomodoro_started").size(), 1u);
}

TEST(TimedPause, RepeatedWhilePausedOnlyMovesTheDeadline) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->pause_manually();
  h.drain();
  // The pause already holds, so listeners have nothing new to hear; the deadline is counted from
  // now, 10 minutes being 600 s.
  h.scheduler->pause_for(10min);
  EXPECT_TRUE(h.drain().empty());
  EXPECT_EQ(h.scheduler->pause_deadline(), h.clock->now() + runtime::from_unix_seconds(600));
}

TEST(TimedPause, DeadlineBeyondTheClockMeansUntilResumed) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  // Adding the longest duration to the current time would overflow, so the deadline stops at the
  // largest time point, which even a year later has not come.
  h.scheduler->pause_for(std::chrono::nanoseconds::max());
  EXPECT_EQ(h.scheduler->pause_deadline(), std::numeric_limits<runtime::UnixNanos>::max());
  h.clock->advance(24h * 365);
  EXPECT_FALSE(h.scheduler->check_pause_deadline());
  EXPECT_TRUE(h.scheduler->get_state().is_paused);
}

TEST(TimedPause, OperationsThatClearOrKeepTheDeadline) {
  struct Case {
    const char* name;
    std::function<void(BreakScheduler&)> op;
    bool kept;
  };
  // A manual pause clears the deadline and so becomes open-ended, while pause_with_reason leaves
  // it in place. The wake case ignores the call's result, because the deadline is what is tested.
  const Case cases[] = {
      {"pause_manually", [](BreakScheduler& s) { s.pause_manually(); }, false},
      {"resume", [](BreakScheduler& s) { s.resume_from_pause(); }, false},
      {"start_working", [](BreakScheduler& s) { s.start_working(true); }, false},
      {"start_break", [](BreakScheduler& s) { s.start_break(BreakType::Short); }, false},
      {"stop", [](BreakScheduler& s) { s.stop_and_reset(); }, false},
      {"full_reset", [](BreakScheduler& s) { s.full_reset(); }, false},
      {"postpone", [](BreakScheduler& s) { (void)s.postpone(60); }, true},
      {"daily limit", [](BreakScheduler& s) { s.enter_daily_limit(); }, true},
      {"pause_with_reason", [](BreakScheduler& s) { s.pause_with_reason(PauseReason::IdleAuto); }, true},
      {"wake restart", [](BreakScheduler& s) { s.handle_long_wake_gap(1h, 300s, "break_scheduler"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerHarness h;
    h.scheduler->start_working(true);
    h.scheduler->pause_for(30min);
    c.op(*h.scheduler);
    // Compares whether a deadline exists, not its value, so a case marked as kept does not prove
    // the time stayed the same.
    EXPECT_EQ(h.scheduler->pause_deadline().has_value(), c.kept);
  }
}

}  // namespace
}  // namespace tovrane
