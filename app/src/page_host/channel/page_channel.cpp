/*
 * Turns JSON messages into length-prefixed frames and back, and holds the bytes of both directions
 * between socket calls. Received bytes enter through FrameReader::feed and leave through next(),
 * which is to be called until it gives nullopt, as one feed may complete several frames. Encoded
 * frames enter through FrameWriter::push and leave in flush, called again while frames are
 * pending. A broken reader stays broken and drops what it held.
 */
#include "page_host/channel/page_channel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrane::shell::channel {

namespace {
constexpr std::size_t kHeaderBytes = 4;
}

std::optional<std::string> encode(const nlohmann::json& message, std::size_t max_frame) {
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The size is taken after dump, as replacement characters can make the text longer. The 32-bit
  // bound matters to a caller with a larger `max_frame`, since the header has only four bytes.
  if (text.empty() || text.size() > max_frame || text.size() > 0xFFFFFFFFu) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string frame;
  frame.reserve(kHeaderBytes + text.size());
  // Most significant byte first: 300 bytes of text give the header 00 00 01 2C.
  frame += static_cast<char>((n >> 24) & 0xFF);
  frame += static_cast<char>((n >> 16) & 0xFF);
  frame += static_cast<char>((n >> 8) & 0xFF);
  frame += static_cast<char>(n & 0xFF);
  frame += text;
  return frame;
}

// Counts brackets in one pass: {"a":["["]} reaches depth 2, as the bracket inside the string is
// skipped. Pairs are not matched; malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

void FrameReader::fail(std::string why) {
  // The first reason stays. broken() tests for a non-empty error_, so `why` must not be empty.
  if (error_.empty()) error_ = std::move(why);
  buffer_.clear();
  buffer_.shrink_to_fit();
  offset_ = 0;
}

bool FrameReader::feed(const char* data, std::size_t size) {
  if (broken()) return false;
  // What was taken already goes before the buffer grows again.
  if (offset_ > 0 && (offset_ == buffer_.size() || offset_ > buffer_.size() / 2)) {
    // Done only once more than half of the buffer is taken, so the erase moves fewer bytes than it
    // frees: at offset 60 of 100, 40 move.
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(data, size);
  // A frame's header names its length at once: a frame that will be refused is refused before
  // its body is held.
  if (buffered() >= kHeaderBytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (n == 0 || n > max_frame_) {
      fail(n == 0 ? "an empty frame" : "a frame of " + std::to_string(n) + " bytes, over the limit");
      return false;
    }
  }
  return true;
}

std::optional<nlohmann::json> FrameReader::next() {
  if (broken() || buffered() < kHeaderBytes) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
  // feed checks only the frame at offset_, so one that arrived behind another may have its length
  // checked here first.
  if (n == 0 || n > max_frame_) {
    fail(n == 0 ? "an empty frame" : "a frame of " + std::to_string(n) + " bytes, over the limit");
    return std::nullopt;
  }
  // offset_ has not moved, so the same header is read again after the next feed.
  if (buffered() < kHeaderBytes + n) return std::nullopt;
  const std::string_view text(buffer_.data() + offset_ + kHeaderBytes, n);
  offset_ += kHeaderBytes + n;
  if (nests_deeper_than(text, kMaxDepth)) {
    fail("a message nested deeper than any message is");
    return std::nullopt;
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    fail("a frame that is not a JSON object");
    return std::nullopt;
  }
  auto type = message.find("t");
  if (type == message.end() || !type->is_string() || type->get_ref<const std::string&>().empty()) {
    fail("a message without a type");
    return std::nullopt;
  }
  return message;
}

bool FrameWriter::push(std::string frame) {
  if (frame.empty()) return true;
  if (queued_ + frame.size() > max_queued_) return false;
  queued_ += frame.size();
  frames_.push_back(std::move(frame));
  return true;
}

bool FrameWriter::flush(int fd) {
  while (!frames_.empty()) {
    const std::string& f = frames_.front();
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal that would end the
    // process; MSG_DONTWAIT keeps this call from blocking whatever the socket's mode.
    const ssize_t n = ::send(fd, f.data() + head_offset_, f.size() - head_offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
    // If 6 bytes of a 10-byte frame are taken, the frame stays at the front and the next send
    // starts at byte 6.
    head_offset_ += static_cast<std::size_t>(n);
    queued_ -= static_cast<std::size_t>(n);
    if (head_offset_ == f.size()) {
      frames_.pop_front();
      head_offset_ = 0;
    }
  }
  return true;
}

std::optional<std::string> string_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> bool_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> int_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  // A larger unsigned value would turn negative in the conversion below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<double> number_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace tovrane::shell::channel
