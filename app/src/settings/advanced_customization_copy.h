#pragma once
// Reminder-text overrides from the "copy" section of "advanced-customization.json": the table
// of copy keys, the rules every text must meet, and the lookup and render operations that the
// commands, the tray and the posture flash use.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace tovrane::advanced_customization {

struct ReminderCopyKeySpec {
  std::string_view key;
  // Placeholder names the key's text must use, each exactly once.
  std::span<const std::string_view> placeholders;
  // Page dictionary keys under which the text is published to the pages.
  std::span<const std::string_view> frontend_keys;
};

// The eleven copy keys in their fixed order.
std::span<const ReminderCopyKeySpec> reminder_copy_keys();
// The row of a copy key (exact, case-sensitive match), or nullptr.
const ReminderCopyKeySpec* find_reminder_copy_key(std::string_view key);

// The locales a locale map may be given for: the supported tags, exactly as written.
bool is_accepted_copy_locale(std::string_view locale);

using CopyMap = std::map<std::string, std::string>;

struct AdvancedCopyDto {
  CopyMap default_texts;                   // "default": texts for every locale
  std::map<std::string, CopyMap> locales;  // "locales": texts per locale
  friend bool operator==(const AdvancedCopyDto&, const AdvancedCopyDto&) = default;
};

enum class CopyTextError {
  UnknownKey,           // the key is not in the table
  Length,               // not 1 to 240 code points
  ForbiddenCharacter,   // control, bidirectional or markup characters
  MalformedBraces,      // a brace that does not form a placeholder
  PlaceholderMismatch,  // placeholders differ from the key's
};

// The accepted text (an owned copy), or the first rule it breaks.
using CopyTextCheck = runtime::Result<std::string, CopyTextError>;

// Checks a text given under a copy key against the rules, in their order.
CopyTextCheck validate_reminder_copy_text(std::string_view key, std::string_view text);

// The locale's own text for the key (the locale trimmed of white space, then matched exactly);
// never looks at "default".
std::optional<std::string> lookup_reminder_copy_override(const AdvancedCopyDto& copy,
                                                         std::string_view locale,
                                                         std::string_view key);

// The locale's text, else the "default" text, with its placeholders filled from `values`
// (the first pair of a name wins). None when there is no text or a placeholder has no value.
std::optional<std::string> render_reminder_copy_override(
    const AdvancedCopyDto& copy, std::string_view locale, std::string_view key,
    const std::vector<std::pair<std::string, std::string>>& values = {});

}  // namespace tovrane::advanced_customization
