// The three polling tasks on the real runtime. Each interval's first tick is immediate, so one
// step of each is seen within milliseconds; nothing here waits for a second period, except the
// schedule run a hundred times faster below.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "logging/logging_testing.h"
#include "polling.h"
#include "runtime/main_thread.h"
#include "timer/idle.h"
#include "timer/meeting_detector.h"
#include "scheduler_fixture.h"

namespace tovrane {
namespace {

using namespace std::chrono_literals;
using testing::SchedulerHarness;
using tovrane::testing::wait_for;

TEST(Tasks, SchedulerLoopTicksOnTheRuntime) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  runtime::Executor executor;
  start_scheduler_loop(executor, h.scheduler);
  EXPECT_TRUE(wait_for([&] { return h.scheduler->get_state().remaining_seconds == 1499; }, 2000ms));
  executor.stop();
}

class CountingIdleSource final : public IdleTimeSource {
 public:
  IdleReading idle_duration() override {
    ++calls;
    return IdleReading::of(0s);
  }
  std::atomic<int> calls{0};
};

TEST(Tasks, IdleMonitorPollsOnTheRuntime) {
  SchedulerHarness h;
  runtime::Executor executor;
  auto source = std::make_unique<CountingIdleSource>();
  CountingIdleSource* counter = source.get();
  IdleMonitorStart started = start_idle_monitor(executor, h.scheduler, IdleConfig{}, std::move(source));
  ASSERT_NE(started.monitor, nullptr);
  EXPECT_TRUE(wait_for([&] { return counter->calls.load() >= 1; }, 2000ms));
  EXPECT_TRUE(started.monitor->is_user_active());
  executor.stop();
}

class ListingSource final : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override {
    return DeviceList{{"m", "Mic", MediaDeviceType::Microphone}};
  }
  runtime::Result<DeviceList> enumerate_cameras() override { return DeviceList{}; }
  runtime::Result<bool> device_in_use(const std::string&, MediaDeviceType) override {
    return true;
  }
};

TEST(Tasks, MeetingDetectorPollsOnTheRuntime) {
  runtime::Executor executor;
  auto detector = start_meeting_detector(executor, MeetingDetectorConfig{{}, {}, true},
                                         std::make_shared<ListingSource>());
  EXPECT_TRUE(wait_for([&] { return detector->is_in_meeting(); }, 2000ms));
  executor.stop();
}

// A sound server that does not answer holds a poll step for seconds; the other loops on the
// runtime go on meanwhile.
class StuckSource final : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override {
    entered.set_value();
    release.wait();
    return DeviceList{};
  }
  runtime::Result<DeviceList> enumerate_cameras() override { return DeviceList{}; }
  runtime::Result<bool> device_in_use(const std::string&, MediaDeviceType) override { return false; }

  std::promise<void> entered;
  std::promise<void> unblock;
  std::shared_future<void> release = unblock.get_future().share();
};

TEST(Tasks, AStuckMeetingPollDoesNotHoldUpTheSchedulerLoop) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  runtime::Executor executor;
  auto source = std::make_shared<StuckSource>();
  auto entered = source->entered.get_future();
  auto detector = start_meeting_detector(executor, MeetingDetectorConfig{{}, {}, true}, source);
  ASSERT_EQ(entered.wait_for(2000ms), std::future_status::ready);
  start_scheduler_loop(executor, h.scheduler);
  EXPECT_TRUE(wait_for([&] { return h.scheduler->get_state().remaining_seconds == 1499; }, 2000ms));
  source->unblock.set_value();
  executor.stop();
}

// A main thread held up for as long as the test likes (a busy X server, the compositor, a page
// host flooding it): what is posted runs only once it is released, and a post_and_wait from
// another thread waits until then.
class HeldMainThread final : public runtime::MainThreadDispatcher {
 public:
  bool is_main_thread() const override { return false; }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      if (!released_) {
        queue_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  void release() {
    std::deque<std::function<void()>> queued;
    {
      std::lock_guard lock(mu_);
      released_ = true;
      queued.swap(queue_);
    }
    for (auto& fn : queued) fn();
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool released_ = false;
};

// An idle source whose every query waits until released: a compositor or a D-Bus peer that stops
// answering.
class HungIdleSource final : public IdleTimeSource {
 public:
  IdleReading idle_duration() override {
    ++asked;
    release.wait();
    return IdleReading::of(0s);
  }
  std::atomic<int> asked{0};
  std::promise<void> unblock;
  std::shared_future<void> release = unblock.get_future().share();
};

// Polls `pred` every 0.1 ms for up to two seconds: a step the loop takes in microseconds.
bool soon(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// The program's worst days: a window task that waits on a main thread held up all along, as the
// timer listener does when it asks the shell about a window, or an idle query that never answers.
// The loop still takes every second the moment it comes (the test hands them over one by one on
// the scheduler's clock), so the work period and the break last their minute each, and none of
// the waits is taken for a gap in the clock.
TEST(Tasks, ABreakAndAWorkPeriodLastTheirLengthHoweverLongTheProgramsOwnWaits) {
  struct Case {
    const char* name;
    bool hold_main_thread;
    bool hang_idle_query;
  };
  const Case cases[] = {
      {"a main thread that does not answer", true, false},
      {"an idle query that does not answer", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::testing::CaptureSink logs;
    SchedulerConfig config = testing::test_config();
    config.work_minutes = 1;
    config.short_break_minutes = 1;
    config.pre_break_notification_enabled = false;
    SchedulerHarness h(config);

    HeldMainThread main_thread;
    auto idle_source = std::make_unique<HungIdleSource>();
    HungIdleSource* hung = idle_source.get();
    runtime::Executor executor;
    // Whatever the outcome, the waits end before the executor does.
    struct Release {
      HeldMainThread& main_thread;
      HungIdleSource& hung;
      ~Release() {
        main_thread.release();
        hung.unblock.set_value();
      }
    } release{main_thread, *hung};
    if (c.hold_main_thread) {
      auto receiver = std::make_shared<TimerReceiver>(std::move(h.receiver));
      executor.spawn(
          [receiver, &main_thread]() -> runtime::Task<void> {
            for (;;) {
              auto r = co_await receiver->recv();
              if (r.is_closed()) co_return;
              (void)main_thread.post_and_wait([] { return true; });
            }
          },
          "window task");
    }
    if (c.hang_idle_query) {
      ASSERT_NE(start_idle_monitor(executor, h.scheduler, IdleConfig{}, std::move(idle_source)).monitor, nullptr);
      ASSERT_TRUE(wait_for([&] { return hung->asked.load() == 1; }, 2000ms));
    }

    // The seconds, by hand: each one is taken once the loop asks for the next.
    runtime::Broadcast<int> seconds(4);
    auto ticks = std::make_shared<runtime::BroadcastReceiver<int>>(seconds.subscribe());
    auto asked = std::make_shared<std::atomic<int>>(0);
    start_scheduler_loop(executor, h.scheduler, [ticks, asked]() -> runtime::Task<void> {
      ++*asked;
      // Once the test has handed over its last second, no more come.
      if ((co_await ticks->recv()).is_closed()) co_await runtime::sleep_for(24h);
    });
    ASSERT_TRUE(wait_for([&] { return asked->load() == 1; }, 2000ms)) << "the loop did not start";

    h.scheduler->start_working(true);
    std::vector<std::pair<int, TimerPhase>> changes;  // at which second, to what
    TimerPhase phase = TimerPhase::Working;
    for (int second = 1; second <= 120; ++second) {
      h.clock->advance(1s);
      seconds.send(second);
      if (!soon([&] { return asked->load() == second + 1; })) {
        ADD_FAILURE() << "second " << second << " was never counted";
        break;
      }
      const TimerPhase now = h.scheduler->get_state().state;
      if (now != phase) changes.emplace_back(second, now);
      phase = now;
    }
    EXPECT_EQ(changes, (std::vector<std::pair<int, TimerPhase>>{{60, TimerPhase::ShortBreak}, {120, TimerPhase::Working}}));
    for (const auto& e : logs.events()) {
      EXPECT_EQ(e.message.find("gap"), std::string::npos) << e.message;
      EXPECT_EQ(e.message.find("wake"), std::string::npos) << e.message;
    }
  }
}

}  // namespace
}  // namespace tovrane
