#include "start/instance_activation.h"

#include "logging/logging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace tovrane::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kActivate = "activate\n";
constexpr std::string_view kActivationLogTarget = "tovrane_lib::shell";
// Out of descriptors or memory with no knock to close: the listener rests this long before it
// takes connections again, rather than spin.
constexpr std::chrono::milliseconds kAcceptRest{100};

std::string activation_errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool fits_socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  return socket_address(path, address);
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// A short, stable name for a lock file: the same data folder gives the same key in every launch
// (however the path to it was written), two folders give two keys.
std::string lock_key(const std::filesystem::path& lock_file) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(lock_file, ec), ec);
  if (ec) resolved = lock_file.lexically_normal();
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : resolved.string()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The program's folder in the runtime folder, made when missing: a folder, not a link, of this
// user's, that nobody else may enter.
runtime::Status ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return runtime::failure(activation_errno_text("cannot make " + folder.string()));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return runtime::failure(activation_errno_text("cannot examine " + folder.string()));
  if (!S_ISDIR(st.st_mode)) return runtime::failure(folder.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return runtime::failure(folder.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return runtime::failure(activation_errno_text("cannot make " + folder.string() + " private"));
  }
  return runtime::success();
}

// Only a socket is ours to remove: whatever else stands at the name stays.
runtime::Status remove_stale_socket(const std::filesystem::path& path) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return runtime::success();
  if (!S_ISSOCK(there.st_mode)) return runtime::failure("something that is not a socket stands at " + path.string());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return runtime::failure(activation_errno_text("cannot remove the old socket"));
  return runtime::success();
}

// One second launch's connection, heard until it has said its word or its time is up.
struct Knock {
  int fd = -1;
  Clock::time_point deadline;
  std::string said;
};

enum class Heard { Activate, NotYet, Wrong };

// Reads what the peer has sent so far, up to the size of the one message there is.
Heard read_knock(Knock& knock) {
  char buffer[16];
  for (;;) {
    const ssize_t n = ::read(knock.fd, buffer, std::min(sizeof(buffer), kActivate.size() + 1 - knock.said.size()));
    if (n > 0) {
      knock.said.append(buffer, static_cast<std::size_t>(n));
      if (knock.said.size() > kActivate.size() || kActivate.compare(0, knock.said.size(), knock.said) != 0) return Heard::Wrong;
      if (knock.said.size() == kActivate.size()) return Heard::Activate;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Heard::NotYet;
    return Heard::Wrong;  // closed before the whole word, or broken
  }
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

std::optional<std::filesystem::path> runtime_folder_from_environment() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::filesystem::path folder(runtime);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

ActivationSocket activation_socket(std::string_view identifier, const std::filesystem::path& lock_file,
                                   const std::optional<std::filesystem::path>& runtime_folder) {
  ActivationSocket socket;
  socket.beside_lock = lock_file;
  socket.beside_lock.replace_extension(".sock");
  if (runtime_folder && !identifier.empty()) {
    std::filesystem::path path = *runtime_folder / std::string(identifier) / ("instance-" + lock_key(lock_file) + ".sock");
    if (fits_socket_address(path)) socket.in_runtime_folder = std::move(path);
  }
  return socket;
}

bool ask_running_instance(const std::filesystem::path& socket, std::chrono::milliseconds patience) {
  sockaddr_un address{};
  if (!socket_address(socket, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Bounds the wait in connect (an instance whose queue is full because it does not serve) and
  // in send alike. Zero would mean no bound at all.
  const long long ms = std::max<long long>(1, patience.count());
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  bool told = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (told) told = ::send(fd, kActivate.data(), kActivate.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kActivate.size());
  ::close(fd);
  return told;
}

bool ask_running_instance(const ActivationSocket& socket, std::chrono::milliseconds patience) {
  if (!socket.in_runtime_folder.empty() && ask_running_instance(socket.in_runtime_folder, patience)) return true;
  return ask_running_instance(socket.beside_lock, patience);
}

runtime::Result<std::unique_ptr<ActivationListener>> ActivationListener::start(const ActivationSocket& socket,
                                                                              std::function<void()> on_activate,
                                                                              ActivationServing serving) {
  using R = runtime::Result<std::unique_ptr<ActivationListener>>;
  std::unique_ptr<ActivationListener> listener(new ActivationListener());
  listener->on_activate_ = std::move(on_activate);
  listener->serving_ = serving;
  listener->serving_.max_open = std::max<std::size_t>(1, serving.max_open);

  // Binds and listens at `path`; on a failure after the bind the listener already owns the file
  // and its destructor removes it.
  auto listen_at = [&listener](const std::filesystem::path& path) -> runtime::Status {
    sockaddr_un address{};
    if (!socket_address(path, address)) return runtime::failure("the socket path is too long: " + path.string());
    if (auto removed = remove_stale_socket(path); !removed) return removed;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return runtime::failure(activation_errno_text("socket"));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      const runtime::Status failed = runtime::failure(activation_errno_text("bind " + path.string()));
      ::close(fd);
      return failed;
    }
    listener->fd_ = fd;
    listener->path_ = path;
    struct stat made {};
    if (::lstat(path.c_str(), &made) == 0) {
      listener->device_ = made.st_dev;
      listener->inode_ = made.st_ino;
    }
    // Only this user may connect. (The peer's user is checked on each connection too, which also
    // covers the moment before this.)
    if (::chmod(path.c_str(), 0600) != 0) return runtime::failure(activation_errno_text("chmod " + path.string()));
    if (::listen(fd, 64) != 0) return runtime::failure(activation_errno_text("listen"));
    return runtime::success();
  };

  bool listening = false;
  std::string in_runtime_problem;
  if (!socket.in_runtime_folder.empty()) {
    runtime::Status ready = ensure_private_folder(socket.in_runtime_folder.parent_path());
    if (ready) ready = listen_at(socket.in_runtime_folder);
    if (ready) {
      listening = true;
      // An older build's socket in the data folder: nobody listens there while this holds the lock.
      if (socket.beside_lock != socket.in_runtime_folder) (void)remove_stale_socket(socket.beside_lock);
    } else {
      in_runtime_problem = ready.error();
      // What the failed attempt made goes before the other place is tried.
      std::unique_ptr<ActivationListener> fresh(new ActivationListener());
      fresh->on_activate_ = std::move(listener->on_activate_);
      fresh->serving_ = listener->serving_;
      listener = std::move(fresh);
    }
  }
  if (!listening) {
    if (runtime::Status ready = listen_at(socket.beside_lock); !ready) {
      return R::failure(in_runtime_problem.empty() ? ready.error() : in_runtime_problem + "; " + ready.error());
    }
    if (!in_runtime_problem.empty()) {
      log::warn(kActivationLogTarget, "The runtime folder cannot hold the instance socket; it lies beside the lock file",
                {{"error", in_runtime_problem}, {"path", socket.beside_lock.string()}});
    }
  }
  if (::pipe2(listener->stop_, O_CLOEXEC) != 0) return R::failure(activation_errno_text("pipe2"));
  listener->thread_ = std::thread([l = listener.get()] { l->run(); });
  return R(std::move(listener));
}

ActivationListener::~ActivationListener() {
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : stop_) {
    if (fd >= 0) ::close(fd);
  }
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) {
    // A restart's new instance may already listen at this name: its socket stays.
    struct stat there {};
    if (::lstat(path_.c_str(), &there) == 0 && there.st_dev == device_ && there.st_ino == inode_) ::unlink(path_.c_str());
  }
}

void ActivationListener::run() {
  // Oldest first. Each knock is heard on its own, so one that says nothing holds up no other.
  std::deque<Knock> open;
  Clock::time_point resting_until{};
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point now = Clock::now();
    for (auto it = open.begin(); it != open.end();) {
      if (it->deadline <= now) {
        ::close(it->fd);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    const bool resting = resting_until > now;
    int timeout = resting ? milliseconds_until(resting_until, now) : -1;
    fds.clear();
    fds.push_back({stop_[0], POLLIN, 0});
    fds.push_back({resting ? -1 : fd_, POLLIN, 0});
    for (const Knock& knock : open) {
      fds.push_back({knock.fd, POLLIN, 0});
      const int left = milliseconds_until(knock.deadline, now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;

    // What the open knocks said.
    int activations = 0;
    std::size_t index = 2;
    for (auto it = open.begin(); it != open.end(); ++index) {
      if (fds[index].revents == 0) {
        ++it;
        continue;
      }
      const Heard heard = read_knock(*it);
      if (heard == Heard::NotYet) {
        ++it;
        continue;
      }
      if (heard == Heard::Activate) ++activations;
      ::close(it->fd);
      it = open.erase(it);
    }

    // New knocks, as many as wait.
    if (fds[1].revents != 0) {
      now = Clock::now();
      for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          // Out of descriptors or memory: the oldest knock gives way, or the listener rests.
          if (!open.empty()) {
            ::close(open.front().fd);
            open.pop_front();
            continue;
          }
          resting_until = now + kAcceptRest;
          break;
        }
        if (!same_user(peer)) {
          ::close(peer);
          continue;
        }
        if (open.size() >= serving_.max_open) {
          ::close(open.front().fd);
          open.pop_front();
        }
        open.push_back({peer, now + serving_.deadline, {}});
      }
    }

    for (int i = 0; i < activations; ++i) {
      if (on_activate_) on_activate_();
    }
  }
  for (const Knock& knock : open) ::close(knock.fd);
}

}  // namespace tovrane::shell
