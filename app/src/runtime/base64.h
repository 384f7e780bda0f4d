#pragma once
// Standard base64 (RFC 4648, "+" and "/"), without line breaks.
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::base64 {

// With "=" padding.
std::string encode(std::string_view bytes);

// Padding is optional; none for any character outside the alphabet or a length no encoding
// produces.
std::optional<std::string> decode(std::string_view text);

}  // namespace tovrane::base64
