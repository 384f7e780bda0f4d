#pragma once
// Process-wide set-up (init_logging runs once per process) tried afresh in a forked child.
#include <sys/wait.h>
#include <unistd.h>

#include "logging/test_support.h"

namespace tovrane::log::test {

struct ChildResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `body` in a forked child whose standard output and error go to files, so process-wide
// set-up (init_logging runs once per process) can be tried afresh in each case.
inline ChildResult run_in_child(const std::function<int()>& body) {
  TempDir capture;
  const auto out_path = capture.path() / "out";
  const auto err_path = capture.path() / "err";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out_path.c_str(), "w", stdout);
    std::freopen(err_path.c_str(), "w", stderr);
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  ChildResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace tovrane::log::test
