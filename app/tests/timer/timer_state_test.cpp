/*
 * Checks the plain calculations behind the scheduler: the JSON text of a timer state, minutes
 * turned into seconds, the choice between short and long breaks, the posture interval and the wait
 * until the next break of each kind. No scheduler or clock runs; states and configs are filled in
 * by hand and the results compared exactly. The next-break table feeds one parameterised test,
 * which asks each case for both break types.
 */
#include <gtest/gtest.h>

#include "timer/break_scheduler_types.h"

namespace tovrane {
namespace {

// Comparing the whole text, not single keys, pins the key order and makes an added key fail.
// Without a pause the reason is written as null, not left out.
TEST(TimerStateJson, IdleStateHasExactlySixKeysInOrder) {
  EXPECT_EQ(timer_state_json(TimerState{}).dump(),
            R"({"state":"idle","remainingSeconds":0,"totalSeconds":0,"breaksCompleted":0,)"
            R"("isPaused":false,"pauseReason":null})");
}

TEST(TimerStateJson, EveryPhaseAndReasonHasItsString) {
  const std::pair<TimerPhase, const char*> phases[] = {
      {TimerPhase::Idle, "idle"},
      {TimerPhase::Working, "working"},
      {TimerPhase::ShortBreak, "shortBreak"},
      {TimerPhase::LongBreak, "longBreak"},
      {TimerPhase::PostureReminder, "postureReminder"},
      {TimerPhase::PreBreakWarning, "preBreakWarning"},
      {TimerPhase::DailyLimitReached, "dailyLimitReached"}};
  for (auto [phase, text] : phases) {
    TimerState s;
    s.state = phase;
    EXPECT_EQ(timer_state_json(s)["state"], text);
  }
  // These states keep the default idle phase, so the reason is shown to be written whatever the
  // phase.
  const std::pair<PauseReason, const char*> reasons[] = {{PauseReason::Manual, "manual"},
                                                         {PauseReason::IdleAuto, "idleAuto"},
                                                         {PauseReason::BreakActivity, "breakActivity"}};
  for (auto [reason, text] : reasons) {
    TimerState s;
    s.is_paused = true;
    s.pause_reason = reason;
    EXPECT_EQ(timer_state_json(s)["pauseReason"], text);
  }
}

TEST(TimerStateJson, GenerationNeverWritten) {
  TimerState s;
  s.state = TimerPhase::Working;
  s.remaining_seconds = 1200;
  s.total_seconds = 1500;
  s.breaks_completed = 3;
  s.is_paused = true;
  s.pause_reason = PauseReason::Manual;
  // A non-zero generation, so that leaking it into the text could not pass for a default value.
  s.generation = 7;
  EXPECT_EQ(timer_state_json(s).dump(),
            R"({"state":"working","remainingSeconds":1200,"totalSeconds":1500,"breaksCompleted":3,)"
            R"("isPaused":true,"pauseReason":"manual"})");
}

TEST(MinutesToSeconds, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(minutes_to_seconds(0), 0u);
  EXPECT_EQ(minutes_to_seconds(25), 1500u);
  // 71,582,788 * 60 = 4,294,967,280 is the last product that fits in 32 bits. One more minute
  // would make 4,294,967,340, which is held at 4,294,967,295.
  EXPECT_EQ(minutes_to_seconds(71'582'788), 4'294'967'280u);
  EXPECT_EQ(minutes_to_seconds(71'582'789), 4'294'967'295u);
  // Plain 32-bit arithmetic would wrap this product, 4,800,000,000, to 505,032,704 seconds, which
  // looks like a valid length.
  EXPECT_EQ(minutes_to_seconds(80'000'000), 4'294'967'295u);
  EXPECT_EQ(minutes_to_seconds(kMaxU32), 4'294'967'295u);
}

TEST(LongBreakRule, EveryNthBreakIsLong) {
  std::vector<int> long_breaks;
  // The argument counts breaks already done, so the break being chosen is number done + 1: counts
  // 3, 7 and 11 give the 4th, 8th and 12th break.
  for (std::uint32_t done = 0; done < 12; ++done)
    if (next_break_type(done, 4) == BreakType::Long) long_breaks.push_back(static_cast<int>(done) + 1);
  EXPECT_EQ(long_breaks, (std::vector<int>{4, 8, 12}));

  // At the wrap of the count the scheduler's rule and the loop's differ only when long breaks are off.
  struct Case {
    std::uint32_t done, every;
    BreakType rule, loop;
  };
  // After kMaxU32 breaks the next number wraps to 0. With a long break every 3, both rules call
  // that long, although the unwrapped 4,294,967,296 is not a multiple of 3. With 0, meaning no
  // long breaks, the scheduler's rule stays short while the loop's says long.
  for (const Case c : {Case{3, 0, BreakType::Short, BreakType::Short}, Case{kMaxU32, 0, BreakType::Short, BreakType::Long},
                       Case{kMaxU32, 3, BreakType::Long, BreakType::Long}, Case{kMaxU32 - 2, 3, BreakType::Short, BreakType::Short},
                       Case{5, 1, BreakType::Long, BreakType::Long}}) {
    EXPECT_EQ(next_break_type(c.done, c.every), c.rule) << c.done << " / " << c.every;
    EXPECT_EQ(loop_next_break_type(c.done, c.every), c.loop) << c.done << " / " << c.every;
  }
}

TEST(PostureInterval, ZeroMinutesCountsAsOff) {
  SchedulerConfig c;
  c.posture_enabled = true;
  c.posture_minutes = 0;
  // Switched on with zero minutes gives no interval at all, not an interval of 0 seconds.
  EXPECT_EQ(posture_interval_seconds(c), std::nullopt);
  c.posture_minutes = 10;
  EXPECT_EQ(posture_interval_seconds(c), 600u);
  c.posture_enabled = false;
  EXPECT_EQ(posture_interval_seconds(c), std::nullopt);
}

// The answers are in seconds; nullopt means that no break of that type lies ahead.
struct NextBreakCase {
  const char* name;
  TimerPhase phase;
  std::uint32_t remaining;
  std::uint32_t breaks_completed;
  std::uint32_t breaks_until_long;
  std::optional<std::uint32_t> short_answer;
  std::optional<std::uint32_t> long_answer;
};

class NextBreakTable : public ::testing::TestWithParam<NextBreakCase> {};

TEST_P(NextBreakTable, SimulatesTheCycle) {
  const auto& c = GetParam();
  SchedulerConfig config;  // 25 / 5 / 15
  config.breaks_until_long = c.breaks_until_long;
  TimerState s;
  s.state = c.phase;
  s.remaining_seconds = c.remaining;
  s.breaks_completed = c.breaks_completed;
  // Work adds 1500 s, a short break 300 and a long one 900. With 600 s of work left and no breaks
  // done, the long break comes after three short breaks and three more work periods: 600 + 3 * 300
  // + 3 * 1500 = 6000. A break already running answers for its own type with the time it has left.
  EXPECT_EQ(seconds_until_next_break(BreakType::Short, s, config), c.short_answer) << c.name;
  EXPECT_EQ(seconds_until_next_break(BreakType::Long, s, config), c.long_answer) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextBreakTable,
    ::testing::Values(
        NextBreakCase{"working 600 left", TimerPhase::Working, 600, 0, 4, 600u, 6000u},
        NextBreakCase{"short break 120 left", TimerPhase::ShortBreak, 120, 0, 4, 120u, 5220u},
        NextBreakCase{"long break 200 left", TimerPhase::LongBreak, 200, 3, 4, 1700u, 200u},
        NextBreakCase{"pre-break signal counts as working", TimerPhase::PreBreakWarning, 600, 0, 4,
                      600u, 6000u},
        NextBreakCase{"posture signal counts as working", TimerPhase::PostureReminder, 10, 3, 4,
                      10u + 900 + 1500, 10u},
        NextBreakCase{"no long breaks, working", TimerPhase::Working, 42, 0, 0, 42u, std::nullopt},
        NextBreakCase{"no long breaks, long break running", TimerPhase::LongBreak, 100, 0, 0,
                      1600u, std::nullopt},
        NextBreakCase{"every break long", TimerPhase::Working, 50, 0, 1, std::nullopt, 50u},
        NextBreakCase{"idle", TimerPhase::Idle, 0, 0, 4, std::nullopt, std::nullopt},
        NextBreakCase{"daily limit", TimerPhase::DailyLimitReached, 0, 0, 4, std::nullopt,
                      std::nullopt},
        NextBreakCase{"long every 50 still answers", TimerPhase::Working, 1, 0, 50, 1u,
                      1u + 49 * 300 + 49 * 1500}));

TEST(NextBreak, SumSaturates) {
  SchedulerConfig config;
  config.work_minutes = 80'000'000;  // saturates to the largest 32-bit value on its own
  TimerState s;
  // From a running short break the way to the long one passes through work, so the first addition,
  // 10 + 4,294,967,295, would already wrap to 9.
  s.state = TimerPhase::ShortBreak;
  s.remaining_seconds = 10;
  EXPECT_EQ(seconds_until_next_break(BreakType::Long, s, config), kMaxU32);
}

}  // namespace
}  // namespace tovrane
