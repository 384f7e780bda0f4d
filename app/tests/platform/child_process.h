/*
 * ChildProcess spawns a program through posix_spawnp with its output discarded, and owns the pid
 * until the child is reaped or the object is moved from. A pid_ of -1 means there is nothing to
 * signal or reap. running, wait and stop clear pid_ when they reap the child, so a number the
 * kernel may hand out again is not signalled later. TempDir ties a scratch directory to a scope in
 * the same way, and program_exists lets a test look for a tool before it starts one.
 */
#pragma once
// Starts helper programs (Xvfb, a private sound server, a recorder) for the tests that talk to
// real system services, and stops them by their own process id.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "polling.h"

extern char** environ;

namespace tovrane::testing {

inline bool program_exists(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  std::size_t start = 0;
  // start can equal p.size() when PATH ends in a colon; the empty last entry is skipped and the
  // break ends the loop.
  while (start <= p.size()) {
    const std::size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  // `env` entries ("NAME=value") are added to this process's environment, replacing its own.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    // All strings must be in place before envp takes pointers into them, since a later push_back
    // could move them.
    std::vector<std::string> env_strings(env);
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      // The name keeps its '=': "HOME=" is not overridden by an extra "HOMEPAGE=x".
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool overridden = false;
      for (const auto& extra : env) overridden = overridden || extra.compare(0, name.size(), name) == 0;
      if (!overridden) env_strings.push_back(entry);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number, and pid_ is unspecified after a failure, hence the
    // reset.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    // Without this the child held so far would run on with nobody left to stop it.
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
    return *this;
  }
  ~ChildProcess() { stop(); }

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // This reaps a child that has ended, so its exit code is gone and a later wait() answers -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Waits for the child to exit by itself; answers its exit code, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gets 100 polls of 20 ms, about 2 s, before SIGKILL, which a process cannot catch.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A fresh empty directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovrane-sched-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovrane::testing
