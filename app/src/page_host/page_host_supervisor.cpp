#include "page_host/page_host_supervisor.h"

#include "logging/logging.h"

#include <algorithm>

namespace tovrane::shell {

namespace {
constexpr std::string_view kTarget = "tovrane_lib::shell";

long long ms(PageHostSupervisor::Duration d) { return d.count(); }
template <class D>
long long ms_between(PageHostSupervisor::TimePoint from, PageHostSupervisor::TimePoint to) {
  return std::chrono::duration_cast<D>(to - from).count();
}
}  // namespace

PageHostSupervisor::PageHostSupervisor(Options options, Actions actions, std::function<TimePoint()> now)
    : options_(options), actions_(std::move(actions)), now_(std::move(now)), schedule_(options.schedule) {}

PageHostSupervisor::~PageHostSupervisor() = default;

void PageHostSupervisor::set_schedule(PageHostSchedule::Options options) {
  options_.schedule = options;
  schedule_ = PageHostSchedule(options);
}

bool PageHostSupervisor::answering() const {
  return running() && schedule_.ready() && !schedule_.late(now_());
}

// --- what the shell tells it ---------------------------------------------------------------------

void PageHostSupervisor::windows(bool wanted, bool watched) {
  wanted_ = wanted;
  watched_ = watched;
  review(now_());
}

void PageHostSupervisor::touch() {
  const auto now = now_();
  last_wanted_ = now;
  review(now);
}

void PageHostSupervisor::ready(double module_load_ms) {
  if (!running()) return;
  const auto now = now_();
  if (host_->phase == Phase::Starting) enter(Phase::Ready, now);
  schedule_.ready(now);
  forget_looks();
  arm(now);
  log::info(kTarget, "Page host ready",
            {{"pid", host_->process.pid},
             {"start_ms", ms_between<std::chrono::milliseconds>(host_->started, now)},
             {"module_load_ms", module_load_ms}});
}

void PageHostSupervisor::answered() {
  if (!running()) return;
  schedule_.answered(now_());
  forget_looks();
}

void PageHostSupervisor::showed_pages() {
  if (running()) schedule_.showed_pages();
}

void PageHostSupervisor::channel_closed(const std::string& why) {
  if (!running()) return;
  close(now_(), why, /*kill=*/false);
}

void PageHostSupervisor::end_host(const std::string& why) {
  if (!running()) return;
  close(now_(), why, /*kill=*/true);
}

void PageHostSupervisor::kill_host() {
  if (running() && host_->process.kill) host_->process.kill();
}

void PageHostSupervisor::exited(std::uint64_t host, std::optional<PageHostExit> how) {
  // A process given up on ends later, or never: nothing waits for it any more.
  if (!host_ || host_->serial != host || running()) return;
  finish(now_(), how);
}

void PageHostSupervisor::wake() {
  const auto now = now_();
  if (host_ && host_->phase == Phase::Closed) {
    if (now - host_->since >= options_.exit_wait) {
      // The host ends right after its channel does; one that kept running without it is ended.
      if (host_->process.kill) host_->process.kill();
      enter(Phase::KilledAfterClose, now);
    }
  } else if (host_ && host_->phase == Phase::KilledAfterClose) {
    if (now - host_->since >= options_.killed_exit_wait && !still_ending(now)) {
      finish(now, std::nullopt);
      return;
    }
  } else if (host_) {
    if (host_->phase == Phase::AskedToEnd && now - host_->since >= options_.quit_wait) {
      enter(Phase::Killed, now);
      if (host_->process.kill) host_->process.kill();
    }
    const Lateness l = lateness(now);
    if (!l.overdue) {
      forget_looks();
    } else if (host_->phase != Phase::Killed) {
      if (const std::string why = judge(now, l); !why.empty()) {
        if (l.watched) {
          end_hung(now, l, why);
          return;
        }
        log::warn(kTarget, "The page host did not become ready; ending it",
                  {{"pid", host_->process.pid}, {"waited_ms", l.waited.count()}, {"reason", why}});
        enter(Phase::Killed, now);
        if (host_->process.kill) host_->process.kill();
      }
    }
    if (schedule_.ping_due(now)) {
      schedule_.pinged(now);
      actions_.ping(++host_->pings);
    }
    if (host_->phase <= Phase::Ready && !wanted_ && last_wanted_ && schedule_.should_stop(now, *last_wanted_)) {
      ask_to_end(now);
    }
  }
  review(now);
}

void PageHostSupervisor::end_for_exit() {
  ending_ = true;
  if (!host_) return;
  if (host_->process.kill) host_->process.kill();
  if (running() && host_->process.pid > 0) actions_.reap(host_->serial, host_->process.pid);
  host_.reset();
  actions_.wake_at(std::nullopt);
}

// --- its decisions -------------------------------------------------------------------------------

void PageHostSupervisor::review(TimePoint now) {
  if (ending_) return;
  schedule_.set_watched(watched_);
  // Wanted until now: the linger counts from this moment, not from when it became wanted.
  if (wanted_ || was_wanted_) last_wanted_ = now;
  was_wanted_ = wanted_;
  if (!host_) {
    // Wanted now, or work given a moment ago (a script for a hidden page) that a failed host lost.
    const bool recent = last_wanted_ && now - *last_wanted_ < options_.schedule.linger;
    if ((wanted_ || recent) && schedule_.may_start(now)) start(now);
  }
  arm(now);
}

void PageHostSupervisor::start(TimePoint now) {
  auto launched = actions_.launch ? actions_.launch() : runtime::Result<StartedPageHost>(runtime::failure(std::string("no way to start one")));
  if (!launched) {
    schedule_.started(now);
    const auto wait = schedule_.ended(now, false);
    log::error(kTarget, "Failed to start the page host",
               {{"error", launched.error()}, {"failures_in_a_row", schedule_.failures_in_a_row()}, {"retry_in_ms", ms(wait)}});
    return;
  }
  Host host;
  host.serial = next_serial_++;
  host.process = std::move(launched.value());
  host.started = now;
  host.since = now;
  host_ = std::move(host);
  schedule_.started(now);
}

void PageHostSupervisor::ask_to_end(TimePoint now) {
  log::info(kTarget, "Page host ending: no web window has been visible for a while",
            {{"pid", host_->process.pid}, {"idle_ms", ms_between<std::chrono::milliseconds>(*last_wanted_, now)}});
  host_->asked_to_end = true;
  enter(Phase::AskedToEnd, now);
  actions_.quit();
}

PageHostSupervisor::Lateness PageHostSupervisor::lateness(TimePoint now) const {
  Lateness l;
  if (!running()) return l;
  if (schedule_.overdue(now)) {
    l.overdue = true;
    l.watched = true;
    l.late = schedule_.late(now);
    l.give_up = schedule_.give_up(now);
    l.waited = schedule_.unanswered_for(now);
    l.wait = schedule_.current_wait();
    return l;
  }
  // With no window on screen, a host that is not ready is looked into only after the long wait;
  // it holds up work given to hidden pages, nothing the user sees.
  const auto since = std::chrono::duration_cast<Duration>(now - host_->started);
  if (!schedule_.ready() && since >= options_.schedule.ready_wait) {
    l.overdue = l.late = true;
    l.give_up = since >= options_.schedule.give_up_after;
    l.waited = since;
    l.wait = options_.schedule.ready_wait;
  }
  return l;
}

std::string PageHostSupervisor::judge(TimePoint now, const Lateness& l) {
  Host& host = *host_;
  // Nothing to look at inside this process: a late host has hung.
  if (host.process.pid <= 0 || !actions_.progress) return l.late ? "no answer" : std::string();
  if (l.give_up) return "no answer for too long, however busy";
  if (host.looked_at && now - *host.looked_at < options_.look_every) return {};
  const auto look = actions_.progress(host.process.pid);
  const auto previous = std::exchange(host.last_look, look);
  host.looked_at = now;
  if (!look) return l.late ? "its process cannot be read" : std::string();
  // Whatever it would do, it does nothing until someone lets it go on.
  if (look->stopped) return "stopped";
  if (!l.late) return {};
  const bool used_cpu = previous && look->cpu > previous->cpu;
  if (!look->busy && !used_cpu) {
    // Idle at the first look may be a moment's wait: it is looked at again before it is judged.
    return previous ? "idle: no thread ran since the last look" : std::string();
  }
  if (!host.said_late) {
    host.said_late = true;
    const std::string why = look->busy ? "its threads run or wait for a core"
                                       : "it used " + std::to_string((look->cpu - previous->cpu).count()) +
                                             " ms of CPU since the last look";
    log::info(kTarget, "The page host is late but still working; keeping it",
              {{"pid", host.process.pid},
               {"ready", schedule_.ready()},
               {"unanswered_ms", l.waited.count()},
               {"wait_ms", l.wait.count()},
               {"late_ms", (l.waited - l.wait).count()},
               {"why", why}});
  }
  return {};
}

void PageHostSupervisor::forget_looks() {
  if (!host_) return;
  host_->last_look.reset();
  host_->looked_at.reset();
  host_->said_late = false;
}

void PageHostSupervisor::end_hung(TimePoint now, const Lateness& l, const std::string& why) {
  // Its windows stay on the screen as it left them (a countdown that no longer moves, buttons
  // that do nothing) until the process is gone: it is ended at once, not asked.
  log::error(kTarget, "The page host stopped answering; ending it",
             {{"pid", host_->process.pid},
              {"ready", schedule_.ready()},
              {"unanswered_ms", l.waited.count()},
              {"wait_ms", l.wait.count()},
              {"reason", why},
              {"visible", actions_.visible_windows ? actions_.visible_windows() : std::vector<std::string>{}}});
  close(now, "stopped answering", /*kill=*/true);
}

void PageHostSupervisor::close(TimePoint now, const std::string& why, bool kill) {
  // Marked first: whatever the shell does as the windows leave (a window shown, a script given)
  // finds a host still there, and starts none beside it.
  enter(Phase::Closed, now);
  host_->why = why;
  // Whatever stands in for its windows is on screen before they go, so nothing shows through.
  actions_.gone();
  if (kill && host_->process.kill) host_->process.kill();
  if (host_->process.pid > 0) {
    actions_.reap(host_->serial, host_->process.pid);
    arm(now);
    return;
  }
  finish(now, std::nullopt);
}

void PageHostSupervisor::finish(TimePoint now, const std::optional<PageHostExit>& how) {
  const Host host = std::move(*host_);
  host_.reset();
  const bool asked = host.asked_to_end;
  // A termination signal is never ours (a host is asked to end, or killed): most likely it went
  // to the whole program, whose own end comes a moment later and must find no new host.
  const bool signalled =
      how && how->signal && (*how->signal == "SIGTERM" || *how->signal == "SIGINT" || *how->signal == "SIGHUP");
  const auto wait =
      schedule_.ended(now, asked, signalled ? options_.signalled_restart_wait : Duration::zero());
  log::Fields fields{{"pid", host.process.pid}, {"channel", host.why}};
  if (how) {
    fields.emplace_back("exit_code", how->exit_code ? nlohmann::ordered_json(*how->exit_code) : nlohmann::ordered_json());
    fields.emplace_back("signal", how->signal ? nlohmann::ordered_json(*how->signal) : nlohmann::ordered_json());
  }
  fields.emplace_back("lived_ms", ms_between<std::chrono::milliseconds>(host.started, now));
  if (asked) {
    log::info(kTarget, "Page host ended", std::move(fields));
  } else {
    fields.emplace_back("failures_in_a_row", schedule_.failures_in_a_row());
    fields.emplace_back("restart_in_ms", ms(wait));
    // Whatever the windows were doing starts again, as far as the pages can: every window that
    // should be on screen is made again, with the scripts it was given since it was shown.
    log::warn(kTarget, "Page host ended unexpectedly", std::move(fields));
  }
  review(now);
}

bool PageHostSupervisor::still_ending(TimePoint now) const {
  if (now - host_->since >= options_.exiting_limit || host_->process.pid <= 0 || !actions_.ending) return false;
  return actions_.ending(host_->process.pid);
}

void PageHostSupervisor::enter(Phase phase, TimePoint now) {
  host_->phase = phase;
  host_->since = now;
}

void PageHostSupervisor::arm(TimePoint now) {
  if (!actions_.wake_at) return;
  std::optional<TimePoint> next;
  const auto at = [&next](TimePoint t) { next = next ? std::min(*next, t) : t; };
  if (host_ && host_->phase == Phase::Closed) {
    at(host_->since + options_.exit_wait);
  } else if (host_ && host_->phase == Phase::KilledAfterClose) {
    const TimePoint given_up = host_->since + options_.killed_exit_wait;
    at(now < given_up ? given_up : now + options_.exiting_look);
  } else if (host_) {
    const bool killed = host_->phase == Phase::Killed;
    if (!schedule_.ready() && !killed) {
      for (const Duration wait : {options_.schedule.ready_wait, options_.schedule.give_up_after}) {
        if (host_->started + wait > now) at(host_->started + wait);
      }
    }
    if (host_->looked_at && !killed) at(*host_->looked_at + options_.look_every);
    if (host_->phase == Phase::AskedToEnd) at(host_->since + options_.quit_wait);
    if (auto check = schedule_.next_check(now)) at(*check);
    if (host_->phase <= Phase::Ready && !wanted_ && last_wanted_) at(*last_wanted_ + options_.schedule.linger);
  } else if (!ending_ && last_wanted_ && (wanted_ || now - *last_wanted_ < options_.schedule.linger)) {
    // A start waits for the pause after failures to end (none after a first failed start: the
    // next turn tries again).
    if (auto from = schedule_.next_start()) at(std::max(*from, now));
  }
  actions_.wake_at(next);
}

}  // namespace tovrane::shell
