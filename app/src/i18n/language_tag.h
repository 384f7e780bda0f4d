#pragma once
// Unicode language identifiers (the BCP 47 language tag without extensions or private-use
// parts): a language, then optionally a script and a region, then variants.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::i18n {

struct LanguageTag {
  std::optional<std::string> language;  // lower case; none for "und"
  std::optional<std::string> script;    // title case
  std::optional<std::string> region;    // upper case, or three digits
  std::vector<std::string> variants;    // lower case

  // The subtags joined by '-' in their canonical cases; "und" in place of a missing language.
  std::string text() const;
  bool operator==(const LanguageTag&) const = default;
};

// Subtags are separated by '-' or '_' and read without regard to case. None when the text is
// empty, has an empty or malformed subtag, has subtags out of order, or has an extension or a
// private-use part.
std::optional<LanguageTag> parse_language_tag(std::string_view text);

}  // namespace tovrane::i18n
