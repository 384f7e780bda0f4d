#pragma once
// A slow disk for tests: every flush of the file writes waits until the test lets it go, so a
// test can look at what else goes on while a save is stuck on the disk, without sleeping.
#include "files/files.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tovrane::testing {

class HeldDisk {
 public:
  HeldDisk() {
    files::testing::set_sync_function([this](int) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      --waiting_;
      ++flushed_;
      changed_.notify_all();
      return 0;  // the bytes are left to the system: nobody pulls the power here
    });
  }
  ~HeldDisk() {
    release();
    files::testing::set_sync_function(nullptr);
  }
  HeldDisk(const HeldDisk&) = delete;
  HeldDisk& operator=(const HeldDisk&) = delete;

  // True once a flush is waiting on the disk (false after `limit`).
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }
  // Lets every flush through, now and later.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int flushed() {
    std::lock_guard lock(mutex_);
    return flushed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int flushed_ = 0;
  bool released_ = false;
};

}  // namespace tovrane::testing
