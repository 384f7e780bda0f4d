#pragma once
// When the page host runs: the decisions of its life as a pure function of what happened and
// when, so tests drive them on a virtual clock. The page host's supervisor keeps one and asks it.
//
// - A host is wanted while a web window should be on screen, while scripts given to a hidden
//   window are recent, or always when pages are made at once for a debugger.
// - A host that is not wanted is kept for a while (`linger`) before it is asked to end: a window
//   hidden and shown again soon does not pay for a new process.
// - A host that ends without being asked to is started again when one is wanted: at once after
//   the first such end, then after waits that double up to `max_retry_wait`, so a host that cannot
//   live is not started in a loop. A host that lived `stable_after` before it failed, or that
//   showed a page in a window on screen, starts the count again: it could live, and whatever
//   killed it is no reason to keep the user's windows away.
// - A ready host is asked whether it still answers (`ping_every`) while a window of it should be
//   on screen; one that leaves a question unanswered for `answer_wait`, or that is not ready
//   `ready_wait_on_screen` after its start, has hung: its windows are frozen on the screen (or
//   never come), and the shell ends it and starts another.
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
    // While a window should be on screen: how often a ready host is asked whether it answers,
    // and how long it may take to. A host busy making a page (the web engine's start) has been
    // seen to keep its loop for well over a second on a loaded machine.
    Duration ping_every{1'000};
    Duration answer_wait{4'000};
    // While a window should be on screen, how long a host may take to become ready: it starts
    // in well under a second, also on a loaded machine.
    Duration ready_wait_on_screen{10'000};
  };

  PageHostSchedule() = default;
  explicit PageHostSchedule(Options options) : options_(options) {}
  const Options& options() const { return options_; }

  // A host was started at `now`.
  void started(TimePoint now) {
    started_at_ = now;
    running_ = true;
    ready_ = false;
    asked_at_.reset();
    last_ping_.reset();
  }
  bool running() const { return running_; }

  // The running host said it is ready: from here on it is expected to answer.
  void ready(TimePoint now) {
    ready_ = true;
    answered(now);
  }
  // The running host showed a page in a window on screen: it can live, so its next failure is
  // a first one again.
  void showed_pages() {
    if (running_) failures_ = 0;
  }

  // Whether a window of the host should be on screen now; only then is it asked whether it
  // answers (a host with nothing on screen freezes nothing the user sees).
  void set_watched(bool watched) {
    if (watched && !watched_) {
      // Questions asked before the watch do not count against it.
      asked_at_.reset();
      last_ping_.reset();
    }
    watched_ = watched;
  }
  bool watched() const { return watched_; }

  // Whether to ask the host now; `pinged` says it was asked.
  bool ping_due(TimePoint now) const {
    if (!running_ || !ready_ || !watched_) return false;
    return !last_ping_ || now - *last_ping_ >= options_.ping_every;
  }
  void pinged(TimePoint now) {
    last_ping_ = now;
    // The oldest unanswered question is the one the wait counts from.
    if (!asked_at_) asked_at_ = now;
  }
  // The host answered every question asked so far.
  void answered(TimePoint) { asked_at_.reset(); }

  // Whether the running host, with a window that should be on screen, has left a question
  // unanswered for longer than it may, or has not become ready in time.
  bool hung(TimePoint now) const {
    if (!running_ || !watched_) return false;
    if (!ready_) return started_at_ && now - *started_at_ >= options_.ready_wait_on_screen;
    return asked_at_ && now - *asked_at_ >= options_.answer_wait;
  }
  // How long the host has left a question unanswered, or, before it is ready, since it started.
  Duration unanswered_for(TimePoint now) const {
    const auto since = ready_ ? asked_at_ : started_at_;
    if (!running_ || !since) return Duration::zero();
    return std::chrono::duration_cast<Duration>(now - *since);
  }
  // When the shell should look again (a question to ask or a wait to end), if ever.
  std::optional<TimePoint> next_check(TimePoint now) const {
    if (!running_ || !watched_) return std::nullopt;
    if (!ready_) return std::max(started_at_.value_or(now) + options_.ready_wait_on_screen, now);
    TimePoint next = last_ping_ ? *last_ping_ + options_.ping_every : now;
    if (asked_at_) next = std::min(next, *asked_at_ + options_.answer_wait);
    return std::max(next, now);
  }

  // The host ended at `now`; `asked` when it had been asked to end. Returns how long to wait
  // before a host may be started again.
  Duration ended(TimePoint now, bool asked) {
    running_ = false;
    ready_ = false;
    asked_at_.reset();
    last_ping_.reset();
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
  bool ready_ = false;
  bool watched_ = false;
  int failures_ = 0;
  std::optional<TimePoint> asked_at_;   // the oldest question not answered yet
  std::optional<TimePoint> last_ping_;
  std::optional<TimePoint> started_at_;
  std::optional<TimePoint> next_start_;
};

}  // namespace tovrane::shell
