// Each scheduler operation is one transition: another thread's call (the one-second step above
// all) can come before or after it, never in the middle, and the broadcast shows the changes in
// the order they were made.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <thread>

#include "scheduler_fixture.h"

namespace tovrane {
namespace {

using testing::SchedulerHarness;
using testing::test_config;
using namespace std::chrono_literals;

// Lets a fixed number of threads meet once a round, running `on_round` (by the last to arrive)
// before any of them goes on. Mingw's std::barrier waits by sleeping with a back-off, which
// under Wine made each round cost tens of milliseconds; a condition variable wakes the others
// as soon as the round is complete on both systems.
template <class OnRound>
class RoundBarrier {
 public:
  RoundBarrier(int threads, OnRound on_round) : threads_(threads), on_round_(std::move(on_round)) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const std::uint64_t round = round_;
    if (++arrived_ == threads_) {
      on_round_();
      arrived_ = 0;
      ++round_;
      lock.unlock();
      next_.notify_all();
      return;
    }
    next_.wait(lock, [&] { return round_ != round; });
  }

 private:
  const int threads_;
  OnRound on_round_;
  std::mutex mutex_;
  std::condition_variable next_;
  int arrived_ = 0;
  std::uint64_t round_ = 0;
};

// Follows the broadcast as the timer listener would and checks that every step between two
// stored states is one the scheduler can make. A break counts when the next work session
// starts with the count one higher (completed or skipped); a skip while working counts the
// break it leaves out. A snoozed break does not count.
class BroadcastAudit {
 public:
  explicit BroadcastAudit(std::uint32_t breaks_until_long) : every_(breaks_until_long) {}

  void see(const TimerState& c) {
    ++messages;
    if (c.state == TimerPhase::PostureReminder || c.state == TimerPhase::PreBreakWarning) {
      if (!last_ || last_->state != TimerPhase::Working || last_->generation != c.generation ||
          last_->breaks_completed != c.breaks_completed) {
        fail(c, "signal outside its work session");
      }
      return;
    }
    if (!last_) {
      last_ = c;
      return;
    }
    const TimerState& p = *last_;
    const bool p_break = is_break_phase(p.state);
    const bool c_break = is_break_phase(c.state);
    if (c.state == p.state && c.generation == p.generation) {
      // The same phase going on: counting down, paused, resumed or postponed.
      if (c.breaks_completed != p.breaks_completed) fail(c, "count changed within a phase");
      if (p_break && (c.total_seconds != p.total_seconds || c.remaining_seconds > p.remaining_seconds))
        fail(c, "a break grew or went back");
      if (p.state == TimerPhase::Working &&
          (c.total_seconds < p.total_seconds || time_spent(c) < time_spent(p)))
        fail(c, "a work session went back");
    } else if (p.state == TimerPhase::Working && c_break) {
      if (c.generation != p.generation || c.breaks_completed != p.breaks_completed)
        fail(c, "a break that does not follow its work session");
      if (c.state != break_phase(next_break_type(p.breaks_completed, every_)))
        fail(c, "a break of the wrong kind");
    } else if ((p_break || p.state == TimerPhase::Working) && c.state == TimerPhase::Working &&
               c.generation == p.generation + 1) {
      if (c.breaks_completed == p.breaks_completed + 1) {
        ++counted;
      } else if (!(p_break && c.breaks_completed == p.breaks_completed)) {  // a snooze
        fail(c, "a new work session with a wrong count");
      }
    } else {
      fail(c, "no operation makes this step");
    }
    last_ = c;
  }

  std::uint64_t counted = 0;
  std::uint64_t messages = 0;
  std::vector<std::string> faults;

 private:
  void fail(const TimerState& c, const char* what) {
    std::ostringstream out;
    out << what << ": ";
    if (last_) {
      out << json_name(last_->state) << " g" << last_->generation << " b" << last_->breaks_completed
          << " " << last_->remaining_seconds << "/" << last_->total_seconds << " -> ";
    }
    out << json_name(c.state) << " g" << c.generation << " b" << c.breaks_completed << " "
        << c.remaining_seconds << "/" << c.total_seconds;
    if (faults.size() < 10) faults.push_back(out.str());
  }

  std::uint32_t every_;
  std::optional<TimerState> last_;
};

std::size_t counted_in_analytics(const testing::AnalyticsRecorder& a) {
  return a.named("break_completed").size() + a.named("break_interrupted").size() +
         a.named("upcoming_break_skipped").size();
}

// A long break with one second left and three breaks behind it; the loop has started.
void last_second_of_long_break(SchedulerHarness& h, SchedulerLoop& loop) {
  h.scheduler->start_working(true);
  for (int i = 0; i < 3; ++i) h.scheduler->skip_phase(SkipSource::Unknown);
  h.scheduler->start_break(BreakType::Long);
  loop.start();
  for (int i = 0; i < 899; ++i) {
    h.clock->advance(1s);
    loop.tick();
  }
  ASSERT_EQ(h.scheduler->get_state().state, TimerPhase::LongBreak);
  ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 1u);
  ASSERT_EQ(h.scheduler->get_state().breaks_completed, 3u);
  h.drain();
  h.analytics.clear();
}

TEST(SchedulerTransitions, ATickAtTheSkipsLockReleaseDoesNotCountTheBreakTwice) {
  for (bool remaining_break_only : {false, true}) {
    SCOPED_TRACE(remaining_break_only ? "skip_remaining_break" : "skip_phase");
    SchedulerHarness h;
    SchedulerLoop loop(h.scheduler);
    last_second_of_long_break(h, loop);
    const std::uint64_t generation = h.scheduler->get_state().generation;

    // The tick that ends the break runs the moment the skip lets go of the state.
    h.at_next_unlock([&] {
      h.clock->advance(1s);
      loop.tick();
    });
    if (remaining_break_only) {
      EXPECT_EQ(h.scheduler->skip_remaining_break(SkipSource::BreakFullscreen), BreakType::Long);
    } else {
      EXPECT_EQ(h.scheduler->skip_phase(SkipSource::BreakFullscreen), BreakType::Long);
    }

    const TimerState s = h.scheduler->get_state();
    EXPECT_EQ(s.breaks_completed, 4u) << "one break ended, so one is counted";
    EXPECT_EQ(s.state, TimerPhase::Working);
    EXPECT_EQ(s.generation, generation + 1) << "one new work session";
    EXPECT_EQ(s.remaining_seconds, 1499u) << "the tick counted down the session the skip started";
    EXPECT_EQ(h.analytics.named("break_interrupted").size(), 1u);
    EXPECT_TRUE(h.analytics.named("break_completed").empty());

    BroadcastAudit audit(test_config().breaks_until_long);
    TimerState before;
    before.state = TimerPhase::LongBreak;
    before.remaining_seconds = 1;
    before.total_seconds = 900;
    before.breaks_completed = 3;
    before.generation = generation;
    audit.see(before);
    for (const TimerState& m : h.drain()) audit.see(m);
    EXPECT_EQ(audit.faults, std::vector<std::string>{});
    EXPECT_EQ(audit.counted, 1u);
  }
}

// A skip while working that lands with the tick ending the session: the break the tick starts
// is either skipped whole or never started, and the skip counts one break either way.
TEST(SchedulerTransitions, ATickAtTheSkipsLockReleaseWhileWorkingStartsNoExtraBreak) {
  auto config = test_config();
  config.work_minutes = 0;  // the session ends at the next tick
  SchedulerHarness h(config);
  h.scheduler->start_working(true);
  SchedulerLoop loop(h.scheduler);
  loop.start();
  h.drain();
  BroadcastAudit audit(config.breaks_until_long);
  audit.see(h.scheduler->get_state());
  h.at_next_unlock([&] {
    h.clock->advance(1s);
    loop.tick();
  });
  EXPECT_EQ(h.scheduler->skip_phase(SkipSource::PreBreak), BreakType::Short);
  for (const TimerState& m : h.drain()) audit.see(m);
  EXPECT_EQ(audit.faults, std::vector<std::string>{});
  EXPECT_EQ(h.scheduler->get_state().breaks_completed, 1u);
  EXPECT_EQ(audit.counted, 1u);
}

TEST(SchedulerTransitions, SkipAnswersTheKindItSkipped) {
  struct Case {
    const char* name;
    std::uint32_t breaks_until_long;
    int skips_before;  // work sessions skipped to build up the count
    std::optional<TimerPhase> break_running;
    bool stop;
    std::optional<BreakType> answer;
  };
  const Case cases[] = {
      {"working, the 4th break is due", 4, 3, std::nullopt, false, BreakType::Long},
      {"working, the 2nd break is due", 4, 1, std::nullopt, false, BreakType::Short},
      {"working, never long", 0, 3, std::nullopt, false, BreakType::Short},
      {"a short break running", 4, 3, TimerPhase::ShortBreak, false, BreakType::Short},
      {"a long break running", 4, 0, TimerPhase::LongBreak, false, BreakType::Long},
      {"idle", 4, 0, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = test_config();
    config.breaks_until_long = c.breaks_until_long;
    SchedulerHarness h(config);
    h.scheduler->start_working(true);
    for (int i = 0; i < c.skips_before; ++i) h.scheduler->skip_phase(SkipSource::Unknown);
    if (c.break_running) h.scheduler->start_break(*break_type_of(*c.break_running));
    if (c.stop) h.scheduler->stop_and_reset();
    EXPECT_EQ(h.scheduler->skip_phase(SkipSource::Unknown), c.answer);
  }
  SchedulerHarness h;
  h.scheduler->start_working(true);
  h.scheduler->enter_daily_limit();
  EXPECT_EQ(h.scheduler->skip_phase(SkipSource::Unknown), std::nullopt);
}

// Several threads drive one scheduler at once: the one-second step on a fake clock, skips,
// postpones, snoozes, pauses and resumes. A barrier lets every thread make one call per round,
// all released together, and the channel is drained between rounds so nothing is lost. Every
// ended break must be counted exactly once and every broadcast step must be a legal one.
TEST(SchedulerTransitions, ConcurrentCallsCountEveryBreakOnceAndKeepTheSequenceLegal) {
  struct Setup {
    const char* name;
    std::uint32_t work_minutes, short_minutes, long_minutes, breaks_until_long;
    bool posture;
    int rounds;
    int period;  // rounds between two calls of the same kind
    std::uint64_t min_counted;
    // Whether breaks must also have run out by themselves: the one-minute phases are there for
    // that; with zero-length ones a skip or a pause can take every such end on a small machine.
    bool some_run_out;
  };
  // Zero-length phases end at every tick, so skips race the tick's own end of a break all the
  // time; one-minute phases, disturbed less often, bring the countdown, breaks that run out,
  // posture and pre-break signals in.
  const Setup setups[] = {{"zero-length phases", 0, 0, 0, 3, false, 2000, 3, 400, false},
                          {"one-minute phases", 1, 1, 1, 2, true, 4000, 300, 20, true}};
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    auto config = test_config();
    config.work_minutes = setup.work_minutes;
    config.short_break_minutes = setup.short_minutes;
    config.long_break_minutes = setup.long_minutes;
    config.breaks_until_long = setup.breaks_until_long;
    config.posture_enabled = setup.posture;
    config.posture_minutes = 1;
    config.pre_break_warning_seconds = 30;
    SchedulerHarness h(config);
    BreakScheduler& s = *h.scheduler;
    s.start_working(true);
    SchedulerLoop loop(h.scheduler);
    loop.start();

    BroadcastAudit audit(config.breaks_until_long);
    auto drain = [&]() noexcept {
      for (const TimerState& m : h.drain()) audit.see(m);
    };
    drain();
    RoundBarrier round(5, drain);
    const int p = setup.period;
    // Runs `call(phase of the round within the period)` once per round.
    auto each_round = [&](auto call) {
      return [&, call] {
        for (int i = 0; i < setup.rounds; ++i) {
          round.arrive_and_wait();
          call(i % p);
        }
        round.arrive_and_wait();
      };
    };
    std::vector<std::thread> threads;
    threads.emplace_back(each_round([&](int) {
      h.clock->advance(1s);
      loop.tick();
    }));
    threads.emplace_back(each_round([&](int k) {
      if (k == 0) s.skip_phase(SkipSource::Unknown);
      if (k == p / 3) s.skip_remaining_break(SkipSource::BreakLight);
    }));
    threads.emplace_back(each_round([&](int k) {
      if (k == 0) (void)s.postpone(20);
      if (k == 2 * p / 3) (void)s.snooze(2);
    }));
    threads.emplace_back(each_round([&](int k) {
      if (k == 0 || k == p / 2) s.pause_manually();
      if (k == 1 || k == p / 2 + 1) s.resume_from_pause();
      if (k == p - 1) s.pause_for(1s);
    }));
    threads.emplace_back(each_round([&](int k) {
      if (k == 0) (void)s.start_break_now();
      (void)s.seconds_until_posture_reminder();
    }));
    for (auto& t : threads) t.join();
    drain();

    EXPECT_EQ(h.lagged, 0u) << "the audit must see every message";
    EXPECT_EQ(audit.faults, std::vector<std::string>{});
    const TimerState end = s.get_state();
    EXPECT_EQ(end.breaks_completed, audit.counted) << "every counted break shows on the broadcast";
    EXPECT_EQ(counted_in_analytics(h.analytics), audit.counted) << "and is reported once";
    EXPECT_GE(audit.counted, setup.min_counted) << "the run ends many breaks";
    if (setup.some_run_out) {
      EXPECT_FALSE(h.analytics.named("break_completed").empty()) << "some breaks ran out by themselves";
    }
    EXPECT_FALSE(h.analytics.named("break_interrupted").empty()) << "and some were skipped";
  }
}

}  // namespace
}  // namespace tovrane
