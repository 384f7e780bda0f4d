#pragma once
// A second launch reaching the running instance. The single-instance lock only keeps the second
// launch out; where the desktop has no notification area the running instance has no icon to be
// reached by, and the second launch is the user's only way back to it. The running instance
// listens on a socket beside its lock file; a second launch says "activate" there and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/result.h"

namespace tovrane::shell {

// "<folder of the lock file>/instance.sock" for "<...>/instance.lock", and so on for any name.
std::filesystem::path activation_socket_path(const std::filesystem::path& lock_file);

// Tells the instance listening at `socket` that the user launched the program again. False when
// nobody listens there (an instance of an older build, or one that could not listen).
bool ask_running_instance(const std::filesystem::path& socket);

class ActivationListener {
 public:
  // Listens at `socket` (the caller holds the single-instance lock, so a socket left at that name
  // by an instance that died is stale and replaced; anything else there is left alone and is an
  // error). `on_activate` runs on the listener's own thread, once for each second launch of the
  // same user; connections from other users are turned away.
  static runtime::Result<std::unique_ptr<ActivationListener>> start(const std::filesystem::path& socket,
                                                                    std::function<void()> on_activate);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

 private:
  ActivationListener() = default;
  void run();

  std::filesystem::path path_;
  std::function<void()> on_activate_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tovrane::shell
