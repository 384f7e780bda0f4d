#pragma once
// Whether a process is getting anywhere, as the kernel tells it in /proc: the page host's
// supervisor asks this of a host that is late to answer, to tell a host that a busy machine
// slows down (its threads run, or wait for a core) from one that is stopped or stuck.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrane::shell {

struct ProcessProgress {
  // Stopped by a signal (SIGSTOP, SIGTSTP) or held by a debugger: it will do nothing until let go.
  bool stopped = false;
  // A thread of it runs or waits for a core (or for the disk): the machine, not the process,
  // decides when it gets on.
  bool busy = false;
  // CPU time of the whole process so far, its ended threads included.
  std::chrono::milliseconds cpu{0};
};

// One line of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat.
struct ProcStat {
  char state = '?';
  // User and system time, in clock ticks.
  unsigned long long ticks = 0;
};
// None for a line that is not one.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// The process `pid` as `proc` (the mount of /proc) shows it now; none when it is not there (or
// cannot be read). `ticks_per_second` converts the kernel's ticks: sysconf(_SC_CLK_TCK) when 0.
std::optional<ProcessProgress> read_process_progress(int pid, const std::filesystem::path& proc = "/proc",
                                                     long ticks_per_second = 0);

// Whether the process `pid`, killed, is still going away: a thread of it runs or waits (for a
// core, or the disk), its first thread a zombie already or not. A web engine's end takes seconds on
// a busy machine, and until its last thread is done it keeps what it had open. False once it is
// only a zombie, or gone.
bool process_still_ending(int pid, const std::filesystem::path& proc = "/proc");

}  // namespace tovrane::shell
