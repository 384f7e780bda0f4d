/*
 * Checks that a late tick moves the schedule and is not followed by a burst of missed ones, first
 * on computed time points and then on a real timer. The table cases feed a counter of milliseconds
 * to IntervalSchedule, asking due and then advancing the deadline, so they need no sleeping and
 * compare exact tick times. The last test drives Interval on an Executor, where it can only put
 * bounds on the gaps it measures.
 */
#include "runtime/interval.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/executor.h"
#include "runtime/test_support.h"

namespace tovrane::runtime {
namespace {

using std::chrono::milliseconds;
using time_point = IntervalSchedule::time_point;

// A loop that looks at the clock every millisecond of virtual time, except while it is busy
// (a stall), and takes every tick that is due when it looks.
struct LoopCase {
  const char* name;
  int period_ms;
  std::vector<std::pair<int, int>> stalls_ms;  // [from, to): the loop cannot look
  int horizon_ms;
  std::vector<int> expected_ticks_ms;
};

class IntervalLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(IntervalLoop, TickTimes) {
  const LoopCase& c = GetParam();
  const time_point start{std::chrono::hours(5)};
  IntervalSchedule schedule(start, milliseconds(c.period_ms));
  std::vector<int> ticks;
  for (int t = 0; t <= c.horizon_ms; ++t) {
    bool busy = false;
    // The end of a stall is exclusive: {999, 1004} skips 999 to 1003, so the loop looks again at
    // 1004.
    for (auto [from, to] : c.stalls_ms) busy = busy || (t >= from && t < to);
    if (busy) continue;
    const time_point now = start + milliseconds(t);
    if (schedule.due(now)) {
      ticks.push_back(t);
      // The result is not needed, but the call moves the stored deadline. Without it due would
      // stay true and every later millisecond would count as a tick.
      schedule.next_deadline_after_tick(now);
    }
  }
  EXPECT_EQ(ticks, c.expected_ticks_ms);
}

// A tick 4 ms late leaves the next at 2000, while one 10 ms late moves it to 2010. In the long
// stall the deadline of 2000 is met only at 7300; one tick is taken there and the next is due at
// 8300.
INSTANTIATE_TEST_SUITE_P(
    VirtualTime, IntervalLoop,
    ::testing::Values(
        LoopCase{"FirstTickImmediateThenEveryPeriod", 1000, {}, 4500, {0, 1000, 2000, 3000, 4000}},
        LoopCase{"FirstTickWhenTheLoopFirstLooks", 1000, {{0, 250}}, 2500, {250, 1250, 2250}},
        LoopCase{"JitterKeepsTheScheduleAnchored", 1000, {{999, 1004}}, 3500, {0, 1004, 2000, 3000}},
        LoopCase{"LateTickShiftsTheSchedule", 1000, {{999, 1010}}, 3500, {0, 1010, 2010, 3010}},
        LoopCase{"LongStallIsNotMadeUpInABurst", 1000, {{1500, 7300}}, 9500,
                 {0, 1000, 7300, 8300, 9300}},
        LoopCase{"StallShorterThanAPeriodStillShifts", 3000, {{2900, 3400}}, 10000,
                 {0, 3400, 6400, 9400}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntervalSchedule, StepReturnsTheNextDeadline) {
  const time_point start{std::chrono::seconds(100)};
  IntervalSchedule s(start, std::chrono::seconds(1));
  EXPECT_EQ(s.deadline(), start);
  EXPECT_EQ(s.next_deadline_after_tick(start), start + std::chrono::seconds(1));
  // The deadline was one second after start, so this tick is three seconds late and the next
  // period counts from the tick itself.
  EXPECT_EQ(s.next_deadline_after_tick(start + std::chrono::seconds(4)),
            start + std::chrono::seconds(5));
  // A reset makes the first tick due one period later, at 11 s, whereas a new schedule is due at
  // its start.
  s.reset(start + std::chrono::seconds(10));
  EXPECT_FALSE(s.due(start + std::chrono::milliseconds(10999)));
  EXPECT_TRUE(s.due(start + std::chrono::seconds(11)));
}

TEST(IntervalSchedule, RejectsNonPositivePeriods) {
  EXPECT_THROW(IntervalSchedule(time_point{}, milliseconds(0)), std::invalid_argument);
  EXPECT_THROW(IntervalSchedule(time_point{}, milliseconds(-5)), std::invalid_argument);
}

// The same behaviour on a real timer, with a short period.
TEST(Interval, RealTimerTicksImmediatelyThenShiftsAfterALateTick) {
  Executor executor;
  const auto gaps = test::run_task(executor, [&]() -> Task<std::vector<milliseconds>> {
    using clock = std::chrono::steady_clock;
    auto ms_since = [](clock::time_point t) {
      return std::chrono::duration_cast<milliseconds>(clock::now() - t);
    };
    Interval interval(co_await asio::this_coro::executor, milliseconds(30));
    std::vector<milliseconds> out;
    auto t = clock::now();
    co_await interval.tick();  // immediate
    out.push_back(ms_since(t));
    t = clock::now();
    co_await interval.tick();  // one period
    out.push_back(ms_since(t));
    co_await sleep_for(milliseconds(100));  // the loop is busy for over three periods
    t = clock::now();
    co_await interval.tick();  // late: delivered at once
    out.push_back(ms_since(t));
    t = clock::now();
    co_await interval.tick();  // then a full period, not a burst of missed ticks
    out.push_back(ms_since(t));
    co_return out;
  }());
  ASSERT_EQ(gaps.size(), 4u);
  // The upper bounds stay under the 30 ms period, and the lower ones leave 5 ms for rounding down.
  // After the sleep, deadlines still anchored to the second tick would leave a last gap of about
  // 20 ms, which fails.
  EXPECT_LT(gaps[0], milliseconds(20));
  EXPECT_GE(gaps[1], milliseconds(25));
  EXPECT_LT(gaps[2], milliseconds(20));
  EXPECT_GE(gaps[3], milliseconds(25));
}

}  // namespace
}  // namespace tovrane::runtime
