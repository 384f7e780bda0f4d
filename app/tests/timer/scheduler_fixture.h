/*
 * Builds a BreakScheduler on a fake wall clock and calendar that tests move by hand, and catches
 * what it gives out. Analytics events land in a mutex-guarded recorder, and timer states wait in
 * the broadcast receiver until drain() reads them. The scheduler also gets a callback for the
 * moment after it releases its state lock, where a test can slip in one action. Both callbacks
 * point into the harness, so calls into the scheduler must end before the harness goes.
 */
#pragma once
// A scheduler on hand-driven clocks, with its broadcast receiver and an analytics recorder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "timer/break_scheduler.h"
#include "runtime/testing_clocks.h"

namespace tovrane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json properties;
};

class AnalyticsRecorder {
 public:
  // The sink captures this recorder by pointer, so the recorder must not move or die while the
  // sink is held.
  AnalyticsSink sink() {
    return [this](std::string_view name, nlohmann::json props) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), std::move(props)});
    };
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    // A copy made under the lock, so names() and named() walk it while other threads go on
    // recording.
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<RecordedEvent> named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

inline SchedulerConfig test_config() {
  SchedulerConfig c;
  c.work_minutes = 25;
  c.short_break_minutes = 5;
  c.long_break_minutes = 15;
  c.breaks_until_long = 4;
  c.posture_enabled = false;
  c.posture_minutes = 10;
  c.posture_flash_ms = 600;
  c.pre_break_warning_seconds = 30;
  c.pre_break_notification_enabled = true;
  return c;
}

class SchedulerHarness {
 public:
  explicit SchedulerHarness(SchedulerConfig config = test_config(),
                            settings::WorkingHoursConfig hours = {}, runtime::TimeScale scale = {})
      : clock(std::make_shared<runtime::testing::FakeWallClock>()),
        calendar(std::make_shared<runtime::testing::FakeLocalCalendar>(0)) {
    SchedulerEnvironment env;
    env.wall_clock = clock;
    env.calendar = calendar;
    env.time_scale = scale;
    env.analytics = analytics.sink();
    // The action is taken out under unlock_mu_ but run after that mutex is free. It may therefore
    // call the scheduler or at_next_unlock itself: a nested release finds an empty slot, so the
    // action neither deadlocks here nor runs twice.
    env.after_state_unlock = [this] {
      std::function<void()> action;
      {
        std::lock_guard lock(unlock_mu_);
        action = std::exchange(unlock_action_, nullptr);
      }
      if (action) action();
    };
    auto created = BreakScheduler::create(config, std::move(hours), env);
    scheduler = std::move(created.scheduler);
    receiver = std::move(created.receiver);
  }

  // Runs `action` once, on the thread of the next scheduler call that releases the state lock,
  // right after the release: the moment another thread's call could slip in.
  void at_next_unlock(std::function<void()> action) {
    std::lock_guard lock(unlock_mu_);
    // There is one slot: a second call before the release replaces the waiting action.
    unlock_action_ = std::move(action);
  }

  // Every message queued since the last call.
  std::vector<TimerState> drain() {
    std::vector<TimerState> out;
    for (;;) {
      auto r = receiver.try_recv();
      if (r.has_value()) {
        out.push_back(r.value());
      } else if (r.is_lagged()) {
        // A lag report does not end the drain. Its count is added up and reading goes on until the
        // channel is empty or closed.
        lagged += r.lagged_count();
      } else {
        break;
      }
    }
    return out;
  }

  std::shared_ptr<runtime::testing::FakeWallClock> clock;
  std::shared_ptr<runtime::testing::FakeLocalCalendar> calendar;
  AnalyticsRecorder analytics;
  std::shared_ptr<BreakScheduler> scheduler;
  TimerReceiver receiver;
  std::uint64_t lagged = 0;

 private:
  std::mutex unlock_mu_;
  std::function<void()> unlock_action_;
};

}  // namespace tovrane::testing
