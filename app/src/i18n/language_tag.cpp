/*
 * Splits a language identifier into subtags and reads them left to right, telling script, region
 * and variant apart by length and character class alone. Case is normalised while parsing, so
 * "ES_mx" and "es-MX" compare equal and text() gives "es-MX" for both.
 */
#include "i18n/language_tag.h"

#include "runtime/ascii.h"

#include <algorithm>

namespace tovrane::i18n {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
bool is_language(std::string_view s) {
  // Four letters are left out, as that is the shape of a script.
  return ((s.size() >= 2 && s.size() <= 3) || (s.size() >= 5 && s.size() <= 8)) && all_of(s, alpha);
}
bool is_script(std::string_view s) { return s.size() == 4 && all_of(s, alpha); }
bool is_region(std::string_view s) { return (s.size() == 2 && all_of(s, alpha)) || (s.size() == 3 && all_of(s, digit)); }
bool is_variant(std::string_view s) {
  return ((s.size() >= 5 && s.size() <= 8) && all_of(s, alnum)) || (s.size() == 4 && digit(s[0]) && all_of(s, alnum));
}

}  // namespace

std::string LanguageTag::text() const {
  std::string out = language.value_or("und");
  if (script) out += "-" + *script;
  if (region) out += "-" + *region;
  for (const auto& v : variants) out += "-" + v;
  return out;
}

std::optional<LanguageTag> parse_language_tag(std::string_view text) {
  std::vector<std::string_view> subtags;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text closes the last subtag, so empty text yields one empty subtag, which
    // is_language rejects.
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      subtags.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (subtags.empty() || !is_language(subtags[0])) return std::nullopt;
  LanguageTag tag;
  if (std::string language = ascii::lower(subtags[0]); language != "und") tag.language = std::move(language);
  std::size_t i = 1;
  if (i < subtags.size() && is_script(subtags[i])) {
    std::string script = ascii::lower(subtags[i++]);
    // is_script admitted only letters and lower() has run, so the subtraction stays within a to z:
    // "latn" becomes "Latn".
    script[0] = static_cast<char>(script[0] - 'a' + 'A');
    tag.script = std::move(script);
  }
  if (i < subtags.size() && is_region(subtags[i])) tag.region = ascii::upper(subtags[i++]);
  for (; i < subtags.size(); ++i) {
    // Whatever was not taken as script or region must be a variant. This refuses wrong order: in
    // "es-MX-Latn" the last subtag has four letters and no leading digit.
    if (!is_variant(subtags[i])) return std::nullopt;
    tag.variants.push_back(ascii::lower(subtags[i]));
  }
  return tag;
}

}  // namespace tovrane::i18n
