#pragma once
// Periodic ticks for the background loops. The first tick is immediate. A tick that comes late
// (the loop was busy, the machine slept) moves the whole schedule so the next tick is one period
// after the late one; missed ticks are never made up in a burst.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>

#include "runtime/time_scale.h"

namespace tovrane::runtime {

// The pure schedule, driven by the caller's notion of "now" so it can be tested with virtual time.
class IntervalSchedule {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  // A tick counts as late when it is delivered more than this after its deadline; smaller
  // delays are timer jitter and keep the schedule anchored, so it does not drift.
  static constexpr duration kDefaultLateTolerance = std::chrono::milliseconds(5);

  // Throws std::invalid_argument when period is not positive.
  IntervalSchedule(time_point start, duration period,
                   duration late_tolerance = kDefaultLateTolerance);

  // When the next tick is due (the start time until the first tick is taken).
  time_point deadline() const { return deadline_; }
  duration period() const { return period_; }

  // Whether a tick is due at `now`.
  bool due(time_point now) const { return now >= deadline_; }

  // Records that the due tick was delivered at `now` (now >= deadline()) and returns the new
  // deadline: one period after the old deadline when on time, one period after `now` when late.
  time_point next_deadline_after_tick(time_point now);

  // Restarts the schedule: the next tick is due one period after `now`.
  void reset(time_point now) { deadline_ = now + period_; }

 private:
  time_point deadline_;
  duration period_;
  duration tolerance_;
};

// The schedule on a real steady timer.
class Interval {
 public:
  using time_point = IntervalSchedule::time_point;
  using duration = IntervalSchedule::duration;

  // `period` is schedule time: the timer waits period / scale of real time between ticks.
  Interval(asio::any_io_executor executor, duration period, TimeScale scale = {});

  // Waits for the next tick and returns the time it was delivered. The first call returns at
  // once. Only one task may wait on an Interval at a time.
  asio::awaitable<time_point> tick();

  // The next tick is due one period from now.
  void reset();
  const IntervalSchedule& schedule() const { return schedule_; }

 private:
  asio::steady_timer timer_;
  IntervalSchedule schedule_;
};

}  // namespace tovrane::runtime
