/*
 * Drives a coroutine timer from one stored deadline: tick() sleeps until it, then moves it on
 * before returning, so the caller's own work counts towards the next period.
 */
#include "runtime/interval.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <stdexcept>

namespace tovrane::runtime {

IntervalSchedule::IntervalSchedule(time_point start, duration period, duration late_tolerance)
    : deadline_(start), period_(period), tolerance_(late_tolerance) {
  if (period <= duration::zero()) throw std::invalid_argument("interval period must be positive");
  if (tolerance_ < duration::zero()) tolerance_ = duration::zero();
}

IntervalSchedule::time_point IntervalSchedule::next_deadline_after_tick(time_point now) {
  // With a 1 s period and 5 ms tolerance, a 10 s deadline ticked at 10.003 s moves to 11 s, but
  // ticked at 10.2 s it moves to 11.2 s.
  if (now > deadline_ + tolerance_) {
    // Late: whatever was missed is dropped and the schedule restarts from this tick.
    deadline_ = now + period_;
  } else {
    deadline_ += period_;
  }
  return deadline_;
}

Interval::Interval(asio::any_io_executor executor, duration period, TimeScale scale)
    : timer_(std::move(executor)), schedule_(std::chrono::steady_clock::now(), scale.real(period)) {}

asio::awaitable<Interval::time_point> Interval::tick() {
  time_point now = std::chrono::steady_clock::now();
  // The first deadline is the construction time, so the first call normally skips the wait.
  // Rereading the clock after each wait ensures the tick is really due.
  while (!schedule_.due(now)) {
    timer_.expires_at(schedule_.deadline());
    co_await timer_.async_wait(asio::use_awaitable);
    now = std::chrono::steady_clock::now();
  }
  schedule_.next_deadline_after_tick(now);
  co_return now;
}

void Interval::reset() { schedule_.reset(std::chrono::steady_clock::now()); }

}  // namespace tovrane::runtime
