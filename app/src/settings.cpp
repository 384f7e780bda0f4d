/*
 * Builds the default settings, working out the locale from the environment. preferred_ui_languages
 * gathers the language names in order of preference, default_locale passes on the first, and
 * locale_for_language reduces it to one of two locales, en-US being the fallback. The trimming
 * helpers clean the name before it is compared. The environment is read again on each call;
 * nothing is cached here.
 */
#include "settings.h"

#include <cstdlib>

namespace tovrane::settings {
namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i`; returns its length in bytes, or 0 when the bytes
// there are not a well-formed sequence (such bytes are never white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

// A variable set to nothing counts as unset, so an empty LC_ALL does not hide LANG. The value is
// copied, because later changes to the environment may invalidate getenv's pointer.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. For text that is all white
// space, begin reaches the end, the second loop never runs and the view is empty.
std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading.
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    const std::size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_unicode_white_space(c)) break;
    begin += len;
  }
  // Trailing: step back to the start of each final code point.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    const std::size_t len = decode_at(text, start, c);
    // The decoded sequence must end exactly at `end`; otherwise stray continuation bytes after a
    // space would be dropped along with it.
    if (len == 0 || start + len != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// LANGUAGE="es::en" with LANG="de_DE.UTF-8" gives es, en, de_DE.UTF-8: empty items are skipped,
// and the locale variable comes after the list. Duplicates are kept.
std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> languages;
  if (auto list = env_text("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      if (!item.empty()) languages.emplace_back(item);
      // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
      // and loop forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env_text(name)) {
      languages.push_back(*value);
      // The first non-empty variable wins, in the order LC_ALL, LC_MESSAGES, LANG; the others are
      // not consulted.
      break;
    }
  }
  return languages;
}

std::string locale_for_language(const std::optional<std::string>& language) {
  if (!language) return "en-US";
  const std::string_view trimmed = trim_unicode_whitespace(*language);
  if (trimmed.empty()) return "en-US";
  std::string normalised(trimmed);
  for (char& c : normalised) {
    if (c == '_') c = '-';
    // Lowers ASCII letters only, so the result does not depend on the C locale as tolower would.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "es_MX.UTF-8" has become "es-mx.utf-8" by now and gives es-ES; region and encoding play no
  // part.
  if (normalised.size() >= 2 && normalised.compare(0, 2, "es") == 0) return "es-ES";
  return "en-US";
}

std::string default_locale() {
  const std::vector<std::string> languages = preferred_ui_languages();
  if (languages.empty()) return locale_for_language(std::nullopt);
  // Only the first preference counts: "fr:es" gives en-US, although es comes second.
  return locale_for_language(languages.front());
}

AppSettings default_app_settings() {
  AppSettings settings;  // the member initialisers hold the constant defaults
  settings.locale = default_locale();
  settings.working_hours = default_working_hours();
  return settings;
}

AppSettings clone_app_settings(const AppSettings& settings) {
  // Every member is a value type, so the copy owns all its texts, lists and the working hours.
  return settings;
}

}  // namespace tovrane::settings
