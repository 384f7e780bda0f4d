// The three polling tasks on the real runtime. Each interval's first tick is immediate, so one
// step of each is seen within milliseconds; nothing here waits for a second period.
#include <gtest/gtest.h>

#include <future>

#include "polling.h"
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
  executor.spawn(run_scheduler_loop(h.scheduler), "scheduler_loop");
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
  executor.spawn(run_scheduler_loop(h.scheduler), "scheduler_loop");
  EXPECT_TRUE(wait_for([&] { return h.scheduler->get_state().remaining_seconds == 1499; }, 2000ms));
  source->unblock.set_value();
  executor.stop();
}

}  // namespace
}  // namespace tovrane
