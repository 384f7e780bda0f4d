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
//   on screen. Whether it is slow or hung is not for a clock to say: on a loaded machine a healthy
//   host has been seen to take 7 s to become ready and several seconds to answer. So the schedule
//   only says when to look (the supervisor then looks at the process itself):
//   - `overdue`: a question unanswered for `answer_wait`, or not ready `ready_wait_on_screen`
//     after its start. Long enough for a host that is merely busy; a host found stopped then is
//     ended at once.
//   - `late`: past the wait this host has shown it needs: `slow_factor` times its slowest recent
//     answer (or start), never less than the overdue wait nor more than `most_wait`. Its windows
//     are not taken to be on screen from here on, and it is ended unless it is making progress.
//   - `give_up`: unanswered for `give_up_after`: ended however busy it is (one spinning forever).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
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
    // How long a host that was started may take to say it is ready before the supervisor looks
    // whether it is still getting there.
    Duration ready_wait{30'000};
    // While a window should be on screen: how often a ready host is asked whether it answers,
    // and how long before an unanswered question is looked into. A host busy making a page (the
    // web engine's start) has been seen to keep its loop for well over a second.
    Duration ping_every{1'000};
    Duration answer_wait{4'000};
    // While a window should be on screen, how long a host may take to become ready before it is
    // looked into: it starts in under a second on an idle machine, in 7 s on a loaded one.
    Duration ready_wait_on_screen{10'000};
    // The waits a host is given grow with what it has shown it needs: this many times its
    // slowest recent answer or start, up to `most_wait`.
    int slow_factor = 3;
    Duration most_wait{30'000};
    // Unanswered (or not ready while watched) this long, a host is ended however busy it is.
    Duration give_up_after{60'000};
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
  // The running host has said it is ready.
  bool ready() const { return running_ && ready_; }

  // The running host said it is ready: from here on it is expected to answer.
  void ready(TimePoint now) {
    if (running_ && !ready_ && started_at_) remember(starts_, now - *started_at_, kRecentStarts);
    ready_ = true;
    asked_at_.reset();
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
  // The host answered every question asked so far; how long it took counts for the next waits.
  void answered(TimePoint now) {
    if (asked_at_) remember(answers_, now - *asked_at_, kRecentAnswers);
    asked_at_.reset();
  }

  // The waits the running host is given now: what it has shown it needs, within their bounds.
  Duration answer_wait() const { return scaled(options_.answer_wait, answers_); }
  Duration ready_wait_on_screen() const { return scaled(options_.ready_wait_on_screen, starts_); }

  // Whether the running host, with a window that should be on screen, has left a question
  // unanswered (or not become ready) long enough to be looked into.
  bool overdue(TimePoint now) const { return waiting(now) >= least_wait(); }
  // Whether it is past the wait it has shown it needs: what it shows is not taken to be on
  // screen, and it is kept only while it makes progress.
  bool late(TimePoint now) const { return waiting(now) >= current_wait(); }
  // Whether it has been waited for so long that it is ended whatever it does.
  bool give_up(TimePoint now) const { return waiting(now) >= options_.give_up_after; }
  // How long the host has left a question unanswered, or, before it is ready, since it started.
  Duration unanswered_for(TimePoint now) const {
    const auto since = ready_ ? asked_at_ : started_at_;
    if (!running_ || !since) return Duration::zero();
    return std::chrono::duration_cast<Duration>(now - *since);
  }
  // The wait that makes the running host late now.
  Duration current_wait() const { return ready_ ? answer_wait() : ready_wait_on_screen(); }

  // When the shell should look again (a question to ask, or one of the waits above to end), if
  // ever.
  std::optional<TimePoint> next_check(TimePoint now) const {
    if (!running_ || !watched_) return std::nullopt;
    std::optional<TimePoint> next;
    const auto at = [&next](TimePoint t) { next = next ? std::min(*next, t) : t; };
    if (ready_) at(std::max(last_ping_ ? *last_ping_ + options_.ping_every : now, now));
    if (const auto since = ready_ ? asked_at_ : started_at_) {
      // The waits that have not ended yet; one that ended has been acted on.
      for (const Duration wait : {least_wait(), current_wait(), options_.give_up_after}) {
        if (*since + wait > now) at(*since + wait);
      }
    }
    return next;
  }

  // The host ended at `now`; `asked` when it had been asked to end. `at_least` holds the next
  // start back that long in any case. Returns how long to wait before a host may be started
  // again.
  Duration ended(TimePoint now, bool asked, Duration at_least = Duration::zero()) {
    running_ = false;
    ready_ = false;
    asked_at_.reset();
    last_ping_.reset();
    if (asked) {
      next_start_ = now + at_least;
      return at_least;
    }
    if (started_at_ && now - *started_at_ >= options_.stable_after) failures_ = 0;
    ++failures_;
    Duration wait = Duration::zero();
    if (failures_ > 1) {
      wait = options_.first_retry_wait;
      for (int i = 2; i < failures_ && wait < options_.max_retry_wait; ++i) wait *= 2;
      wait = std::min(wait, options_.max_retry_wait);
    }
    wait = std::max(wait, at_least);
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
  // Answers are asked for every second, so these are the last half minute or more of them;
  // starts are rarer, and the machine's load then may be long over.
  static constexpr std::size_t kRecentAnswers = 32;
  static constexpr std::size_t kRecentStarts = 4;

  static void remember(std::deque<Duration>& recent, Clock::duration took, std::size_t keep) {
    recent.push_back(std::chrono::duration_cast<Duration>(took));
    while (recent.size() > keep) recent.pop_front();
  }
  Duration scaled(Duration least, const std::deque<Duration>& recent) const {
    const Duration slowest = recent.empty() ? Duration::zero() : *std::max_element(recent.begin(), recent.end());
    const Duration most = std::max(least, std::min(options_.most_wait, options_.give_up_after));
    return std::clamp(slowest * options_.slow_factor, least, most);
  }
  Duration least_wait() const { return ready_ ? options_.answer_wait : options_.ready_wait_on_screen; }
  // How long the host has been waited for while watched: none when nothing is awaited.
  Duration waiting(TimePoint now) const {
    if (!running_ || !watched_) return Duration::min();
    if (ready_ && !asked_at_) return Duration::min();
    return unanswered_for(now);
  }

  Options options_;
  bool running_ = false;
  bool ready_ = false;
  bool watched_ = false;
  int failures_ = 0;
  std::optional<TimePoint> asked_at_;   // the oldest question not answered yet
  std::optional<TimePoint> last_ping_;
  std::optional<TimePoint> started_at_;
  std::optional<TimePoint> next_start_;
  // How long recent answers and starts took, oldest first.
  std::deque<Duration> answers_;
  std::deque<Duration> starts_;
};

}  // namespace tovrane::shell
