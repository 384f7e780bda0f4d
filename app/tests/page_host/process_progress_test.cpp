// How a page host gets on, read from /proc: from fixtures of the cases that matter (a host at
// work, stopped, held by a debugger, idle with an awkward name, waiting on the disk, ended,
// unreadable), and from this machine's own kernel for a live process and a stopped one.
#include "page_host/process_progress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrane::shell {
namespace {

using std::chrono::milliseconds;

const std::filesystem::path kProc = std::filesystem::path(TOVRANE_PAGE_HOST_FIXTURES) / "proc";

TEST(ProcessProgress, ReadsStoppedBusyAndCpuTimeFromTheFixtures) {
  struct Case {
    int pid;
    std::optional<ProcessProgress> expected;
  };
  const std::vector<Case> cases = {
      // One thread of the web engine runs while the main thread waits: busy.
      {4100, ProcessProgress{.stopped = false, .busy = true, .cpu = milliseconds(6000)}},
      {4200, ProcessProgress{.stopped = true, .busy = false, .cpu = milliseconds(7010)}},
      {4250, ProcessProgress{.stopped = true, .busy = false, .cpu = milliseconds(120)}},
      // A thread named ") R (" sleeps: read past its name, it is not running.
      {4300, ProcessProgress{.stopped = false, .busy = false, .cpu = milliseconds(150)}},
      {4400, ProcessProgress{.stopped = false, .busy = true, .cpu = milliseconds(480)}},
      {4500, std::nullopt},  // a zombie: it has ended
      {4600, std::nullopt},  // no stat line
      {4700, std::nullopt},  // not there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const auto got = read_process_progress(c.pid, kProc, 100);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->stopped, c.expected->stopped);
    EXPECT_EQ(got->busy, c.expected->busy);
    EXPECT_EQ(got->cpu, c.expected->cpu);
  }
}

TEST(ProcessProgress, AKilledProcessIsStillEndingWhileAThreadOfItRuns) {
  const std::vector<std::pair<int, bool>> cases = {
      {4800, true},   // its first thread a zombie, its last one still tearing it down
      {4100, true},   // not killed yet, a thread running
      {4300, false},  // every thread asleep
      {4500, false},  // only a zombie left
      {4700, false},  // gone
  };
  for (const auto& [pid, ending] : cases) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(process_still_ending(pid, kProc), ending);
  }
}

TEST(ProcessProgress, ParsesAStatLineByItsLastParenthesis) {
  const auto stat = parse_proc_stat("12 (a) b) (c) R 1 1 1 0 -1 0 0 0 0 0 250 31 0 0 20 0 1 0 5 0 0");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->state, 'R');
  EXPECT_EQ(stat->ticks, 281u);
  for (const char* bad : {"", "12 (x) R 1 1", "12 x R 1 1 1 0 -1 0 0 0 0 0 250 31 0", "12 (x) R 1 1 1 0 -1 0 0 0 0 0 -5 31 0",
                          "12 (x) RS 1 1 1 0 -1 0 0 0 0 0 250 31 0"}) {
    EXPECT_FALSE(parse_proc_stat(bad)) << bad;
  }
}

TEST(ProcessProgress, ReadsThisMachinesKernel) {
  // This process: running (the thread that reads), not stopped.
  const auto self = read_process_progress(::getpid());
  ASSERT_TRUE(self);
  EXPECT_FALSE(self->stopped);
  EXPECT_TRUE(self->busy);

  // A child that stops itself: stopped, and idle.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  const auto stopped = read_process_progress(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(stopped->busy);
  // Ended and reaped: nothing to read.
  EXPECT_FALSE(read_process_progress(child));
}

}  // namespace
}  // namespace tovrane::shell
