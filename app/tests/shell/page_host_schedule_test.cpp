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

TEST(PageHostSchedule, AHostThatShowedItsPagesFailsForTheFirstTimeAgain) {
  // Seven deaths 12 s apart, each after the host showed its pages: started again at once each
  // time. Without pages shown the same deaths wait longer and longer.
  for (const bool showed : {true, false}) {
    SCOPED_TRACE(showed ? "pages shown" : "no page shown");
    PageHostSchedule s;
    auto now = PageHostSchedule::TimePoint{} + seconds(1000);
    std::vector<long> waits;
    for (int i = 0; i < 7; ++i) {
      s.started(now);
      s.ready(now + milliseconds(400));
      if (showed) s.showed_pages();
      now += seconds(12);
      waits.push_back(static_cast<long>(s.ended(now, /*asked=*/false).count()));
    }
    if (showed) {
      EXPECT_EQ(waits, (std::vector<long>(7, 0)));
    } else {
      EXPECT_EQ(waits, (std::vector<long>{0, 1000, 2000, 4000, 8000, 16000, 32000}));
    }
  }
  // Pages shown by no running host count for nothing.
  PageHostSchedule s;
  auto now = PageHostSchedule::TimePoint{} + seconds(1000);
  s.started(now);
  s.ended(now + seconds(1), false);
  s.showed_pages();
  s.started(now + seconds(2));
  EXPECT_EQ(s.ended(now + seconds(3), false), milliseconds(1000));
}

TEST(PageHostSchedule, AHostWithAWindowOnScreenThatStopsAnsweringHasHungWithinTheWait) {
  PageHostSchedule::Options o;
  o.ping_every = seconds(1);
  o.answer_wait = seconds(4);
  PageHostSchedule s(o);
  const auto t0 = PageHostSchedule::TimePoint{} + seconds(100);
  s.started(t0);
  s.set_watched(true);
  EXPECT_FALSE(s.ping_due(t0 + seconds(5))) << "a host is asked only once it is ready";
  EXPECT_FALSE(s.hung(t0 + seconds(5)));
  s.ready(t0 + seconds(1));

  // The shell drives it as its timer would: at each next_check.
  struct Run {
    std::vector<long> pings;  // ms after t0
    std::optional<long> hung_at;
  };
  auto drive = [&](PageHostSchedule& sc, PageHostSchedule::TimePoint from, PageHostSchedule::TimePoint until,
                   PageHostSchedule::TimePoint answers_until) {
    Run run;
    auto now = from;
    while (now <= until) {
      if (sc.hung(now)) {
        run.hung_at = std::chrono::duration_cast<milliseconds>(now - t0).count();
        break;
      }
      if (sc.ping_due(now)) {
        sc.pinged(now);
        run.pings.push_back(std::chrono::duration_cast<milliseconds>(now - t0).count());
        // A host that still answers does so 50 ms later.
        if (now + milliseconds(50) <= answers_until) sc.answered(now + milliseconds(50));
      }
      const auto next = sc.next_check(now);
      if (!next) break;
      now = std::max(*next, now + milliseconds(1));
    }
    return run;
  };
  // Answers until 5 s after t0, then stops (SIGSTOP): asked every second, hung 4 s after the
  // first question it left open (asked at 5 s).
  const Run run = drive(s, t0 + seconds(1), t0 + seconds(30), t0 + seconds(5));
  EXPECT_EQ(run.pings, (std::vector<long>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}));
  ASSERT_TRUE(run.hung_at);
  EXPECT_EQ(*run.hung_at, 9000);
  EXPECT_EQ(s.unanswered_for(t0 + seconds(9)), seconds(4));
}

TEST(PageHostSchedule, OnlyAHostWithAWindowOnScreenIsAskedAndNothingAskedBeforeCounts) {
  PageHostSchedule::Options o;
  o.answer_wait = seconds(4);
  PageHostSchedule s(o);
  const auto t0 = PageHostSchedule::TimePoint{} + seconds(100);
  s.started(t0);
  s.ready(t0);
  // Hidden pages only (a break being prepared): nothing on screen to freeze, nothing asked.
  EXPECT_FALSE(s.ping_due(t0 + seconds(1)));
  EXPECT_FALSE(s.next_check(t0 + seconds(1)));
  // A window shows: asked at once.
  s.set_watched(true);
  EXPECT_TRUE(s.ping_due(t0 + seconds(2)));
  s.pinged(t0 + seconds(2));
  EXPECT_FALSE(s.hung(t0 + seconds(5)));
  // It hides before the wait ends and shows again later: the old question does not count.
  s.set_watched(false);
  EXPECT_FALSE(s.hung(t0 + seconds(7)));
  s.set_watched(true);
  EXPECT_FALSE(s.hung(t0 + seconds(8)));
  EXPECT_TRUE(s.ping_due(t0 + seconds(8)));
  s.pinged(t0 + seconds(8));
  EXPECT_FALSE(s.hung(t0 + seconds(12) - milliseconds(1)));
  EXPECT_TRUE(s.hung(t0 + seconds(12)));
  // Ended and started again: the new host owes nothing.
  s.ended(t0 + seconds(12), false);
  EXPECT_FALSE(s.hung(t0 + seconds(20)));
  s.started(t0 + seconds(12));
  EXPECT_FALSE(s.hung(t0 + seconds(20)));
  EXPECT_FALSE(s.ping_due(t0 + seconds(20))) << "not ready yet";
}

TEST(PageHostSchedule, AHostThatDoesNotBecomeReadyWhileAWindowShouldBeOnScreenHasHung) {
  PageHostSchedule::Options o;
  o.ready_wait_on_screen = seconds(10);
  PageHostSchedule s(o);
  const auto t0 = PageHostSchedule::TimePoint{} + seconds(100);
  s.started(t0);
  // Nothing on screen (pages made ahead of a break): the long ready wait of the shell applies.
  EXPECT_FALSE(s.hung(t0 + seconds(20)));
  EXPECT_FALSE(s.next_check(t0 + seconds(1)));
  s.set_watched(true);
  EXPECT_EQ(s.next_check(t0 + seconds(1)), t0 + seconds(10));
  EXPECT_FALSE(s.hung(t0 + seconds(10) - milliseconds(1)));
  EXPECT_TRUE(s.hung(t0 + seconds(10)));
  EXPECT_EQ(s.unanswered_for(t0 + seconds(10)), seconds(10));
  // Ready in time: only questions count from then on.
  PageHostSchedule ok(o);
  ok.started(t0);
  ok.set_watched(true);
  ok.ready(t0 + seconds(9));
  EXPECT_FALSE(ok.hung(t0 + seconds(11)));
  EXPECT_TRUE(ok.ping_due(t0 + seconds(11)));
}

}  // namespace
}  // namespace tovrane::shell
