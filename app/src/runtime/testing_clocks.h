#pragma once
// Hand-driven clocks for tests. Header-only so any test program can use them without linking
// anything beyond the runtime group. All of them are safe to read from several threads while a
// test moves them.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "runtime/clock.h"

namespace tovrane::runtime::testing {

// A wall clock that only moves when told to. Starts at 2025-01-06T09:00:00Z (a Monday) unless
// given another instant.
class FakeWallClock final : public WallClock {
 public:
  static constexpr UnixNanos kDefaultStart = 1736154000LL * kNanosPerSecond;

  explicit FakeWallClock(UnixNanos start = kDefaultStart) : now_(start) {}
  UnixNanos now() const override { return now_.load(std::memory_order_acquire); }

  void set(UnixNanos instant) { now_.store(instant, std::memory_order_release); }
  void set_seconds(std::int64_t unix_secs) { set(from_unix_seconds(unix_secs)); }
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> d) {
    now_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                   std::memory_order_acq_rel);
  }

 private:
  std::atomic<UnixNanos> now_;
};

// A monotonic clock that only moves when told to. Starts at an arbitrary non-zero point so code
// that mistakes "zero" for "never" shows up in tests.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  static constexpr std::chrono::nanoseconds kDefaultStart = std::chrono::hours(1000);

  explicit FakeMonotonicClock(time_point start = time_point(kDefaultStart))
      : ticks_(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()) {}

  time_point now() const override {
    return time_point(std::chrono::duration_cast<duration>(
        std::chrono::nanoseconds(ticks_.load(std::memory_order_acquire))));
  }
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> d) {
    ticks_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                     std::memory_order_acq_rel);
  }
  void set(time_point t) {
    ticks_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(),
                 std::memory_order_release);
  }

 private:
  std::atomic<std::int64_t> ticks_;
};

// A calendar whose offset is fixed until changed, optionally with scripted offset changes at
// given instants (to exercise daylight-saving transitions without relying on installed zones).
class FakeLocalCalendar final : public LocalCalendar {
 public:
  explicit FakeLocalCalendar(int base_offset_seconds = 0) : base_(base_offset_seconds) {}

  // From `instant` on (until the next scripted change), the offset is `offset_seconds`.
  void add_transition(UnixNanos instant, int offset_seconds) {
    std::lock_guard lock(mu_);
    transitions_[instant] = offset_seconds;
  }
  void set_base_offset(int offset_seconds) {
    std::lock_guard lock(mu_);
    base_ = offset_seconds;
  }

  int utc_offset_seconds(UnixNanos instant) const override {
    std::lock_guard lock(mu_);
    auto it = transitions_.upper_bound(instant);
    if (it == transitions_.begin()) return base_;
    return std::prev(it)->second;
  }

 private:
  mutable std::mutex mu_;
  int base_;
  std::map<UnixNanos, int> transitions_;
};

}  // namespace tovrane::runtime::testing
