/*
 * Runs the scheduler loop against a fake clock, so hours of work, breaks and pauses pass without
 * waiting, and checks the messages sent, the state stored and, in some tests, the analytics events
 * and log lines. A test usually builds a harness, sets the clock and the scheduler up, then hands
 * the harness to a driver that advances the clock, ticks the loop and drains the channel. Order
 * matters: messages queued before the driver exists are dropped, while those from direct scheduler
 * calls made later turn up in the next step. Unless a test changes the settings, a session is
 * 1,500 seconds with a warning 30 seconds before its end.
 */
#include <gtest/gtest.h>

#include "logging/logging_testing.h"
#include "scheduler_fixture.h"

namespace tovrane {
namespace {

using testing::SchedulerHarness;
using testing::test_config;
using namespace std::chrono_literals;

// The log checks match on this target as well as on level and text, so it has to stay equal to the
// one the loop logs under.
constexpr const char* kLoopTarget = "tovrane_lib::break_scheduler";

// Drives the loop second by second on the fake clock and keeps every message, draining the
// channel after each tick as the timer listener would.
class LoopDriver {
 public:
  // Draining first throws away what the set-up queued, for example by start_working, so `all`
  // holds only messages from this point on.
  explicit LoopDriver(SchedulerHarness& h) : h_(h), loop_(h.scheduler) {
    h_.drain();
    loop_.start();
  }

  // One tick after `advance` of wall-clock time; answers the messages of that tick.
  std::vector<TimerState> step(std::chrono::nanoseconds advance = 1s) {
    // The clock moves before the tick, so the loop sees `advance` as the gap since its last look.
    // A large value plays a suspension, a negative one a clock set back, and zero ticks without
    // any time passing.
    h_.clock->advance(advance);
    loop_.tick();
    // This takes everything in the channel, including messages from scheduler calls the test made
    // since the last step, not just those of this tick.
    auto sent = h_.drain();
    all.insert(all.end(), sent.begin(), sent.end());
    ++ticks;
    return sent;
  }
  void run(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  // Ticks until `pred` holds for the stored state; answers how many ticks that took.
  template <class Pred>
  int run_until(Pred pred, int limit = 100000) {
    // The tick comes before the check, so the answer is at least 1 even if the predicate held
    // beforehand, and it counts the tick that made it true.
    for (int i = 1; i <= limit; ++i) {
      step();
      if (pred(h_.scheduler->get_state())) return i;
    }
    // This failure does not stop the test: the caller goes on with -1 as its tick count.
    ADD_FAILURE() << "condition never met";
    return -1;
  }

  std::vector<TimerState> all;
  int ticks = 0;

 private:
  // The harness is only referenced, so it must outlive the driver; tests declare it first for that
  // reason.
  SchedulerHarness& h_;
  SchedulerLoop loop_;
};

// Keeps the order in which the states were sent, so index 0 is the earliest of that phase.
std::vector<TimerState> with_phase(const std::vector<TimerState>& v, TimerPhase p) {
  std::vector<TimerState> out;
  for (const auto& s : v)
    if (s.state == p) out.push_back(s);
  return out;
}

TEST(SchedulerLoop, WorkDayCyclesThroughShortAndLongBreaks) {
  auto config = test_config();
  config.posture_enabled = true;
  config.posture_minutes = 10;
  config.pre_break_warning_seconds = 30;
  SchedulerHarness h(config);
  LoopDriver d(h);
  d.run(3);  // idle ticks do nothing
  EXPECT_TRUE(d.all.empty());
  h.scheduler->start_working(true);
  // The driver already exists here, so its own drain came too early to drop the message of
  // start_working.
  h.drain();

  std::vector<TimerPhase> breaks;
  for (int cycle = 0; cycle < 8; ++cycle) {
    SCOPED_TRACE(cycle);
    d.all.clear();
    // The work session: posture signals at the 600th and 1,200th tick, the break at the 1,502nd.
    const int session_ticks = d.run_until([](const TimerState& s) { return is_break_phase(s.state); });
    // A tick that sends a posture reminder does not count down, so the two reminders add two ticks
    // to the 1,500 seconds of work.
    EXPECT_EQ(session_ticks, 1502);
    const auto posture = with_phase(d.all, TimerPhase::PostureReminder);
    EXPECT_EQ(posture.size(), 2u);
    for (const auto& p : posture) {
      EXPECT_EQ(p.remaining_seconds, 0u);
      EXPECT_EQ(p.total_seconds, 0u);
      EXPECT_FALSE(p.is_paused);
    }
    const auto pre = with_phase(d.all, TimerPhase::PreBreakWarning);
    // Fatal, unlike most checks here, because the next line indexes the first element.
    ASSERT_EQ(pre.size(), 1u) << "one pre-break signal per session";
    EXPECT_EQ(pre[0].remaining_seconds, 30u);
    for (const auto& s : with_phase(d.all, TimerPhase::Working))
      EXPECT_NE(s.remaining_seconds, 0u) << "a session's 0-second state is never sent";
    breaks.push_back(h.scheduler->get_state().state);

    // The break runs out: sent once with 0 seconds, then the next session.
    d.all.clear();
    // Taken on the tick that began the break, this is the baseline: the break's last message must
    // still show the same count, and only the next session raises count and generation by one.
    const TimerState b = h.scheduler->get_state();
    d.run_until([](const TimerState& s) { return s.state == TimerPhase::Working; });
    // Guards the `size() - 2` below, which would wrap around with fewer than two messages.
    ASSERT_GE(d.all.size(), 2u);
    const TimerState last_break = d.all[d.all.size() - 2];
    EXPECT_EQ(last_break.state, b.state);
    EXPECT_EQ(last_break.remaining_seconds, 0u);
    EXPECT_EQ(last_break.breaks_completed, b.breaks_completed);
    EXPECT_EQ(d.all.back().breaks_completed, b.breaks_completed + 1);
    EXPECT_EQ(d.all.back().generation, b.generation + 1);
  }
  // Every fourth break is long, and the count runs on across a long break: those that begin with 3
  // and 7 breaks completed are the long ones.
  const std::vector<TimerPhase> expected{
      TimerPhase::ShortBreak, TimerPhase::ShortBreak, TimerPhase::ShortBreak, TimerPhase::LongBreak,
      TimerPhase::ShortBreak, TimerPhase::ShortBreak, TimerPhase::ShortBreak, TimerPhase::LongBreak};
  EXPECT_EQ(breaks, expected);

  EXPECT_EQ(h.analytics.named("work_session_completed").size(), 8u);
  // Index 3 is the fourth session, the one before a long break. Its duration is the 1,500 seconds
  // counted down, without the two posture ticks.
  EXPECT_EQ(h.analytics.named("work_session_completed")[3].properties,
            (nlohmann::json{{"duration_seconds", 1500}, {"was_long_break_next", true}}));
  EXPECT_EQ(h.analytics.named("break_completed").size(), 8u);
  EXPECT_EQ(h.analytics.named("break_completed")[3].properties,
            (nlohmann::json{{"break_type", "long"}, {"duration_seconds", 900}}));
  const auto first = h.analytics.named("first_pomodoro_completed");
  // Eight sessions were completed, yet this event may be reported just once, after the first.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].properties, (nlohmann::json{{"was_long_break", false}}));
}

TEST(SchedulerLoop, PreBreakSignalCarriesTimeBeforeTheCountdown) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  LoopDriver d(h);
  // 1,500 - 1,470 leaves exactly 30 seconds. Reaching the threshold sends nothing yet; the signal
  // belongs to the tick that starts from 30, and goes out before that tick counts down to 29.
  d.run(1470);
  ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 30u);
  EXPECT_TRUE(with_phase(d.all, TimerPhase::PreBreakWarning).empty());
  const auto sent = d.step();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].state, TimerPhase::PreBreakWarning);
  EXPECT_EQ(sent[0].remaining_seconds, 30u);
  EXPECT_EQ(sent[0].generation, h.scheduler->get_state().generation);
  EXPECT_EQ(sent[1].state, TimerPhase::Working);
  EXPECT_EQ(sent[1].remaining_seconds, 29u);
  EXPECT_TRUE(h.scheduler->prebreak_warning_sent());

  // Postponed back out of the window and in again: no second signal.
  ASSERT_TRUE(h.scheduler->postpone(60).ok());
  d.all.clear();
  // 29 seconds left plus 60 postponed make 89, so this run passes the 30-second mark a second time
  // and goes on to the end of the session.
  d.run(89);
  EXPECT_TRUE(with_phase(d.all, TimerPhase::PreBreakWarning).empty());
}

// The 600-second threshold is longer than the 300-second session, so the very first tick is
// already inside the window and the signal carries the full 300 seconds.
TEST(SchedulerLoop, PreBreakThresholdCoveringTheSessionSignalsAtOnce) {
  auto config = test_config();
  config.work_minutes = 5;
  config.pre_break_warning_seconds = 600;
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  LoopDriver d(h);
  const auto sent = d.step();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].state, TimerPhase::PreBreakWarning);
  EXPECT_EQ(sent[0].remaining_seconds, 300u);
}

TEST(SchedulerLoop, PreBreakOffSendsNoSignal) {
  auto config = test_config();
  config.pre_break_notification_enabled = false;
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  LoopDriver d(h);
  d.run_until([](const TimerState& s) { return is_break_phase(s.state); });
  EXPECT_TRUE(with_phase(d.all, TimerPhase::PreBreakWarning).empty());
}

// The work length lowered in the settings below the time already worked: the break comes after
// the pre-break warning, as at the end of any session, not at the next tick.
TEST(SchedulerLoop, ShortenedSessionEndsAfterItsWarning) {
  struct Case {
    const char* name;
    bool prebreak_on;
    int worked;              // seconds worked before the change
    std::uint32_t postpone;  // postponed by this much just before the change
    std::uint32_t new_minutes;
    std::uint32_t remaining;  // after the change
    bool warned;              // a pre-break signal comes after the change
  };
  // With warnings on, time left below 30 seconds is raised to 30: 590 worked of a new 600 leaves
  // 10, which becomes 30, while 500 worked leaves 100 and stays. A session already inside its
  // warned window keeps its 20 seconds and is not warned again. Postponed by 120 it has 140 left,
  // is cut to 30 and gets a fresh warning. With warnings off nothing is raised, so 900 worked of
  // 600 leaves 0.
  const Case cases[] = {
      {"well before the window", true, 900, 0, 10, 30, true},
      {"new length exactly the time worked", true, 900, 0, 15, 30, true},
      {"a few seconds left by the new length", true, 590, 0, 10, 30, true},
      {"enough left for a whole warning", true, 500, 0, 10, 100, true},
      {"inside the window already, warned", true, 1480, 0, 10, 20, false},
      {"warned, then postponed out of the window", true, 1480, 120, 10, 30, true},
      {"pre-break warnings off", false, 900, 0, 10, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = test_config();
    config.pre_break_notification_enabled = c.prebreak_on;
    SchedulerHarness h(config);
    h.scheduler->start_working(true);
    LoopDriver d(h);
    d.run(c.worked);
    if (c.postpone) {
      ASSERT_TRUE(h.scheduler->postpone(c.postpone).ok());
    }
    d.all.clear();
    config.work_minutes = c.new_minutes;
    h.scheduler->update_config(config);
    const TimerState changed = h.scheduler->get_state();
    EXPECT_EQ(changed.state, TimerPhase::Working);
    EXPECT_EQ(changed.total_seconds, c.new_minutes * 60);
    EXPECT_EQ(changed.remaining_seconds, c.remaining);
    // What update_config queued is still in the channel, not in `d.all`, so both have to be
    // emptied before counting signals.
    h.drain();
    d.all.clear();
    const int ticks = d.run_until([](const TimerState& s) { return is_break_phase(s.state); });
    const auto pre = with_phase(d.all, TimerPhase::PreBreakWarning);
    if (c.warned) {
      ASSERT_EQ(pre.size(), 1u);
      // With 100 seconds left the signal waits until 30; with 30 left it comes on the first tick.
      EXPECT_EQ(pre[0].remaining_seconds, std::min(c.remaining, 30u)) << "a whole warning";
      EXPECT_EQ(pre[0].generation, changed.generation);
    } else {
      EXPECT_TRUE(pre.empty());
    }
    // Unlike a posture reminder, the warning costs no extra tick. With 0 seconds left the break
    // still needs one tick to begin, hence the lower bound of 1.
    EXPECT_EQ(ticks, std::max(1, static_cast<int>(c.remaining))) << "the break follows the remaining seconds";
  }
}

TEST(SchedulerLoop, LastSecondGoesStraightToTheBreak) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  LoopDriver d(h);
  d.run(1498);
  ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 2u);
  auto sent = d.step();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].remaining_seconds, 1u);
  // The tick that uses up the last second sends only the new break with its full 300 seconds; no
  // working state with 0 seconds comes before it.
  sent = d.step();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].state, TimerPhase::ShortBreak);
  EXPECT_EQ(sent[0].remaining_seconds, 300u);
}

// A session that starts with 0 seconds must not count below zero, which would wrap the unsigned
// value; the first tick moves on to the break.
TEST(SchedulerLoop, ZeroLengthSessionEndsAtTheNextTick) {
  auto config = test_config();
  config.work_minutes = 0;
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  LoopDriver d(h);
  d.step();
  EXPECT_EQ(h.scheduler->get_state().state, TimerPhase::ShortBreak);
}

// Reminder ticks do not count down, so an interval of zero that fired on each tick would hold the
// session at 1,500 forever. Zero has to mean no reminders, and ten ticks then leave 1,490.
TEST(SchedulerLoop, PostureIntervalZeroDoesNotFreezeTheCountdown) {
  auto config = test_config();
  config.posture_enabled = true;
  config.posture_minutes = 0;
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  LoopDriver d(h);
  d.run(10);
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1490u);
  EXPECT_TRUE(with_phase(d.all, TimerPhase::PostureReminder).empty());
}

TEST(SchedulerLoop, PostureIntervalSaturatesInsteadOfWrapping) {
  // 71,582,789 minutes × 60 wraps to 44 s in 32 bits; it must mean "practically never".
  auto config = test_config();
  config.posture_enabled = true;
  config.posture_minutes = 71'582'789;
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  LoopDriver d(h);
  // 100 ticks are more than the 44 seconds of a wrapped interval, so a wrapped value would show up
  // as a reminder here.
  d.run(100);
  EXPECT_TRUE(with_phase(d.all, TimerPhase::PostureReminder).empty());
  EXPECT_EQ(h.scheduler->seconds_until_posture_reminder(), kMaxU32 - 100);
}

TEST(SchedulerLoop, NoLongBreaksWhenEveryIsZero) {
  auto config = test_config();
  config.breaks_until_long = 0;
  config.work_minutes = 1;
  config.short_break_minutes = 1;
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  LoopDriver d(h);
  // Six rounds of 60 seconds work and 60 seconds break, plus ten spare ticks. A long break every
  // fourth time would have shown up by then, and the bound of 5 below leaves slack for ticks at
  // phase changes.
  d.run(60 * 2 * 6 + 10);
  EXPECT_TRUE(with_phase(d.all, TimerPhase::LongBreak).empty());
  EXPECT_GE(h.scheduler->get_state().breaks_completed, 5u);
}

// The limit state is sent again on each tick though nothing in it changes, unlike an idle timer,
// which stays silent.
TEST(SchedulerLoop, DailyLimitIsRepeatedEverySecond) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->enter_daily_limit();
  LoopDriver d(h);
  d.run(3);
  ASSERT_EQ(d.all.size(), 3u);
  for (const auto& s : d.all) {
    EXPECT_EQ(s.state, TimerPhase::DailyLimitReached);
    EXPECT_EQ(s.remaining_seconds, 0u);
  }
}

TEST(SchedulerLoop, ShortGapsAreIgnoredAndLongerOnesSkipTheTick) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  LoopDriver d(h);
  // The gap is 29 seconds but the countdown loses only one: an ordinary tick counts as one second
  // however late it comes.
  d.step(29s);
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1499u) << "29 s is an ordinary tick";

  log::testing::CaptureSink logs;
  auto sent = d.step(120s);  // a 2-minute suspension, below the 5-minute threshold
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1499u);
  EXPECT_TRUE(logs.contains(
      log::Level::Debug, kLoopTarget,
      "Scheduler detected wall-clock gap; preserving timer state and skipping catch-up tick"));
  d.step();
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1498u) << "counting resumes where it stood";
}

TEST(SchedulerLoop, ClockSetBackWarnsAndCountsNormally) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  LoopDriver d(h);
  log::testing::CaptureSink logs;
  // Going backwards is not treated like a long gap: the tick still counts its second, and the
  // following one is ordinary again.
  d.step(-1h);
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1499u);
  EXPECT_TRUE(logs.contains(log::Level::Warn, kLoopTarget,
                            "Scheduler wall clock moved backwards; resetting wake gap baseline"));
  d.step();
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1498u);
}

TEST(SchedulerLoop, LongSleepRestartsTheCycleOnce) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->skip_phase(SkipSource::Unknown);
  h.scheduler->skip_phase(SkipSource::Unknown);
  LoopDriver d(h);
  d.run(900);  // 10 minutes left, 2 breaks behind
  // The threshold is in minutes, so the 40-minute jump below is far beyond it and restarts the
  // cycle instead of merely skipping a tick.
  h.scheduler->set_wake_reset_threshold(5);
  d.all.clear();
  const std::uint64_t gen = h.scheduler->get_state().generation;
  const auto sent = d.step(40min);
  // The reset goes out as two messages: an idle state with the old generation and no completed
  // breaks, then a new session one generation later. It starts at a full 1,500 because the waking
  // tick does not count.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].state, TimerPhase::Idle);
  EXPECT_EQ(sent[0].generation, gen);
  EXPECT_EQ(sent[0].breaks_completed, 0u);
  EXPECT_EQ(sent[1].state, TimerPhase::Working);
  EXPECT_EQ(sent[1].remaining_seconds, 1500u);
  EXPECT_EQ(sent[1].generation, gen + 1);
  d.step();
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, 1499u);
}

TEST(SchedulerLoop, TimedPauseEndsAtItsDeadlineWithoutCountingThatTick) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  LoopDriver d(h);
  d.step();
  h.scheduler->pause_for(30min);
  const TimerState paused = h.scheduler->get_state();
  EXPECT_TRUE(paused.is_paused);
  EXPECT_EQ(paused.pause_reason, PauseReason::Manual);
  // 1,799 seconds into a 30-minute pause is one second short of the deadline; the next tick
  // reaches it exactly.
  d.run(1799);
  EXPECT_TRUE(h.scheduler->get_state().is_paused);
  log::testing::CaptureSink logs;
  const auto sent = d.step();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].is_paused);
  EXPECT_EQ(sent[0].remaining_seconds, paused.remaining_seconds) << "no countdown in that tick";
  EXPECT_TRUE(logs.contains(log::Level::Info, kLoopTarget, "Timed pause deadline elapsed; auto-resuming"));
  d.step();
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, paused.remaining_seconds - 1);
}

TEST(SchedulerLoop, PlainPauseOrResumeCancelsTheTimedResume) {
  // Both ways end in a manual pause, the same reason the timed one has, so the reason cannot tell
  // them apart; the old deadline itself must be gone.
  for (bool by_pause : {true, false}) {
    SchedulerHarness h;
    h.scheduler->start_working(true);
    LoopDriver d(h);
    h.scheduler->pause_for(30min);
    d.run(600);
    if (by_pause) {
      h.scheduler->pause_manually();
    } else {
      h.scheduler->resume_from_pause();
      h.scheduler->pause_with_reason(PauseReason::Manual);
    }
    // 600 + 1,800 ticks run well past the original deadline at 1,800, where a leftover one would
    // have resumed the timer.
    d.run(1800);
    EXPECT_TRUE(h.scheduler->get_state().is_paused);
  }
}

TEST(SchedulerLoop, TimedPauseFollowedBySnoozeClearsTheLeftoverReason) {
  SchedulerHarness h;
  h.scheduler->start_break(BreakType::Short);
  LoopDriver d(h);
  h.scheduler->pause_for(1min);
  ASSERT_TRUE(h.scheduler->snooze(600).ok());
  // Snoozing leaves both the deadline and the manual reason of the earlier pause in place. They
  // are cleared on the 60th tick, which sends one state and does not count down.
  EXPECT_TRUE(h.scheduler->pause_deadline().has_value());
  EXPECT_EQ(h.scheduler->get_state().pause_reason, PauseReason::Manual);
  d.run(59);
  const std::uint32_t before = h.scheduler->get_state().remaining_seconds;
  const auto sent = d.step();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pause_reason, std::nullopt);
  EXPECT_EQ(sent[0].remaining_seconds, before);
}

settings::WorkingHoursConfig nine_to_six() {
  settings::WorkingHoursConfig w;
  w.enabled = true;
  w.mode = settings::WorkingHoursMode::Simple;
  // The start belongs to the hours and the end does not: the tests below expect a pause at
  // 18:00:00 sharp and a resume at 09:00:00 sharp.
  w.simple.time_range = {"09:00", "18:00"};
  w.simple.active_days = {settings::DayOfWeek::Monday, settings::DayOfWeek::Tuesday,
                          settings::DayOfWeek::Wednesday, settings::DayOfWeek::Thursday,
                          settings::DayOfWeek::Friday};
  return w;
}

TEST(SchedulerLoop, WorkingHoursPauseAndResumeTheSession) {
  // The fake clock starts on Monday at 09:00 UTC; the calendar is UTC.
  SchedulerHarness h(test_config(), nine_to_six());
  h.clock->set_seconds(1736154000 + 9 * 3600 - 5);  // Monday 17:59:55
  h.scheduler->start_working(true);
  LoopDriver d(h);
  d.run(4);
  EXPECT_FALSE(h.scheduler->get_state().is_paused);
  d.all.clear();
  auto sent = d.step();  // 18:00:00
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is_paused);
  // A pause by working hours carries no reason; the scheduler's separate auto-paused flag is what
  // tells it from a manual one.
  EXPECT_EQ(sent[0].pause_reason, std::nullopt);
  EXPECT_TRUE(h.scheduler->working_hours_auto_paused());
  EXPECT_EQ(h.analytics.named("working_hours_exited").size(), 1u);
  const std::uint32_t remaining = sent[0].remaining_seconds;

  // The user resumes by hand outside the hours: paused again at the next tick.
  h.scheduler->resume_from_pause();
  d.step();
  EXPECT_TRUE(h.scheduler->get_state().is_paused);
  EXPECT_EQ(h.analytics.named("working_hours_exited").size(), 2u);

  // The night passes tick by tick; Tuesday 09:00 resumes the session where it stood.
  d.all.clear();
  // The last tick was at 18:00:01, so 15 hours less 2 seconds lead to Tuesday 08:59:59. Paused
  // ticks send nothing, hence no messages all night.
  d.run(15 * 3600 - 2);
  EXPECT_TRUE(d.all.empty());
  sent = d.step();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_FALSE(h.scheduler->get_state().is_paused);
  EXPECT_EQ(h.analytics.named("working_hours_entered").size(), 1u);
  EXPECT_FALSE(h.scheduler->working_hours_auto_paused());
  // Unlike the end of a timed pause, the tick that resumes on working hours also counts down, so
  // one second is already gone.
  EXPECT_EQ(h.scheduler->get_state().remaining_seconds, remaining - 1);
}

TEST(SchedulerLoop, WorkingHoursNeverTakeOverAManualPause) {
  SchedulerHarness h(test_config(), nine_to_six());
  h.clock->set_seconds(1736154000 + 9 * 3600 - 2);
  h.scheduler->start_working(true);
  h.scheduler->pause_manually();
  LoopDriver d(h);
  d.run(5);  // leaves the hours while manually paused
  EXPECT_FALSE(h.scheduler->working_hours_auto_paused());
  h.clock->set_seconds(1736154000 + 24 * 3600 - 1);
  // The clock was just set to Tuesday 08:59:59. A tick with no further advance takes up that jump,
  // so the next one is an ordinary second that lands on 09:00:00.
  d.step(0s);
  d.step();
  EXPECT_TRUE(h.scheduler->get_state().is_paused);
  EXPECT_EQ(h.scheduler->get_state().pause_reason, PauseReason::Manual);
  EXPECT_TRUE(h.analytics.named("working_hours_entered").empty());
}

TEST(SchedulerLoop, DisablingWorkingHoursReleasesTheirPause) {
  SchedulerHarness h(test_config(), nine_to_six());
  h.clock->set_seconds(1736154000 + 10 * 3600);  // Monday 19:00
  h.scheduler->start_working(true);
  LoopDriver d(h);
  // The session was started at 19:00, already outside the hours, so the first tick pauses it.
  d.step();
  ASSERT_TRUE(h.scheduler->get_state().is_paused);
  auto off = nine_to_six();
  off.enabled = false;
  h.scheduler->update_working_hours(off);
  const auto sent = d.step();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_FALSE(sent[0].is_paused);
  EXPECT_FALSE(h.scheduler->working_hours_auto_paused());
  // The pause ends because the setting went away, not because the hours began, so no entry event
  // is reported.
  EXPECT_TRUE(h.analytics.named("working_hours_entered").empty());
}

// Outside the hours there is no session to hold back, so an idle timer gets neither a message nor
// the auto-paused flag, which would otherwise mark a pause to be released later.
TEST(SchedulerLoop, IdleTimerIsNotPausedByWorkingHours) {
  SchedulerHarness h(test_config(), nine_to_six());
  h.clock->set_seconds(1736154000 + 10 * 3600);
  LoopDriver d(h);
  d.run(3);
  EXPECT_TRUE(d.all.empty());
  EXPECT_FALSE(h.scheduler->working_hours_auto_paused());
}

}  // namespace
}  // namespace tovrane
