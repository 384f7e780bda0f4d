#pragma once
// The page host's whole life in the main process: when it starts, whether it answers, when it
// is asked to end or ended, and when its process has gone so that another may start. It decides
// on a clock it is given and acts only through the small actions the shell hands it (start a
// host, ping it, ask it to quit, wait for its process off this thread, wake me at T), so tests
// drive a host's life on a virtual clock. PageHostSchedule keeps the pure timing rules (linger,
// back-off, hang); this class adds the process around them.
//
// - A host runs from its start until its channel closes; then its process is waited for (off the
//   caller's thread, through `reap`), killed if it is still there `exit_wait` later, and given up
//   on `killed_exit_wait` after that (or, while it is still seen ending, `exiting_limit` after),
//   so a process that will not go does not keep the windows away. No other host starts before that.
// - A host asked to end that is still there `quit_wait` later is killed.
// - A host that is late (PageHostSchedule: a question unanswered, or not ready, with a window that
//   should be on screen; or not ready `ready_wait` after its start, windows on screen or not) is
//   looked at through `progress` every `look_every`: one found stopped is ended at once (from the
//   overdue wait on), one that did nothing since the last look is ended once it is late, and one
//   that still gets on (its threads run or wait for a core, it uses CPU) is kept, up to the
//   schedule's `give_up_after`. A host inside this process (pid 0) cannot be looked at: it is
//   ended when it is late.
// - A host killed by a termination signal (SIGTERM, SIGINT, SIGHUP: never one this class sends)
//   is not started again before `signalled_restart_wait`: it was most likely sent to the whole
//   program, whose own end follows a moment later.
//
// Everything runs on one thread (the shell's main thread); actions may call back into it.
#include "runtime/result.h"
#include "page_host/page_host_schedule.h"
#include "page_host/process_progress.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::shell {

// A page host started for the shell: the process (pid 0 for one running inside this process,
// as tests make it) and how to end it at once.
struct StartedPageHost {
  int pid = 0;
  std::function<void()> kill;
};

// How a host's process ended, as far as its wait status says.
struct PageHostExit {
  std::optional<int> exit_code;
  std::optional<std::string> signal;  // "SIGKILL"
};

class PageHostSupervisor {
 public:
  using Clock = PageHostSchedule::Clock;
  using TimePoint = PageHostSchedule::TimePoint;
  using Duration = PageHostSchedule::Duration;

  struct Options {
    PageHostSchedule::Options schedule;
    // Asked to end: a host still there after this is ended.
    Duration quit_wait{5'000};
    // The process ends right after its channel does; one still there after this is killed.
    Duration exit_wait{200};
    // A killed process not seen to end after this is let be: the next host does not wait on it.
    Duration killed_exit_wait{1'000};
    // Unless it is still tearing itself down (a thread of it runs or waits for a core): a web
    // engine's end takes seconds on a busy machine, and until it is gone it keeps its windows and
    // whatever it listened on, which the next host would then find taken. Waited for so, looked
    // at every `exiting_look`, up to this long after it was killed.
    Duration exiting_limit{10'000};
    Duration exiting_look{250};
    // A late host is looked at this often; one that did nothing in between is ended.
    Duration look_every{2'000};
    // A host that a termination signal ended waits this long before another starts.
    Duration signalled_restart_wait{2'000};
  };

  struct Actions {
    // Starts a host with its channel, and tells it what it needs to know (hello, the windows).
    std::function<runtime::Result<StartedPageHost>()> launch;
    // Asks the running host whether it still answers; question `n` of this host.
    std::function<void(std::uint64_t n)> ping;
    // Asks the running host to end.
    std::function<void()> quit;
    // The running host is over: its channel is let go and its windows have left the screen.
    std::function<void()> gone;
    // Waits, off this thread, for the process of host `host` to end; answered by exited().
    std::function<void(std::uint64_t host, int pid)> reap;
    // wake() is wanted at `at` (replacing the time asked for before), or not at all.
    std::function<void(std::optional<TimePoint> at)> wake_at;
    // The windows that should be on screen, for the log.
    std::function<std::vector<std::string>()> visible_windows;
    // How the host's process `pid` gets on now; none when it cannot be known (then a late host is
    // ended as if it did nothing).
    std::function<std::optional<ProcessProgress>(int pid)> progress;
    // Whether a killed host's process is still going away (process_still_ending).
    std::function<bool(int pid)> ending;
  };

  PageHostSupervisor(Options options, Actions actions, std::function<TimePoint()> now);
  ~PageHostSupervisor();
  PageHostSupervisor(const PageHostSupervisor&) = delete;
  PageHostSupervisor& operator=(const PageHostSupervisor&) = delete;

  // The timing rules, from the next decision on (the state they keep starts again).
  void set_schedule(PageHostSchedule::Options options);

  // --- what the shell tells it ---
  // Whether a web window should be on screen (or pages are kept for a debugger), and whether a
  // window of the host may be on screen (watched for answers); a host starts or lingers on it.
  void windows(bool wanted, bool watched);
  // Work was given to a page (a script, a break being prepared): a host is wanted now, and kept
  // for the linger after.
  void touch();
  // The running host said it is ready.
  void ready(double module_load_ms);
  // The running host answered every question asked so far.
  void answered();
  // The running host showed a page in a window on screen.
  void showed_pages();
  // The running host's channel closed, for `why`.
  void channel_closed(const std::string& why);
  // The running host did what no host of ours does: it is ended at once.
  void end_host(const std::string& why);
  // The running host is killed; its channel closing follows.
  void kill_host();
  // The process of host `host` ended (from `reap`, back on this thread).
  void exited(std::uint64_t host, std::optional<PageHostExit> how);
  // The time asked for by `wake_at` has come.
  void wake();
  // The program is ending: no host starts any more.
  void stop_starting() { ending_ = true; }
  // The program ends: no host starts any more, and the one there is killed (and handed to `reap`
  // when nothing waits for it yet).
  void end_for_exit();

  // --- what it says ---
  // A host runs with its channel open (also one asked to end).
  bool running() const { return host_ && host_->phase < Phase::Closed; }
  // The process id of the running host (0 for one inside this process, or none).
  int pid() const { return running() ? host_->process.pid : 0; }
  // The running host is ready and has left no question unanswered too long: what it shows is
  // drawn.
  bool answering() const;
  // Questions asked of the running host so far; the next one is this plus one.
  std::uint64_t pings() const { return running() ? host_->pings : 0; }
  const PageHostSchedule& schedule() const { return schedule_; }

 private:
  // Where a host is in its life; it only moves down the list. Whether it said it is ready is the
  // schedule's to know: a host asked to end (or killed) before it was ready may still say so.
  enum class Phase {
    Starting,          // started, not ready yet
    Ready,             // said it is ready
    AskedToEnd,        // asked to end; killed if still there `quit_wait` later
    Killed,            // killed with its channel open (not ready in time, or stayed after it was
                       // asked to end); its channel closing follows
    Closed,            // its channel closed; its process is waited for, killed if still there
                       // `exit_wait` later
    KilledAfterClose,  // killed for staying without its channel; given up on `killed_exit_wait` later
  };
  struct Host {
    std::uint64_t serial = 0;
    StartedPageHost process;
    TimePoint started{};
    Phase phase = Phase::Starting;
    TimePoint since{};  // when it entered its phase
    // It was asked to end: its end is no failure, whatever came after.
    bool asked_to_end = false;
    // While it is late: the last look at its process, and whether its lateness was logged.
    std::optional<ProcessProgress> last_look;
    std::optional<TimePoint> looked_at;
    bool said_late = false;
    std::uint64_t pings = 0;
    // Why its channel closed.
    std::string why;
  };

  // A killed host's process that is still seen ending (its threads run or wait for a core).
  bool still_ending(TimePoint now) const;
  void enter(Phase phase, TimePoint now);
  void review(TimePoint now);
  void start(TimePoint now);
  void ask_to_end(TimePoint now);
  // Whether the host is waited for past a wait: `overdue` past the least one (a stopped host is
  // ended), `late` past the one it has shown it needs (an idle host is ended too).
  struct Lateness {
    bool overdue = false;
    bool late = false;
    bool give_up = false;
    bool watched = false;  // a window of it should be on screen (else: not ready, long after its start)
    Duration waited{0};
    Duration wait{0};
  };
  Lateness lateness(TimePoint now) const;
  // Looks at a host that is waited for past a wait; empty when it is kept, else why it is ended.
  std::string judge(TimePoint now, const Lateness& l);
  void end_hung(TimePoint now, const Lateness& l, const std::string& why);
  // The host is not waited for past a wait (any more): looks from before do not count.
  void forget_looks();
  // The channel is over; `kill` ends the process too (it will not end by itself).
  void close(TimePoint now, const std::string& why, bool kill);
  void finish(TimePoint now, const std::optional<PageHostExit>& how);
  void arm(TimePoint now);

  Options options_;
  Actions actions_;
  std::function<TimePoint()> now_;
  PageHostSchedule schedule_;
  std::optional<Host> host_;
  std::uint64_t next_serial_ = 1;
  bool wanted_ = false;
  bool watched_ = false;
  bool was_wanted_ = false;
  bool ending_ = false;
  // Last time a host was wanted (a window shown, a script given); the linger counts from here.
  std::optional<TimePoint> last_wanted_;
};

}  // namespace tovrane::shell
