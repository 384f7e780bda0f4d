#pragma once
// Case and blank handling for protocol words, file names and settings values: ASCII only,
// whatever the process locale says, so a byte of a UTF-8 sequence is never changed. Inline,
// because the page module, which links none of the program's libraries, uses it too.
#include <string>
#include <string_view>

namespace tovrane::ascii {

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The ASCII white space of the C locale: space, tab, line feed, vertical tab, form feed and
// carriage return.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// `text` without any of `blanks` at either end.
inline std::string_view trim(std::string_view text, std::string_view blanks = kWhiteSpace) {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace tovrane::ascii
