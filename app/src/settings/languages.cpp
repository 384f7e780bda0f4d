#include "settings/languages.h"

#include <algorithm>

namespace tovrane::settings {
namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A tag's language code: what comes before its first '-'.
constexpr std::string_view code_of(std::string_view tag) { return tag.substr(0, tag.find('-')); }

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

}  // namespace tovrane::settings
