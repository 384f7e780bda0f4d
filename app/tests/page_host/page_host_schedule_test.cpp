// When the page host is started again and when an idle one ends, on a virtual clock.
#include "page_host/page_host_schedule.h"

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
  EXPECT_FALSE(s.late(t0 + seconds(5)));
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
      if (sc.late(now)) {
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
  EXPECT_FALSE(s.late(t0 + seconds(5)));
  // It hides before the wait ends and shows again later: the old question does not count.
  s.set_watched(false);
  EXPECT_FALSE(s.late(t0 + seconds(7)));
  s.set_watched(true);
  EXPECT_FALSE(s.late(t0 + seconds(8)));
  EXPECT_TRUE(s.ping_due(t0 + seconds(8)));
  s.pinged(t0 + seconds(8));
  EXPECT_FALSE(s.late(t0 + seconds(12) - milliseconds(1)));
  EXPECT_TRUE(s.late(t0 + seconds(12)));
  // Ended and started again: the new host owes nothing.
  s.ended(t0 + seconds(12), false);
  EXPECT_FALSE(s.late(t0 + seconds(20)));
  s.started(t0 + seconds(12));
  EXPECT_FALSE(s.late(t0 + seconds(20)));
  EXPECT_FALSE(s.ping_due(t0 + seconds(20))) << "not ready yet";
}

TEST(PageHostSchedule, AHostThatDoesNotBecomeReadyWhileAWindowShouldBeOnScreenHasHung) {
  PageHostSchedule::Options o;
  o.ready_wait_on_screen = seconds(10);
  PageHostSchedule s(o);
  const auto t0 = PageHostSchedule::TimePoint{} + seconds(100);
  s.started(t0);
  // Nothing on screen (pages made ahead of a break): the long ready wait of the shell applies.
  EXPECT_FALSE(s.late(t0 + seconds(20)));
  EXPECT_FALSE(s.next_check(t0 + seconds(1)));
  s.set_watched(true);
  EXPECT_EQ(s.next_check(t0 + seconds(1)), t0 + seconds(10));
  EXPECT_FALSE(s.late(t0 + seconds(10) - milliseconds(1)));
  EXPECT_TRUE(s.late(t0 + seconds(10)));
  EXPECT_EQ(s.unanswered_for(t0 + seconds(10)), seconds(10));
  // Ready in time: only questions count from then on.
  PageHostSchedule ok(o);
  ok.started(t0);
  ok.set_watched(true);
  ok.ready(t0 + seconds(9));
  EXPECT_FALSE(ok.late(t0 + seconds(11)));
  EXPECT_TRUE(ok.ping_due(t0 + seconds(11)));
}

TEST(PageHostSchedule, TheWaitsGrowWithTheSlowestRecentAnswerAndStartWithinTheirBounds) {
  // Each row: how long the answers (or starts) took, oldest first, and the wait that follows.
  struct Case {
    std::vector<long> took_ms;
    long wait_ms;
  };
  const auto run = [](bool starts, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.took_ms));
      PageHostSchedule s;
      auto now = PageHostSchedule::TimePoint{} + seconds(100);
      s.set_watched(true);
      for (const long took : c.took_ms) {
        s.started(now);
        if (starts) {
          now += milliseconds(took);
          s.ready(now);
        } else {
          s.ready(now);
          s.pinged(now);
          now += milliseconds(took);
          s.answered(now);
        }
        s.ended(now, true);
      }
      EXPECT_EQ(starts ? s.ready_wait_on_screen() : s.answer_wait(), milliseconds(c.wait_ms));
    }
  };
  SCOPED_TRACE("answers");
  run(false, {
                 {{}, 4000},
                 {{20, 300, 900}, 4000},      // quick answers: the least wait
                 {{50, 2500, 100}, 7500},     // three times the slowest
                 {{9000}, 27000},
                 {{15000, 200}, 30000},       // never more than the most
             });
  // The slowest answer is forgotten after 32 quicker ones.
  PageHostSchedule s;
  auto now = PageHostSchedule::TimePoint{} + seconds(100);
  s.started(now);
  s.ready(now);
  s.set_watched(true);
  for (int i = 0; i < 33; ++i) {
    s.pinged(now);
    now += milliseconds(i == 0 ? 5000 : 10);
    s.answered(now);
    if (i == 31) EXPECT_EQ(s.answer_wait(), seconds(15));
  }
  EXPECT_EQ(s.answer_wait(), seconds(4));
  SCOPED_TRACE("starts");
  run(true, {
                {{}, 10000},
                {{400, 900}, 10000},
                {{6700, 2000}, 20100},
                {{25000, 500, 500, 500}, 30000},
                {{25000, 500, 500, 500, 500}, 10000},  // four starts are remembered
            });
}

TEST(PageHostSchedule, AnUnansweredQuestionIsOverdueThenLateThenGivenUpOn) {
  PageHostSchedule s;
  const auto t0 = PageHostSchedule::TimePoint{} + seconds(100);
  s.started(t0);
  s.set_watched(true);
  s.ready(t0);
  // One slow answer before: the host has shown it may take 8.1 s.
  s.pinged(t0);
  s.answered(t0 + milliseconds(8100));
  ASSERT_EQ(s.answer_wait(), milliseconds(24300));
  const auto asked = t0 + seconds(10);
  s.pinged(asked);
  // The shell is woken for each question (every second) and at each wait's end.
  std::vector<long> woken;
  auto now = asked;
  while (auto next = s.next_check(now)) {
    ASSERT_GT(*next, now);
    now = *next;
    woken.push_back(static_cast<long>((now - asked) / milliseconds(1)));
    if (s.ping_due(now)) s.pinged(now);
    if (s.give_up(now)) break;
  }
  std::vector<long> not_questions;
  for (const long at : woken) {
    if (at % 1000 != 0) not_questions.push_back(at);
  }
  // Overdue at 4 s (a question is asked then too), late at 24.3 s, given up on at 60 s.
  EXPECT_EQ(not_questions, std::vector<long>{24300});
  EXPECT_EQ(woken.back(), 60000);
  EXPECT_FALSE(s.overdue(asked + milliseconds(3999)));
  EXPECT_TRUE(s.overdue(asked + seconds(4)));
  EXPECT_FALSE(s.late(asked + milliseconds(24299)));
  EXPECT_TRUE(s.late(asked + milliseconds(24300)));
  EXPECT_FALSE(s.give_up(asked + milliseconds(59999)));
  EXPECT_TRUE(s.give_up(asked + seconds(60)));
  // Answered: nothing is waited for any more.
  s.answered(asked + seconds(61));
  EXPECT_FALSE(s.overdue(asked + seconds(61)));
  EXPECT_FALSE(s.late(asked + seconds(61)));
}

}  // namespace
}  // namespace tovrane::shell
