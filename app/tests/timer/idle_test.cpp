#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "timer/idle.h"
#include "logging/logging_testing.h"
#include "scheduler_fixture.h"

namespace tovrane {
namespace {

using testing::SchedulerHarness;
using testing::test_config;
using namespace std::chrono_literals;

constexpr const char* kIdleTarget = "tovrane_lib::idle";
constexpr const char* kSchedulerTarget = "tovrane_lib::break_scheduler";

// The time since the last input, as the test sets it; follows the fake clock between inputs.
class FakeIdleSource final : public IdleTimeSource {
 public:
  explicit FakeIdleSource(std::shared_ptr<runtime::testing::FakeWallClock> clock)
      : clock_(std::move(clock)), last_input_(clock_->now()) {}
  IdleReading idle_duration() override {
    if (answering) answering();
    if (fail_) return IdleReading::failure("GetLastInputInfo failed");
    return IdleReading::of(std::chrono::nanoseconds(clock_->now() - last_input_));
  }
  void input() { last_input_ = clock_->now(); }
  void fail(bool f) { fail_ = f; }
  // Runs inside each query, before it answers: what happens while the program waits for it.
  std::function<void()> answering;

 private:
  std::shared_ptr<runtime::testing::FakeWallClock> clock_;
  std::atomic<runtime::UnixNanos> last_input_;
  std::atomic<bool> fail_{false};
};

IdleConfig idle_config(std::uint32_t pause_after = 30, std::uint32_t reset_after = 5,
                       bool breaks_on_activity = true, bool enabled = true) {
  return IdleConfig{pause_after, reset_after, breaks_on_activity, enabled};
}

struct IdleHarness {
  explicit IdleHarness(IdleConfig config = idle_config(), SchedulerConfig sc = test_config(),
                       runtime::TimeScale scale = {})
      : h(sc, {}, scale) {
    auto src = std::make_unique<FakeIdleSource>(h.clock);
    source = src.get();
    monitor = std::make_unique<IdleMonitor>(h.scheduler, std::move(src), config, monotonic);
    h.scheduler->set_wake_reset_threshold(config.reset_after_minutes);
  }
  // Advances the clock by `dt` and polls.
  runtime::Status try_poll(std::chrono::nanoseconds dt = 3s) {
    h.clock->advance(dt);
    return monitor->poll();
  }
  // The same, for a poll that has no reason to fail.
  void poll(std::chrono::nanoseconds dt = 3s) {
    const runtime::Status r = try_poll(dt);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // Polls every 3 s for `span` of wall-clock time.
  void poll_for(std::chrono::seconds span) {
    for (auto t = 0s; t < span; t += 3s) poll();
  }
  TimerState state() const { return h.scheduler->get_state(); }

  SchedulerHarness h;
  // Moved by hand, like the wall clock; only a query the test makes slow moves it.
  std::shared_ptr<runtime::testing::FakeMonotonicClock> monotonic =
      std::make_shared<runtime::testing::FakeMonotonicClock>();
  FakeIdleSource* source;
  std::unique_ptr<IdleMonitor> monitor;
};

TEST(IdleTicks, IdleTimeSurvivesTheThirtyTwoBitWrap) {
  EXPECT_EQ(idle_from_ticks(10'500, 9'000), 1500ms);
  // 50 days of uptime: the 64-bit tick's low half wrapped past the last input.
  const std::uint64_t tick = 50ull * 24 * 3600 * 1000;  // 4,320,000,000 ms
  const std::uint32_t input = static_cast<std::uint32_t>(tick - 2'345);
  EXPECT_EQ(idle_from_ticks(tick, input), 2345ms);
  EXPECT_EQ(idle_from_ticks(0x1'0000'0005ull, 0xFFFF'FFFEu), 7ms);
}

TEST(IdleMonitor, PausesAtTheThresholdAndResumesOnReturn) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  m.source->input();
  m.poll(0s);
  EXPECT_TRUE(m.monitor->is_user_active());
  // Away: 27 s, then 30 s since the last input.
  m.poll(27s);
  EXPECT_FALSE(m.state().is_paused);
  m.poll();  // 30 s
  EXPECT_TRUE(m.state().is_paused);
  EXPECT_EQ(m.state().pause_reason, PauseReason::IdleAuto);
  EXPECT_FALSE(m.monitor->is_user_active());
  EXPECT_TRUE(m.monitor->state().idle_auto_paused);
  m.poll();
  EXPECT_EQ(m.h.drain().back().pause_reason, PauseReason::IdleAuto);
  EXPECT_TRUE(m.h.drain().empty()) << "one pause, not one per poll";

  m.source->input();
  m.poll();
  EXPECT_FALSE(m.state().is_paused);
  EXPECT_EQ(m.state().pause_reason, std::nullopt);
  EXPECT_TRUE(m.monitor->is_user_active());
}

TEST(IdleMonitor, ZeroSettingsActAsTheirMinimum) {
  IdleHarness m(idle_config(0, 0));
  m.h.scheduler->start_working(true);
  m.source->input();
  m.poll(1s);
  EXPECT_TRUE(m.state().is_paused) << "pause after 0 s acts as 1 s";
  m.source->input();
  m.poll(0s);
  ASSERT_FALSE(m.state().is_paused);
  m.poll_for(57s);
  EXPECT_EQ(m.state().state, TimerPhase::Working);
  m.poll();  // 60 s idle: reset after 0 minutes acts as 1 minute
  EXPECT_EQ(m.state().state, TimerPhase::Idle);
}

TEST(IdleMonitor, NeverIdlePausesInsideThePreBreakWindow) {
  auto sc = test_config();
  sc.pre_break_warning_seconds = 30;
  IdleHarness m(idle_config(), sc);
  m.h.scheduler->start_working(true);
  SchedulerLoop loop(m.h.scheduler);
  loop.start();
  for (int i = 0; i < 1480; ++i) {
    m.h.clock->advance(1s);
    loop.tick();
  }
  m.source->input();
  EXPECT_TRUE(m.monitor->poll());
  // 20 s left; the user walks away.
  for (int i = 0; i < 25; ++i) {
    m.h.clock->advance(1s);
    loop.tick();
    if (i % 3 == 2) {
      EXPECT_TRUE(m.monitor->poll());
    }
  }
  EXPECT_EQ(m.state().state, TimerPhase::ShortBreak) << "the break started on time";
  EXPECT_NE(m.state().pause_reason, PauseReason::IdleAuto);
}

TEST(IdleMonitor, LongIdlenessResetsOnceAndReturnStartsAFreshSession) {
  for (bool in_break : {false, true}) {
    SCOPED_TRACE(in_break ? "break" : "work");
    IdleHarness m(idle_config(30, 5, false));
    m.h.scheduler->start_working(true);
    m.h.scheduler->skip_phase(SkipSource::Unknown);
    if (in_break) m.h.scheduler->start_break(BreakType::Short);
    m.source->input();
    m.poll();
    m.poll_for(300s);
    const TimerState s = m.state();
    EXPECT_EQ(s.state, TimerPhase::Idle);
    EXPECT_EQ(s.breaks_completed, 0u);
    EXPECT_TRUE(m.monitor->state().pending_reset);
    m.h.drain();
    m.poll_for(60s);
    EXPECT_TRUE(m.h.drain().empty()) << "further idle polls change nothing";
    m.source->input();
    m.poll();
    EXPECT_EQ(m.state().state, TimerPhase::Working);
    EXPECT_FALSE(m.state().is_paused);
    EXPECT_FALSE(m.monitor->state().pending_reset);
  }
}

TEST(IdleMonitor, ManualPauseIsNeverOverridden) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  m.h.scheduler->pause_manually();
  m.source->input();
  m.poll();
  m.poll_for(600s);  // idle past both thresholds
  EXPECT_EQ(m.state().state, TimerPhase::Working);
  EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
  m.poll(40min);  // a long sleep
  EXPECT_EQ(m.state().state, TimerPhase::Working);
  EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
  EXPECT_EQ(m.state().remaining_seconds, 1500u);
  m.source->input();
  m.poll();
  EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
}

TEST(IdleMonitor, InputDuringABreakPausesItUntilTheUserStepsAway) {
  IdleHarness m;
  m.h.scheduler->start_break(BreakType::Short);
  m.source->input();
  m.poll(0s);
  EXPECT_TRUE(m.state().is_paused);
  EXPECT_EQ(m.state().pause_reason, PauseReason::BreakActivity);
  m.h.clock->advance(1s);
  m.source->input();
  m.poll(1s);  // still busy (1 s)
  EXPECT_TRUE(m.state().is_paused);
  m.poll(2s);  // 2 s without input
  EXPECT_FALSE(m.state().is_paused);
  EXPECT_FALSE(m.monitor->state().break_activity_paused);
}

TEST(IdleMonitor, ManuallyPausedBreakIsLeftAlone) {
  IdleHarness m;
  m.h.scheduler->start_break(BreakType::Short);
  m.h.scheduler->pause_manually();
  m.source->input();
  m.poll(0s);
  m.poll(3s);
  EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
  EXPECT_FALSE(m.monitor->state().break_activity_paused);
}

TEST(IdleMonitor, TurningActivityPausingOffResumesTheBreak) {
  IdleHarness m;
  m.h.scheduler->start_break(BreakType::Short);
  m.source->input();
  m.poll(0s);
  ASSERT_EQ(m.state().pause_reason, PauseReason::BreakActivity);
  m.monitor->update_idle_config(idle_config(30, 5, false));
  log::testing::CaptureSink logs;
  m.source->input();
  m.poll(0s);
  EXPECT_FALSE(m.state().is_paused);
  EXPECT_TRUE(logs.contains(log::Level::Info, kIdleTarget, "Break activity pausing disabled; resuming break timer"));
}

TEST(IdleMonitor, TurningDetectionOffReleasesItsOwnPauses) {
  {
    IdleHarness m;
    m.h.scheduler->start_working(true);
    m.source->input();
    m.poll(0s);
    m.poll_for(30s);
    ASSERT_EQ(m.state().pause_reason, PauseReason::IdleAuto);
    m.monitor->update_idle_config(idle_config(30, 5, true, false));
    m.poll();
    EXPECT_FALSE(m.state().is_paused);
    EXPECT_TRUE(m.monitor->is_user_active());
  }
  {
    IdleHarness m;
    m.h.scheduler->start_break(BreakType::Short);
    m.source->input();
    m.poll(0s);
    ASSERT_EQ(m.state().pause_reason, PauseReason::BreakActivity);
    m.monitor->update_idle_config(idle_config(30, 5, true, false));
    m.poll();
    EXPECT_FALSE(m.state().is_paused);
  }
  {
    // A manual pause is not the monitor's to release.
    IdleHarness m(idle_config(30, 5, true, false));
    m.h.scheduler->start_working(true);
    m.h.scheduler->pause_manually();
    m.poll();
    EXPECT_TRUE(m.state().is_paused);
  }
}

TEST(IdleMonitor, SleepRestartsTheSessionOnceBetweenMonitorAndLoop) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  SchedulerLoop loop(m.h.scheduler);
  loop.start();
  m.source->input();
  EXPECT_TRUE(m.monitor->poll());
  m.h.drain();
  // The machine sleeps 40 minutes; the loop wakes first, the monitor 3 s later.
  m.h.clock->advance(40min);
  m.source->input();
  loop.tick();
  EXPECT_EQ(m.h.drain().size(), 2u);
  const std::uint64_t gen = m.state().generation;
  log::testing::CaptureSink logs;
  m.poll(3s);
  EXPECT_EQ(m.state().generation, gen);
  EXPECT_TRUE(m.h.drain().empty());
  EXPECT_TRUE(logs.contains(log::Level::Debug, kIdleTarget, "System wake reset already handled or no longer needed"));
}

TEST(IdleMonitor, MonitorWakingFirstRestartsAndTheLoopOnlyLogs) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  SchedulerLoop loop(m.h.scheduler);
  loop.start();
  m.source->input();
  EXPECT_TRUE(m.monitor->poll());
  m.h.clock->advance(40min);
  m.source->input();
  EXPECT_TRUE(m.monitor->poll());
  const std::uint64_t gen = m.state().generation;
  EXPECT_EQ(m.state().remaining_seconds, 1500u);
  m.h.clock->advance(2s);
  m.h.drain();
  loop.tick();
  EXPECT_EQ(m.state().generation, gen);
  EXPECT_TRUE(m.h.drain().empty());
}

TEST(IdleMonitor, WakeAfterPendingResetStartsASessionAndMarksTheWake) {
  IdleHarness m(idle_config(30, 5, false));
  m.h.scheduler->start_working(true);
  m.source->input();
  m.poll(0s);
  m.poll_for(303s);
  ASSERT_TRUE(m.monitor->state().pending_reset);
  ASSERT_EQ(m.state().state, TimerPhase::Idle);
  // Then the machine sleeps for an hour.
  m.poll(1h);
  EXPECT_EQ(m.state().state, TimerPhase::Working);
  EXPECT_FALSE(m.monitor->state().pending_reset);
  ASSERT_TRUE(m.h.scheduler->last_wake_reset().has_value());
  // The loop seeing the same gap now does not restart the session again.
  const std::uint64_t gen = m.state().generation;
  EXPECT_FALSE(m.h.scheduler->handle_long_wake_gap(1h, 300s, "break_scheduler"));
  EXPECT_EQ(m.state().generation, gen);
}

TEST(IdleMonitor, ShortWakeResumesAnIdlePause) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  m.source->input();
  m.poll(0s);
  m.poll_for(30s);
  ASSERT_EQ(m.state().pause_reason, PauseReason::IdleAuto);
  log::testing::CaptureSink logs;
  m.poll(2min);  // a gap below the reset threshold
  EXPECT_FALSE(m.state().is_paused);
  EXPECT_TRUE(logs.contains(log::Level::Info, kIdleTarget, "System wake detected; resuming auto-paused timer"));
}

// Nobody touches the input devices in a faster run either: the idle time read from the system
// and the gaps between polls are schedule time, so the thresholds come at the schedule's pace.
TEST(IdleMonitor, AFasterRunReadsIdleTimeAndGapsInScheduleTime) {
  IdleHarness m(idle_config(), test_config(), runtime::TimeScale(20));
  const auto poll_for = [&m](std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 150ms) m.poll(150ms);
  };
  m.h.scheduler->start_working(true);
  m.source->input();
  m.poll(0s);
  poll_for(1350ms);  // 27 s of the schedule
  EXPECT_FALSE(m.state().is_paused);
  m.poll(150ms);
  EXPECT_EQ(m.state().pause_reason, PauseReason::IdleAuto);

  // Polls 150 ms apart are the ordinary three seconds; a silence of 1.5 s is a half-minute gap.
  log::testing::CaptureSink logs;
  m.poll(1500ms);
  EXPECT_FALSE(m.state().is_paused);
  EXPECT_TRUE(logs.contains(log::Level::Info, kIdleTarget, "System wake detected; resuming auto-paused timer"));

  // Away for 15 s, five minutes of the schedule: the cycle stops.
  poll_for(11850ms);
  EXPECT_EQ(m.state().state, TimerPhase::Working);
  poll_for(150ms);
  EXPECT_EQ(m.state().state, TimerPhase::Idle);
}

// A query that keeps the monitor waiting (an X server or a compositor slow to answer, a D-Bus
// peer up to its time-out) is the program's own wait, not the user away: the span to the next poll
// is counted without it. A sleep of the machine during a query still is a gap: the monotonic
// clock the wait is measured on stands still while the machine sleeps.
TEST(IdleMonitor, TheWaitForItsOwnQueryIsNoGapButASleepDuringItIs) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds wall;      // how far the wall clock moves during the query
    std::chrono::nanoseconds monotonic;  // and the monotonic clock
    bool restarted;
  };
  const Case cases[] = {
      {"a query answered after six minutes", 6min, 6min, false},
      {"a query answered after forty seconds", 40s, 40s, false},
      {"a forty-minute sleep during a one-second query", 40min + 1s, 1s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleHarness m;
    m.h.scheduler->start_working(true);
    m.source->input();
    m.poll(0s);
    const TimerState before = m.state();
    // The user is at work all along; only this one query is slow.
    m.source->answering = [&] {
      m.h.clock->advance(c.wall);
      m.monotonic->advance(c.monotonic);
      m.source->input();
    };
    m.poll(3s);
    m.source->answering = nullptr;
    log::testing::CaptureSink logs;
    m.poll(3s);
    EXPECT_EQ(m.state().generation != before.generation, c.restarted);
    EXPECT_EQ(logs.contains(log::Level::Info, kSchedulerTarget, "Long wake gap detected; starting fresh work session"),
              c.restarted);
    if (!c.restarted) {
      EXPECT_TRUE(logs.events_for(kIdleTarget).empty()) << "no wake seen at all";
      EXPECT_EQ(m.state(), before);
    }
  }
}

TEST(IdleMonitor, BackwardsClockGivesNoGap) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  m.source->input();
  m.poll(0s);
  m.h.clock->advance(-2h);
  m.source->input();
  m.poll(0s);
  EXPECT_EQ(m.state().remaining_seconds, 1500u);
  EXPECT_FALSE(m.state().is_paused);
}

TEST(IdleMonitor, SourceFailureChangesNothing) {
  IdleHarness m;
  m.h.scheduler->start_working(true);
  m.source->fail(true);
  const runtime::Status r = m.try_poll();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "GetLastInputInfo failed");
  EXPECT_FALSE(m.state().is_paused);
  m.source->fail(false);
  EXPECT_TRUE(m.try_poll().ok());
}

// The poll decides on the state it read at its start; a change made on another thread right
// after that read must not be overridden by the monitor's stale decision.
TEST(IdleMonitor, NeverActsOnAStateThatMovedOnAfterItsLook) {
  struct Case {
    const char* name;
    std::function<void(IdleHarness&)> before;  // up to the poll that decides
    std::function<void(IdleHarness&)> meanwhile;  // right after the poll's look at the timer
    std::function<void(IdleHarness&)> then;
  };
  auto idle_paused = [](IdleHarness& m) {
    m.h.scheduler->start_working(true);
    m.source->input();
    m.poll(0s);
    m.poll_for(30s);
    ASSERT_EQ(m.state().pause_reason, PauseReason::IdleAuto);
  };
  const Case cases[] = {
      {"the user pauses as the idle pause is decided",
       [](IdleHarness& m) {
         m.h.scheduler->start_working(true);
         m.source->input();
         m.poll(0s);
         m.poll(27s);
         m.h.clock->advance(3s);
       },
       [](IdleHarness& m) { m.h.scheduler->pause_manually(); },
       [](IdleHarness& m) {
         EXPECT_EQ(m.state().pause_reason, PauseReason::Manual) << "not taken over as idle";
         m.source->input();
         m.poll();
         EXPECT_TRUE(m.state().is_paused) << "so the user's return does not resume it";
         EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
       }},
      {"the user pauses as the return from idle is seen",
       [&](IdleHarness& m) {
         idle_paused(m);
         m.source->input();
         m.h.clock->advance(3s);
       },
       [](IdleHarness& m) { m.h.scheduler->pause_manually(); },
       [](IdleHarness& m) {
         EXPECT_TRUE(m.state().is_paused);
         EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
       }},
      {"the user pauses as long idleness is seen",
       [&](IdleHarness& m) {
         idle_paused(m);
         m.poll_for(267s);
         m.h.clock->advance(3s);
       },
       [](IdleHarness& m) { m.h.scheduler->pause_manually(); },
       [](IdleHarness& m) {
         EXPECT_EQ(m.state().state, TimerPhase::Working) << "a manual pause is never reset";
         EXPECT_EQ(m.state().pause_reason, PauseReason::Manual);
         EXPECT_FALSE(m.monitor->state().pending_reset);
       }},
      {"the break ends as input during it is seen",
       [](IdleHarness& m) {
         m.h.scheduler->start_break(BreakType::Short);
         m.source->input();
       },
       [](IdleHarness& m) { m.h.scheduler->skip_remaining_break(SkipSource::BreakLight); },
       [](IdleHarness& m) {
         EXPECT_EQ(m.state().state, TimerPhase::Working);
         EXPECT_FALSE(m.state().is_paused) << "a work session is never paused for break activity";
         EXPECT_FALSE(m.monitor->state().break_activity_paused);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleHarness m;
    c.before(m);
    m.h.at_next_unlock([&] { c.meanwhile(m); });
    ASSERT_TRUE(m.monitor->poll().ok());
    c.then(m);
  }
}

}  // namespace
}  // namespace tovrane
