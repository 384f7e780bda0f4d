#pragma once
// One end of the channel between the main process and its page host, on the Qt event loop:
// reads messages as they arrive and writes queued ones as the socket takes them. Both
// processes use it; it needs no more of Qt than its event loop.
#include "page_host/channel/page_channel.h"
#include "page_host/channel/page_messages.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tovrane::shell {

class ChannelEndpoint {
 public:
  using MessageHandler = std::function<void(const nlohmann::json& message)>;
  using ClosedHandler = std::function<void(const std::string& why)>;

  // Takes `fd`, a connected stream socket, and makes it non-blocking. The handlers run on the
  // thread of the event loop; either may destroy the endpoint.
  ChannelEndpoint(int fd, MessageHandler on_message, ClosedHandler on_closed);
  ~ChannelEndpoint();
  ChannelEndpoint(const ChannelEndpoint&) = delete;
  ChannelEndpoint& operator=(const ChannelEndpoint&) = delete;

  // Queues a message. False when it cannot go (too large, or the channel is closed or has been
  // given up on, which closes it). Only the declared messages go: the main process sends the
  // first kind, its page host the second.
  bool send(const channel::ToHost& message) { return send_json(channel::write(message)); }
  bool send(const channel::ToMain& message) { return send_json(channel::write(message)); }
  // Writes what is queued, waiting at most `timeout_ms` (for a last message before the process ends).
  void flush_blocking(int timeout_ms);
  // Ends the channel now; the closed handler is not called.
  void close();
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  bool send_json(const nlohmann::json& message);
  void readable();
  void writable();
  void fail(const std::string& why);

  int fd_;
  MessageHandler on_message_;
  ClosedHandler on_closed_;
  QSocketNotifier* read_notifier_ = nullptr;
  QSocketNotifier* write_notifier_ = nullptr;
  channel::FrameReader reader_;
  channel::FrameWriter writer_;
  // Gone when the endpoint is: a handler that destroyed it ends the read loop.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovrane::shell
