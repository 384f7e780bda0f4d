// The reaper waits for real child processes on threads of its own: asking returns at once, and
// how each one ended comes back once it has, reaped.
#include "shell/qt/main/process_reaper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrane::shell {
namespace {

using namespace std::chrono_literals;

class ProcessReaperTest : public ::testing::Test {
 protected:
  // A child that waits to be killed, or exits with `code` at once; it ends by itself after 60 s
  // whatever happens to the test.
  int child(std::optional<int> code = std::nullopt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (code) ::_exit(*code);
      ::alarm(60);
      for (;;) ::pause();
    }
    children_.push_back(pid);
    return pid;
  }
  void TearDown() override {
    for (int pid : children_) ::kill(pid, SIGKILL);
    // Those no reaper took are collected here.
    for (int pid : children_) ::waitpid(pid, nullptr, WNOHANG);
  }
  ProcessReaper::Ended record() {
    return [this](int pid, std::optional<int> status) {
      std::lock_guard lock(mutex_);
      ended_[pid] = status;
      changed_.notify_all();
    };
  }
  std::optional<std::optional<int>> wait_ended(int pid, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ended_.count(pid) > 0; })) return std::nullopt;
    return ended_[pid];
  }
  std::size_t ended_count() {
    std::lock_guard lock(mutex_);
    return ended_.size();
  }

  std::vector<int> children_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::optional<int>> ended_;
};

TEST_F(ProcessReaperTest, AProcessIsWaitedForElsewhereAndReapedOnceItEnds) {
  ProcessReaper reaper(record());
  const int running = child();
  const int exiting = child(3);
  reaper.reap(running);
  reaper.reap(exiting);
  // Asked while the first still runs: nothing came back for it, and it is there.
  EXPECT_EQ(::kill(running, 0), 0);

  auto exited = wait_ended(exiting);
  ASSERT_TRUE(exited && *exited);
  EXPECT_TRUE(WIFEXITED(**exited));
  EXPECT_EQ(WEXITSTATUS(**exited), 3);
  EXPECT_FALSE(wait_ended(running, 100ms)) << "said to have ended while it runs";

  ::kill(running, SIGKILL);
  auto killed = wait_ended(running);
  ASSERT_TRUE(killed && *killed);
  EXPECT_TRUE(WIFSIGNALED(**killed));
  EXPECT_EQ(WTERMSIG(**killed), SIGKILL);
  // Reaped: nothing of either is left to wait for.
  for (int pid : {running, exiting}) {
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST_F(ProcessReaperTest, AProcessThatIsNotAChildEndsWithNoStatus) {
  ProcessReaper reaper(record());
  reaper.reap(1);
  auto ended = wait_ended(1);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
}

TEST_F(ProcessReaperTest, OnceStoppedNothingComesBackButProcessesAreStillReaped) {
  const int pid = child();
  {
    ProcessReaper reaper(record());
    reaper.reap(pid);
    reaper.stop();
    ::kill(pid, SIGKILL);
  }  // waits for the killed process
  EXPECT_EQ(ended_count(), 0u);
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Going away, the reaper waits for what it still waits for, up to its limit: a process that ends
// within it is gone (windows and all) before the program is; one that outlives it is let be.
TEST_F(ProcessReaperTest, GoingAwayItWaitsUpToItsLimitForProcessesStillEnding) {
  struct Case {
    const char* name;
    std::chrono::milliseconds ends_after;
    std::chrono::milliseconds limit;
    bool reaped;
  };
  for (const Case& c : {Case{"ends within the limit", 300ms, 10s, true}, Case{"outlives the limit", 60s, 200ms, false}}) {
    SCOPED_TRACE(c.name);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(c.ends_after).count()));
      ::_exit(0);
    }
    children_.push_back(pid);
    const auto started = std::chrono::steady_clock::now();
    {
      ProcessReaper reaper(record(), c.limit);
      reaper.reap(pid);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.reaped) {
      errno = 0;
      EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "not reaped when the reaper went";
      EXPECT_EQ(errno, ECHILD);
    } else {
      EXPECT_EQ(::kill(pid, 0), 0) << "it was to outlive the wait";
      EXPECT_LT(took, 5s) << "waited past its limit";
    }
  }
}

}  // namespace
}  // namespace tovrane::shell
