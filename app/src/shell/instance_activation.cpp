/*
 * Lets a second launch tell the running instance to activate, over a Unix socket next to the lock
 * file. The second launch connects, sends one fixed message and leaves without waiting for a
 * reply. In the running instance a listener thread accepts one peer at a time, checks its user and
 * message, and runs the callback. A pipe wakes that thread for shutdown, and the destructor joins
 * it before closing the descriptors it polls.
 */
#include "shell/instance_activation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tovrane::shell {

namespace {

constexpr std::string_view kActivate = "activate\n";
// A second launch that connects and says nothing is not waited for longer than this.
constexpr int kReadTimeoutMs = 2000;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The path must be shorter than sun_path, because its terminating NUL is copied too. A longer one
// is refused, since a truncated path would name another socket.
bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The kernel supplies the peer's credentials, so they do not depend on anything the peer sends.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Reads what the peer says, up to the size of the one message there is.
bool read_activation(int fd) {
  std::string said;
  char buffer[16];
  // A stream may deliver the message in pieces, so reads are gathered until 9 bytes are there.
  // Extra bytes arriving in the same read make the comparison fail: "activate\nx" is no
  // activation.
  while (said.size() < kActivate.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return false;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  return said == kActivate;
}

}  // namespace

std::filesystem::path activation_socket_path(const std::filesystem::path& lock_file) {
  std::filesystem::path socket = lock_file;
  // Both launches derive the same name from the same lock file: app.lock gives app.sock.
  socket.replace_extension(".sock");
  return socket;
}

bool ask_running_instance(const std::filesystem::path& socket) {
  sockaddr_un address{};
  if (!socket_address(socket, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Fails when no socket file exists, and also when one was left behind with nobody listening.
  bool told = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // MSG_NOSIGNAL turns a peer that has already gone into a failed send instead of a SIGPIPE that
  // would end this process. Success means the bytes were handed over, not that the other side has
  // acted on them.
  if (told) told = ::send(fd, kActivate.data(), kActivate.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kActivate.size());
  ::close(fd);
  return told;
}

runtime::Result<std::unique_ptr<ActivationListener>> ActivationListener::start(const std::filesystem::path& socket,
                                                                              std::function<void()> on_activate) {
  using R = runtime::Result<std::unique_ptr<ActivationListener>>;
  sockaddr_un address{};
  if (!socket_address(socket, address)) return R::failure("the socket path is too long: " + socket.string());
  struct stat there {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a socket.
  if (::lstat(socket.c_str(), &there) == 0) {
    // Only a socket is ours to replace: whatever else stands there stays.
    if (!S_ISSOCK(there.st_mode)) return R::failure("something that is not a socket stands at " + socket.string());
    // bind fails on an existing path even if nobody listens there. Nothing here asks whether a
    // listener is still alive, so the caller must already know that it is the only instance.
    if (::unlink(socket.c_str()) != 0) return R::failure(errno_text("cannot remove the old socket"));
  }
  std::unique_ptr<ActivationListener> listener(new ActivationListener());
  listener->on_activate_ = std::move(on_activate);
  listener->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->fd_ < 0) return R::failure(errno_text("socket"));
  // On this failure path_ is still empty, so the destructor leaves the file at that path alone.
  if (::bind(listener->fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return R::failure(errno_text("bind " + socket.string()));
  }
  // From here the socket file is this listener's, to remove when it ends.
  listener->path_ = socket;
  // Only this user may connect. (The peer's user is checked on each connection too, which also
  // covers the moment before this.)
  if (::chmod(socket.c_str(), 0600) != 0) return R::failure(errno_text("chmod " + socket.string()));
  if (::listen(listener->fd_, 4) != 0) return R::failure(errno_text("listen"));
  if (::pipe2(listener->stop_, O_CLOEXEC) != 0) return R::failure(errno_text("pipe2"));
  // Started last, once every field the thread reads is set. The raw pointer stays valid because
  // moving the unique_ptr does not move the object, and the destructor joins the thread.
  listener->thread_ = std::thread([l = listener.get()] { l->run(); });
  return R(std::move(listener));
}

ActivationListener::~ActivationListener() {
  // Not joinable when start failed before creating the thread; then only the cleanup below
  // applies. The destructor must not run from the activation callback, as the thread cannot join
  // itself.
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
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

void ActivationListener::run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is looked at first, so a connection that is waiting at shutdown is not served.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    // The user check comes first, so nothing is read from another user's process.
    const bool activate = same_user(peer) && read_activation(peer);
    ::close(peer);
    // Runs on the listener thread: until the callback returns, no further connection is accepted
    // and the destructor waits.
    if (activate && on_activate_) on_activate_();
  }
}

}  // namespace tovrane::shell
