#pragma once
// Idle time from a compositor that only says when the user went idle and when they came back.
// It is asked to say "idle" after `notify_after` without input, so when it does the user has been
// away that long already: the idle time counts from the event minus `notify_after`.
#include <chrono>
#include <optional>

namespace tovrane::platform {

class IdleNotifications {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IdleNotifications(std::chrono::milliseconds notify_after) : notify_after_(notify_after) {}

  void idled(Clock::time_point at) {
    // A repeated "idle" without a "resumed" between says nothing new.
    if (!idle_since_) idle_since_ = at - notify_after_;
  }
  void resumed() { idle_since_.reset(); }

  std::chrono::nanoseconds idle_at(Clock::time_point now) const {
    if (!idle_since_ || now <= *idle_since_) return std::chrono::nanoseconds(0);
    return now - *idle_since_;
  }

 private:
  std::chrono::milliseconds notify_after_;
  std::optional<Clock::time_point> idle_since_;
};

}  // namespace tovrane::platform
