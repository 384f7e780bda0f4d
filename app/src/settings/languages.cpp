#include "settings/languages.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tovrane::settings {
namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A tag's language code: what comes before its first '-'.
constexpr std::string_view code_of(std::string_view tag) { return tag.substr(0, tag.find('-')); }

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool all_alpha(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_alpha); }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_digit); }
bool is_private_use_mark(std::string_view s) { return s == "x" || s == "X"; }

}  // namespace

std::optional<std::string_view> supported_locale_for_code(std::string_view code) {
  for (std::string_view tag : kSupportedLocales) {
    if (code_of(tag) == code) return tag;
  }
  return std::nullopt;
}

std::string_view supported_locale_for(std::string_view text) {
  for (std::string_view tag : kSupportedLocales) {
    const std::string_view code = code_of(tag);
    if (text.size() >= code.size() &&
        std::equal(code.begin(), code.end(), text.begin(), [](char a, char b) { return a == ascii_lower(b); })) {
      return tag;
    }
  }
  return kFallbackLocale;
}

bool is_supported_locale(std::string_view tag) {
  return std::find(std::begin(kSupportedLocales), std::end(kSupportedLocales), tag) != std::end(kSupportedLocales);
}

bool is_language_tag(std::string_view text) {
  std::vector<std::string_view> subtags;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('-', start);
    const std::string_view subtag = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool alnum = std::all_of(subtag.begin(), subtag.end(), [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c); });
    if (subtag.empty() || subtag.size() > 8 || !alnum) return false;
    subtags.push_back(subtag);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::size_t n = subtags.size();
  std::size_t i = 0;
  auto size_is = [&](std::size_t lo, std::size_t hi) { return i < n && subtags[i].size() >= lo && subtags[i].size() <= hi; };
  // "x" and at least one more subtag, which may then be anything: the rest of the tag.
  auto private_use_ends_it = [&] { return i + 1 < n && is_private_use_mark(subtags[i]); };
  if (private_use_ends_it()) return true;

  // Language: two or three letters with up to three extended subtags of three, or four to eight letters.
  if (!size_is(2, 8) || !all_alpha(subtags[i])) return false;
  const bool short_language = subtags[i].size() <= 3;
  ++i;
  for (int extended = 0; short_language && extended < 3 && size_is(3, 3) && all_alpha(subtags[i]); ++extended) ++i;
  if (size_is(4, 4) && all_alpha(subtags[i])) ++i;  // script
  if ((size_is(2, 2) && all_alpha(subtags[i])) || (size_is(3, 3) && all_digits(subtags[i]))) ++i;  // region
  while (size_is(5, 8) || (size_is(4, 4) && is_ascii_digit(subtags[i][0]))) ++i;  // variants
  // Extensions: a one-character mark other than "x", then subtags of two to eight characters.
  while (size_is(1, 1) && !is_private_use_mark(subtags[i])) {
    ++i;
    if (!size_is(2, 8)) return false;
    while (size_is(2, 8)) ++i;
  }
  return i == n || private_use_ends_it();
}

}  // namespace tovrane::settings
