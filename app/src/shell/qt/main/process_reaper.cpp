#include "shell/qt/main/process_reaper.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/wait.h>

namespace tovrane::shell {

struct ProcessReaper::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  Ended ended;
  bool stopped = false;
  int waiting = 0;
  std::chrono::milliseconds last_wait{0};
};

ProcessReaper::ProcessReaper(Ended ended, std::chrono::milliseconds last_wait) : shared_(std::make_shared<Shared>()) {
  shared_->ended = std::move(ended);
  shared_->last_wait = last_wait;
}

ProcessReaper::~ProcessReaper() {
  stop();
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait_for(lock, shared_->last_wait, [this] { return shared_->waiting == 0; });
}

void ProcessReaper::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
}

void ProcessReaper::reap(int pid) {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->waiting;
  }
  // A thread of its own per process: one that the kernel holds up keeps no other waiting. Its
  // state is shared, so it may outlive the reaper.
  try {
    std::thread([shared = shared_, pid] {
      int status = 0;
      pid_t done = 0;
      do {
        done = ::waitpid(pid, &status, 0);
      } while (done < 0 && errno == EINTR);
      std::lock_guard lock(shared->mutex);
      if (!shared->stopped && shared->ended) shared->ended(pid, done == pid ? std::optional<int>(status) : std::nullopt);
      --shared->waiting;
      shared->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the process is left to the kill the shell gives one that stays.
    std::lock_guard lock(shared_->mutex);
    --shared_->waiting;
  }
}

}  // namespace tovrane::shell
