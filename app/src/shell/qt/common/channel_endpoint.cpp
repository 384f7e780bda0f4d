#include "shell/qt/common/channel_endpoint.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrane::shell {

ChannelEndpoint::ChannelEndpoint(int fd, MessageHandler on_message, ClosedHandler on_closed)
    : fd_(fd), on_message_(std::move(on_message)), on_closed_(std::move(on_closed)) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  read_notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
  QObject::connect(read_notifier_, &QSocketNotifier::activated, [this] { readable(); });
  write_notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write);
  write_notifier_->setEnabled(false);
  QObject::connect(write_notifier_, &QSocketNotifier::activated, [this] { writable(); });
}

ChannelEndpoint::~ChannelEndpoint() { close(); }

void ChannelEndpoint::close() {
  if (read_notifier_) {
    read_notifier_->setEnabled(false);
    read_notifier_->deleteLater();
    read_notifier_ = nullptr;
  }
  if (write_notifier_) {
    write_notifier_->setEnabled(false);
    write_notifier_->deleteLater();
    write_notifier_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ChannelEndpoint::fail(const std::string& why) {
  if (fd_ < 0) return;
  close();
  // Told from the event loop, never from inside a send or a read the owner is in the middle of;
  // not told at all once the endpoint is gone.
  std::weak_ptr<int> alive = alive_;
  QTimer::singleShot(0, [alive, handler = on_closed_, why] {
    if (!alive.expired() && handler) handler(why);
  });
}

bool ChannelEndpoint::send_json(const nlohmann::json& message) {
  if (fd_ < 0) return false;
  auto frame = channel::encode(message);
  if (!frame) return false;
  if (!writer_.push(std::move(*frame))) {
    fail("the peer stopped reading the channel");
    return false;
  }
  if (!writer_.flush(fd_)) {
    fail("the channel broke while writing");
    return false;
  }
  if (write_notifier_) write_notifier_->setEnabled(writer_.pending());
  return true;
}

void ChannelEndpoint::writable() {
  if (fd_ < 0) return;
  if (!writer_.flush(fd_)) {
    fail("the channel broke while writing");
    return;
  }
  if (write_notifier_) write_notifier_->setEnabled(writer_.pending());
}

void ChannelEndpoint::flush_blocking(int timeout_ms) {
  while (fd_ >= 0 && writer_.pending() && timeout_ms > 0) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 50) < 0 && errno != EINTR) return;
    timeout_ms -= 50;
    if (!writer_.flush(fd_)) return;
  }
}

void ChannelEndpoint::readable() {
  std::weak_ptr<int> alive = alive_;
  char buf[256 * 1024];
  // One read a turn of the event loop: the notifier fires again while more is waiting, and a peer
  // that floods the channel (a page writing its console in a loop) leaves the loop's other work,
  // posted jobs and timers, its turns in between.
  for (bool read_once = false; !read_once;) {
    if (fd_ < 0) return;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      fail("the channel broke while reading");
      return;
    }
    if (n == 0) {
      fail("the peer closed the channel");
      return;
    }
    read_once = true;
    reader_.feed(buf, static_cast<std::size_t>(n));
    while (auto message = reader_.next()) {
      on_message_(*message);
      if (alive.expired() || fd_ < 0) return;
    }
    if (reader_.broken()) {
      fail("unreadable input on the channel: " + reader_.error());
      return;
    }
  }
}

}  // namespace tovrane::shell
