#pragma once
// The languages the program has texts for, on this side: the back end's Fluent files, the
// advanced customization's text maps and the locale setting all follow this one list. The pages
// keep theirs in web/src/lib/languages.ts; a test holds the two lists equal.
#include <optional>
#include <string_view>

namespace tovrane::settings {

// Tags in the order the user is offered them; the first is the language for every other one.
inline constexpr std::string_view kSupportedLocales[] = {"en-US", "es-ES"};
inline constexpr std::string_view kFallbackLocale = kSupportedLocales[0];

// The supported tag whose language code is `code`, compared exactly ("es" gives "es-ES").
std::optional<std::string_view> supported_locale_for_code(std::string_view code);
// The supported tag whose language code the text begins with, in any case ("ES_mx.UTF-8" and
// "es" give "es-ES"); the fallback for every other text, an empty one included.
std::string_view supported_locale_for(std::string_view text);
// Whether the text is one of the supported tags exactly as written.
bool is_supported_locale(std::string_view tag);

// Whether the text has the shape of a language tag (RFC 5646, in any letter case): a language
// ("es", "ast"), then an optional script ("Hant"), region ("US", "419"), variants ("1996"),
// extensions ("u-ca-buddhist") and private use ("x-mine"), or private use alone. Nothing outside
// ASCII letters, digits and single hyphens between subtags passes. It says nothing of whether
// the program has texts for the language: one it has none for falls back to kFallbackLocale.
bool is_language_tag(std::string_view text);
inline constexpr std::string_view kNotALanguageTag = "Locale must be a language tag such as \"en-US\"";

}  // namespace tovrane::settings
