/*
 * Checks the time scale, a factor that makes scheduled time pass faster or slower than real time.
 * Text becomes a factor first, then spans are converted in both directions, and last come the
 * users of the scale: a clock that multiplies the time elapsed on its base, and an interval that
 * divides its period. Clock tests move a fake base by hand, so they don't wait. The process-wide
 * scale is read once, so its test has to set the variable before anything asks for the scale.
 */
#include "runtime/time_scale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "runtime/executor.h"
#include "runtime/interval.h"
#include "runtime/testing_clocks.h"

namespace tovrane::runtime {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A rejected text gives factor 1.0 and is handed back unchanged in the setting; an accepted one
// leaves that field empty.
struct ReadCase {
  const char* name;
  const char* text;  // null: the variable is not set
  double factor;
  bool rejected;
};

class ReadTimeScale : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTimeScale, TakesOnlyAWholePositiveNumberInRange) {
  const ReadCase& c = GetParam();
  const TimeScaleSetting setting = read_time_scale(c.text);
  EXPECT_EQ(setting.scale.factor(), c.factor);
  if (c.rejected) {
    // Builds a string from the text, so a row with a null text must not be marked as rejected.
    EXPECT_EQ(setting.rejected, std::optional<std::string>(c.text));
  } else {
    EXPECT_EQ(setting.rejected, std::nullopt);
  }
}

// Unset and empty both mean real time without a complaint. The number must fill the whole text:
// "20" passes, while "20x", " 20" and "20 " are refused. The names become part of the test names,
// so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadTimeScale,
    ::testing::Values(ReadCase{"Unset", nullptr, 1.0, false}, ReadCase{"Empty", "", 1.0, false},
                      ReadCase{"Whole", "20", 20.0, false}, ReadCase{"Fraction", "2.5", 2.5, false},
                      ReadCase{"Exponent", "1e2", 100.0, false}, ReadCase{"Slower", "0.5", 0.5, false},
                      ReadCase{"Largest", "1000", 1000.0, false}, ReadCase{"One", "1", 1.0, false},
                      ReadCase{"Zero", "0", 1.0, true}, ReadCase{"Negative", "-20", 1.0, true},
                      ReadCase{"Word", "fast", 1.0, true}, ReadCase{"Unit", "20x", 1.0, true},
                      ReadCase{"LeadingSpace", " 20", 1.0, true}, ReadCase{"TrailingSpace", "20 ", 1.0, true},
                      ReadCase{"DecimalComma", "2,5", 1.0, true}, ReadCase{"NotANumber", "nan", 1.0, true},
                      ReadCase{"Infinite", "inf", 1.0, true}, ReadCase{"TooFast", "1e9", 1.0, true},
                      ReadCase{"TooSlow", "0.00001", 1.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpanCase {
  const char* name;
  double factor;
  nanoseconds schedule;
  nanoseconds real;
};

class ScaledSpans : public ::testing::TestWithParam<SpanCase> {};

// Equality is exact in both directions, so a new row needs a span that its factor divides without
// a remainder in nanoseconds.
TEST_P(ScaledSpans, ConvertBothWays) {
  const SpanCase& c = GetParam();
  const TimeScale scale(c.factor);
  EXPECT_EQ(scale.real(c.schedule), c.real);
  EXPECT_EQ(scale.scheduled(c.real), c.schedule);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, ScaledSpans,
    ::testing::Values(SpanCase{"RealTime", 1.0, seconds(60), seconds(60)},
                      SpanCase{"SchedulerTick", 20.0, seconds(1), milliseconds(50)},
                      SpanCase{"IdlePoll", 20.0, seconds(3), milliseconds(150)},
                      SpanCase{"WorkMinute", 20.0, seconds(60), seconds(3)},
                      SpanCase{"Fraction", 2.5, seconds(10), seconds(4)},
                      SpanCase{"Slower", 0.5, seconds(1), seconds(2)},
                      SpanCase{"Negative", 4.0, seconds(-8), seconds(-2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeScale, FactorsOutOfRangeAreRealTime) {
  for (double f : {0.0, -3.0, 1e-4, 1e4, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(TimeScale(f).is_real()) << f;
  }
  EXPECT_FALSE(TimeScale(20).is_real());
}

// A third of 1 s ends in .33 ns and rounds down; a third of 2 s ends in .67 and rounds up.
TEST(TimeScale, RoundsToTheNearestNanosecondAndHoldsAtTheEndsOfTheRange) {
  const TimeScale third(3.0);
  EXPECT_EQ(third.real(seconds(1)), nanoseconds(333'333'333));
  EXPECT_EQ(third.real(seconds(2)), nanoseconds(666'666'667));
  const TimeScale fastest(TimeScale::kMaxFactor);
  // A tenth of the largest span times the largest factor no longer fits in 64 bits, so the result
  // stops at the limit instead of wrapping round.
  EXPECT_EQ(fastest.scheduled(nanoseconds::max() / 10), nanoseconds::max());
  EXPECT_EQ(fastest.scheduled(nanoseconds::min() / 10), nanoseconds::min());
}

#if defined(TOVRANE_TEST_TIME_SCALE)
#if !defined(_WIN32)
// The first call fixes 20 for the rest of the process; the later 5 is ignored.
TEST(TimeScale, TheProcessReadsTheVariableOnce) {
  // Nothing in this program asks for the process's scale before this test.
  ::setenv("TOVRANE_TIME_SCALE", "20", 1);
  EXPECT_EQ(schedule_time_scale().factor(), 20.0);
  ::setenv("TOVRANE_TIME_SCALE", "5", 1);
  EXPECT_EQ(schedule_time_scale().factor(), 20.0);
  EXPECT_NE(schedule_monotonic_clock(), system_monotonic_clock());
  ::unsetenv("TOVRANE_TIME_SCALE");
}
#endif
#else
// Outside the test build the scale is a constant and nothing reads the variable.
static_assert(schedule_time_scale().is_real());
TEST(TimeScale, OtherBuildsKeepTheSystemClock) {
  EXPECT_EQ(schedule_monotonic_clock(), system_monotonic_clock());
}
#endif

TEST(ScaledMonotonicClock, RunsFasterFromTheMomentItIsMade) {
  auto base = std::make_shared<testing::FakeMonotonicClock>();
  const MonotonicClock::time_point made = base->now();
  const ScaledMonotonicClock clock(base, TimeScale(20));
  EXPECT_EQ(clock.now(), made);
  base->advance(milliseconds(150));
  EXPECT_EQ(clock.now(), made + seconds(3));
  base->advance(seconds(3));
  EXPECT_EQ(clock.now(), made + seconds(63));
  // A nudge due one minute after the start is due three real seconds after it.
  const MonotonicClock::time_point due = made + seconds(60);
  // Moves the base back from 3.15 s to 2.999 s: the scaled clock then reads 59.98 s, just short of
  // due, since it keeps no record of earlier readings.
  base->set(made + milliseconds(2999));
  EXPECT_LT(clock.now(), due);
  base->set(made + seconds(3));
  EXPECT_GE(clock.now(), due);
}

TEST(ScaledMonotonicClock, AtRealTimeIsItsBase) {
  auto base = std::make_shared<testing::FakeMonotonicClock>();
  const ScaledMonotonicClock clock(base, TimeScale{});
  base->advance(seconds(7));
  EXPECT_EQ(clock.now(), base->now());
}

TEST(ScaledInterval, WaitsTheScheduledPeriodDividedByTheScale) {
  Executor executor;
  EXPECT_EQ(Interval(executor.executor(), seconds(1), TimeScale(20)).schedule().period(), milliseconds(50));
  EXPECT_EQ(Interval(executor.executor(), seconds(10), TimeScale(20)).schedule().period(), milliseconds(500));
  // With no scale passed, the period stays as given.
  EXPECT_EQ(Interval(executor.executor(), seconds(3)).schedule().period(), seconds(3));
}

}  // namespace
}  // namespace tovrane::runtime
