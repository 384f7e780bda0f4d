#pragma once
// When the page host runs: the decisions of its life as a pure function of what happened and
// when, so tests drive them on a virtual clock. The shell keeps one and asks it.
//
// - A host is wanted while a web window should be on screen, while scripts given to a hidden
//   window are recent, or always when pages are made at once for a debugger.
// - A host that is not wanted is kept for a while (`linger`) before it is asked to end: a window
//   hidden and shown again soon does not pay for a new process.
// - A host that ends without being asked to is started again when one is wanted: at once after
//   the first such end, then after waits that double up to `max_retry_wait`, so a host that cannot
//   live is not started in a loop. A host that lived `stable_after` before it failed starts the
//   count again.
#include <algorithm>
#include <chrono>
#include <optional>

namespace tovrane::shell {

class PageHostSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = std::chrono::milliseconds;

  struct Options {
    // Measured: a host started again costs about a second of CPU and 0.4 s before a page shows;
    // a window hidden and shown again within this time keeps the running one.
    Duration linger{15'000};
    Duration first_retry_wait{1'000};
    Duration max_retry_wait{60'000};
    Duration stable_after{60'000};
    // How long a host that was started may take to say it is ready before it counts as failed.
    Duration ready_wait{30'000};
  };

  PageHostSchedule() = default;
  explicit PageHostSchedule(Options options) : options_(options) {}
  const Options& options() const { return options_; }

  // A host was started at `now`.
  void started(TimePoint now) {
    started_at_ = now;
    running_ = true;
  }
  bool running() const { return running_; }

  // The host ended at `now`; `asked` when it had been asked to end. Returns how long to wait
  // before a host may be started again.
  Duration ended(TimePoint now, bool asked) {
    running_ = false;
    if (asked) {
      next_start_ = now;
      return Duration::zero();
    }
    if (started_at_ && now - *started_at_ >= options_.stable_after) failures_ = 0;
    ++failures_;
    Duration wait = Duration::zero();
    if (failures_ > 1) {
      wait = options_.first_retry_wait;
      for (int i = 2; i < failures_ && wait < options_.max_retry_wait; ++i) wait *= 2;
      wait = std::min(wait, options_.max_retry_wait);
    }
    next_start_ = now + wait;
    return wait;
  }

  // Failures in a row (asked ends do not count, and do not reset the count).
  int failures_in_a_row() const { return failures_; }

  // Whether a host may be started at `now`, and if not, from when.
  bool may_start(TimePoint now) const { return !next_start_ || now >= *next_start_; }
  std::optional<TimePoint> next_start() const { return next_start_; }

  // Whether an idle host, not wanted since `unwanted_since`, should be asked to end at `now`.
  bool should_stop(TimePoint now, TimePoint unwanted_since) const {
    return running_ && now - unwanted_since >= options_.linger;
  }

 private:
  Options options_;
  bool running_ = false;
  int failures_ = 0;
  std::optional<TimePoint> started_at_;
  std::optional<TimePoint> next_start_;
};

}  // namespace tovrane::shell
