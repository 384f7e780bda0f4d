/*
 * Default settings are built here by reading the user's language preferences from the environment,
 * mapping the first one to a supported tag and placing that tag, with fresh working hours, in a
 * new record. The environment is read again at each call, so a default record reflects the
 * variables as they stand then.
 */
#include "settings/settings.h"

#include "settings/languages.h"

#include <cstdlib>

namespace tovrane::settings {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so an empty LC_ALL lets LC_MESSAGES or LANG decide.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> languages;
  if (auto list = env_text("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      // Copies the item, since the view dies with the list; "es_MX::en" gives "es_MX" and "en".
      if (!item.empty()) languages.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env_text(name)) {
      languages.push_back(*value);
      break;
    }
  }
  return languages;
}

std::string locale_for_language(const std::optional<std::string>& language) {
  if (!language) return std::string(kFallbackLocale);
  return std::string(supported_locale_for(trim_unicode_whitespace(*language)));
}

std::string default_locale() {
  const std::vector<std::string> languages = preferred_ui_languages();
  if (languages.empty()) return locale_for_language(std::nullopt);
  // Only the front entry counts: "fr:es" gives "en-US", not "es-ES".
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
