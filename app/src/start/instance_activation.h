#pragma once
// A second launch reaching the running instance. The single-instance lock only keeps the second
// launch out; where the desktop has no notification area the running instance has no icon to be
// reached by, and the second launch is the user's only way back to it. The running instance
// listens on a socket; a second launch says "activate" there and ends.
//
// The socket is a runtime file: it lives in the user's runtime folder ($XDG_RUNTIME_DIR, which
// the session clears at log-out), in a folder of the program's own that only this user may
// enter, and goes when the instance ends. Only without a runtime folder does it lie beside the
// lock file in the data folder, where older builds kept it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/result.h"

namespace tovrane::shell {

// Where an instance listens, and where a second launch knocks.
struct ActivationSocket {
  // "<runtime folder>/<identifier>/instance-<key>.sock"; empty without a usable runtime folder.
  // The key stands for the lock file, so instances on two data folders never share a socket.
  std::filesystem::path in_runtime_folder;
  // "instance.sock" beside "instance.lock" (and so on for any lock file name).
  std::filesystem::path beside_lock;
};

// The runtime folder from the environment: $XDG_RUNTIME_DIR when it is an absolute path.
std::optional<std::filesystem::path> runtime_folder_from_environment();

// The two places for the instance holding `lock_file`. The one in the runtime folder is left
// empty when there is none, or when its name would be too long for a socket address.
ActivationSocket activation_socket(std::string_view identifier, const std::filesystem::path& lock_file,
                                   const std::optional<std::filesystem::path>& runtime_folder);

// How long a second launch waits for the running instance to take its knock before it gives up
// and ends anyway: an instance that has stopped serving (hung, or stopped by a debugger) must not
// hold up every later launch.
inline constexpr std::chrono::milliseconds kKnockPatience{1000};

// Tells the instance listening at `socket` that the user launched the program again. False when
// nobody listens there (an instance of an older build, or one that could not listen) or nobody
// took the knock within `patience`.
bool ask_running_instance(const std::filesystem::path& socket, std::chrono::milliseconds patience = kKnockPatience);
// Knocks in the runtime folder and then beside the lock file, where an instance that could not
// use the runtime folder listens.
bool ask_running_instance(const ActivationSocket& socket, std::chrono::milliseconds patience = kKnockPatience);

struct ActivationServing {
  // A connection that has not said its word by then is closed.
  std::chrono::milliseconds deadline{2000};
  // Connections heard at once; a new one past this closes the oldest, so that nobody holding
  // connections open keeps the next second launch waiting.
  std::size_t max_open = 16;
};

class ActivationListener {
 public:
  // Listens in the runtime folder, making the program's folder there (mode 0700) when it is not
  // there yet; where that folder cannot be used (another user's, a link, not a folder), beside
  // the lock file. The caller holds the single-instance lock, so a socket left at either name by
  // an instance that died is stale: it is replaced, or removed when this instance listens at the
  // other name. Anything else at the chosen name is left alone and is an error. `on_activate`
  // runs on the listener's own thread, once for each second launch of the same user;
  // connections from other users are turned away.
  static runtime::Result<std::unique_ptr<ActivationListener>> start(const ActivationSocket& socket,
                                                                    std::function<void()> on_activate,
                                                                    ActivationServing serving = {});
  // Stops listening and removes the socket, unless another instance has taken its name since.
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  // Where it listens.
  const std::filesystem::path& path() const { return path_; }

 private:
  ActivationListener() = default;
  void run();

  std::filesystem::path path_;
  std::function<void()> on_activate_;
  ActivationServing serving_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  // The socket file this listener made, to tell it from one a later instance put at its name.
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  std::thread thread_;
};

}  // namespace tovrane::shell
