#pragma once
// Reads the crash-report envelopes the stub recorded.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/http_stub.h"

namespace tovrane::test {

struct EnvelopeItem {
  nlohmann::json header;
  std::string payload;
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

struct Envelope {
  nlohmann::json header;
  std::vector<EnvelopeItem> items;

  const EnvelopeItem* item(const std::string& type) const {
    for (const auto& i : items) {
      if (i.header.value("type", "") == type) return &i;
    }
    return nullptr;
  }
};

// Header line, then per item a header line with "length", the payload and a line feed.
inline std::optional<Envelope> parse_envelope(const std::string& text) {
  Envelope envelope;
  std::size_t at = text.find('\n');
  if (at == std::string::npos) return std::nullopt;
  envelope.header = nlohmann::json::parse(text.substr(0, at), nullptr, false);
  if (envelope.header.is_discarded()) return std::nullopt;
  ++at;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    EnvelopeItem item;
    item.header = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    if (item.header.is_discarded() || !item.header.contains("length")) return std::nullopt;
    const std::size_t length = item.header["length"].get<std::size_t>();
    if (end + 1 + length > text.size()) return std::nullopt;
    item.payload = text.substr(end + 1, length);
    at = end + 1 + length;
    if (at < text.size() && text[at] == '\n') ++at;
    envelope.items.push_back(std::move(item));
  }
  return envelope;
}

// The envelopes among the recorded requests that carry an item of `type`.
inline std::vector<Envelope> envelopes_with(const std::vector<RecordedRequest>& requests, const std::string& type) {
  std::vector<Envelope> out;
  for (const auto& request : requests) {
    auto envelope = parse_envelope(request.body);
    if (envelope && envelope->item(type)) out.push_back(std::move(*envelope));
  }
  return out;
}

}  // namespace tovrane::test
