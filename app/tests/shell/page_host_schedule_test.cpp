// When the page host is started again and when an idle one ends, on a virtual clock.
#include "shell/page_host_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrane::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PageHostSchedule, RepeatedFailuresWaitLongerEachTimeUpToACap) {
  PageHostSchedule s;
  auto now = PageHostSchedule::TimePoint{} + seconds(1000);
  std::vector<long> waits;
  for (int i = 0; i < 10; ++i) {
    s.started(now);
    now += seconds(2);  // dies soon after each start
    const auto wait = s.ended(now, /*asked=*/false);
    waits.push_back(static_cast<long>(wait.count()));
    EXPECT_FALSE(s.may_start(now + wait - milliseconds(1))) << i;
    EXPECT_TRUE(s.may_start(now + wait)) << i;
    now += wait;
  }
  EXPECT_EQ(waits, (std::vector<long>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(s.failures_in_a_row(), 10);
}

TEST(PageHostSchedule, AHostThatLivedAWhileStartsTheCountAgainAndAskedEndsDoNotCount) {
  PageHostSchedule s;
  auto now = PageHostSchedule::TimePoint{} + seconds(1000);
  s.started(now);
  EXPECT_EQ(s.ended(now + seconds(1), false), milliseconds(0));
  s.started(now + seconds(1));
  EXPECT_EQ(s.ended(now + seconds(2), false), milliseconds(1000));
  // Asked to end: no wait, and the count is left as it was.
  s.started(now + seconds(3));
  EXPECT_EQ(s.ended(now + seconds(4), true), milliseconds(0));
  EXPECT_EQ(s.failures_in_a_row(), 2);
  EXPECT_TRUE(s.may_start(now + seconds(4)));
  // Lived a minute and more before failing: a first failure again.
  s.started(now + seconds(10));
  EXPECT_EQ(s.ended(now + seconds(80), false), milliseconds(0));
  EXPECT_EQ(s.failures_in_a_row(), 1);
}

TEST(PageHostSchedule, AnIdleHostIsKeptForTheLingerAndThenEnds) {
  PageHostSchedule::Options o;
  o.linger = seconds(15);
  PageHostSchedule s(o);
  auto t0 = PageHostSchedule::TimePoint{} + seconds(50);
  EXPECT_FALSE(s.should_stop(t0 + seconds(100), t0)) << "no host runs";
  s.started(t0);
  EXPECT_FALSE(s.should_stop(t0 + milliseconds(14999), t0));
  EXPECT_TRUE(s.should_stop(t0 + seconds(15), t0));
}

}  // namespace
}  // namespace tovrane::shell
