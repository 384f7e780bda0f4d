#include "page_host/process_progress.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tovrane::shell {

namespace {

std::optional<std::string> first_line_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses of its own, so the
  // fields are counted from the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || line.find('(') == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields 3 (state) to 15 (stime), counted from 1 as proc(5) does.
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  ProcStat stat;
  int field = 3;
  while (field <= 15) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    const std::string_view value = rest.substr(0, end);
    if (field == 3) {
      if (value.size() != 1) return std::nullopt;
      stat.state = value[0];
    } else if (field == 14 || field == 15) {
      unsigned long long n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      (field == 14 ? utime : stime) = n;
    }
    rest.remove_prefix(end);
    ++field;
  }
  stat.ticks = utime + stime;
  return stat;
}

namespace {

// Whether a thread of the process whose /proc folder is `dir` runs or waits for a core; in
// uninterruptible sleep it waits for the disk (or another part of a slow machine), which is no
// fault of its own either. `ec` tells whether its threads could be listed.
bool a_thread_busy(const std::filesystem::path& dir, std::error_code& ec) {
  for (std::filesystem::directory_iterator it(dir / "task", ec), end; !ec && it != end; it.increment(ec)) {
    const auto task = first_line_of(it->path() / "stat");
    if (!task) continue;  // a thread that ended while we looked
    const auto stat = parse_proc_stat(*task);
    if (stat && (stat->state == 'R' || stat->state == 'D')) return true;
  }
  return false;
}

}  // namespace

std::optional<ProcessProgress> read_process_progress(int pid, const std::filesystem::path& proc, long ticks_per_second) {
  if (pid <= 0) return std::nullopt;
  if (ticks_per_second <= 0) ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) ticks_per_second = 100;
  const std::filesystem::path dir = proc / std::to_string(pid);
  const auto line = first_line_of(dir / "stat");
  if (!line) return std::nullopt;
  const auto whole = parse_proc_stat(*line);
  // A zombie has ended: nothing of it will answer again.
  if (!whole || whole->state == 'Z' || whole->state == 'X' || whole->state == 'x') return std::nullopt;
  ProcessProgress progress;
  // A stop holds every thread; the first thread shows it as the process's state.
  progress.stopped = whole->state == 'T' || whole->state == 't';
  const auto ms = whole->ticks * 1000 / static_cast<unsigned long long>(ticks_per_second);
  progress.cpu = std::chrono::milliseconds(static_cast<long long>(ms));
  std::error_code ec;
  progress.busy = a_thread_busy(dir, ec);
  if (ec && !progress.busy) {
    // Without its threads, the process's own line says what its first thread does.
    progress.busy = whole->state == 'R' || whole->state == 'D';
  }
  return progress;
}

bool process_still_ending(int pid, const std::filesystem::path& proc) {
  if (pid <= 0) return false;
  std::error_code ec;
  return a_thread_busy(proc / std::to_string(pid), ec);
}

}  // namespace tovrane::shell
