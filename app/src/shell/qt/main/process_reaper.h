#pragma once
// Waits for child processes to end on threads of its own, so the thread that asks (the shell's
// main thread) never blocks in waitpid: each process is reaped where it is waited for, and how it
// ended is handed to a callback on that thread. POSIX; no signal handler (SIGCHLD is left alone).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrane::shell {

class ProcessReaper {
 public:
  // Called on a reaper thread with the process and its wait status (none when it could not be
  // waited for: not a child of this process, or reaped elsewhere).
  using Ended = std::function<void(int pid, std::optional<int> status)>;

  // A killed web engine takes seconds to end on a busy machine (its last thread tears down its
  // memory, and only then are its files, its X connection and its windows, closed): what the
  // destructor waits for it by default.
  static constexpr std::chrono::milliseconds kLastWait{10000};

  explicit ProcessReaper(Ended ended, std::chrono::milliseconds last_wait = kLastWait);
  // Stops the callbacks, then waits up to `last_wait` for the processes still waited for to end
  // (kill them first), so that nothing of them, not a window, outlives the program; a thread
  // still waiting after it is left to the process's exit.
  ~ProcessReaper();
  ProcessReaper(const ProcessReaper&) = delete;
  ProcessReaper& operator=(const ProcessReaper&) = delete;

  // Reaps `pid`, a child of this process, once it ends. Returns at once.
  void reap(int pid);
  // No callback runs once this has returned; processes given are still reaped.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovrane::shell
