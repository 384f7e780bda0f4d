#pragma once
// The channel between the main process and its page host: a connected stream socket carrying
// messages, each one frame of a 4-byte big-endian length followed by that many bytes of JSON
// text holding one object with a string member "t" (the message's type). No Qt here, and
// nothing of the program's own below it: both processes build it.
//
// Whatever arrives, the reader never throws and never grows without bound: a frame longer than
// the limit, an empty one, text that is not such an object, or nesting deeper than a message
// ever has breaks the stream, and the owner closes the channel.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shell::channel {

// The largest message either side sends or takes: a page may be handed a picture of the
// largest size the program imports as a data address (20 MB, a third more as base64).
inline constexpr std::size_t kMaxFrameBytes = 64u * 1024u * 1024u;
// What one side keeps queued for a peer that does not read before it gives up on it.
inline constexpr std::size_t kMaxQueuedBytes = 256u * 1024u * 1024u;
// Messages are shallow (a page's arguments travel as text); deeper input is not ours.
inline constexpr int kMaxDepth = 16;

// The frame of a message, or nullopt when its text is longer than `max_frame`. Text that is not
// valid UTF-8 is written with replacement characters.
std::optional<std::string> encode(const nlohmann::json& message, std::size_t max_frame = kMaxFrameBytes);

// True when JSON text nests arrays and objects deeper than `limit` (strings are skipped).
bool nests_deeper_than(std::string_view text, int limit);

class FrameReader {
 public:
  explicit FrameReader(std::size_t max_frame = kMaxFrameBytes) : max_frame_(max_frame) {}

  // Takes bytes as they came; false once the stream is broken (then nothing more is read).
  bool feed(const char* data, std::size_t size);
  // The next whole message, if one has arrived. A frame that breaks the stream gives nullopt
  // and sets error().
  std::optional<nlohmann::json> next();
  bool broken() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes received and not yet taken as messages.
  std::size_t buffered() const { return buffer_.size() - offset_; }

 private:
  void fail(std::string why);

  std::size_t max_frame_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::string error_;
};

// The frames one side has yet to write, written as the socket takes them.
class FrameWriter {
 public:
  explicit FrameWriter(std::size_t max_queued = kMaxQueuedBytes) : max_queued_(max_queued) {}

  // Queues a frame; false when the peer has fallen this far behind (the owner gives up on it).
  bool push(std::string frame);
  // Writes what the non-blocking socket takes now. False on a write error other than "would
  // block" (the peer is gone).
  bool flush(int fd);
  bool pending() const { return queued_ > 0; }
  std::size_t queued() const { return queued_; }

 private:
  std::size_t max_queued_;
  std::deque<std::string> frames_;
  std::size_t head_offset_ = 0;
  std::size_t queued_ = 0;
};

// Typed reads of a message's members that never throw; nullopt when absent or of another type.
std::optional<std::string> string_member(const nlohmann::json& message, const char* key);
std::optional<bool> bool_member(const nlohmann::json& message, const char* key);
std::optional<std::int64_t> int_member(const nlohmann::json& message, const char* key);
std::optional<double> number_member(const nlohmann::json& message, const char* key);

}  // namespace tovrane::shell::channel
