/*
 * Holds the table of copy keys, decides whether a text may be used under a key, and produces the
 * final text. Validation decodes the text to code points and stops at the first broken rule:
 * length, characters, brace syntax, then the placeholder names in the key's table row. Rendering
 * prefers the locale's text to the default one and fills placeholders in a single pass. It does
 * not repeat the validation, so the rules hold at render time only for maps that were validated
 * beforehand.
 */
#include "settings/advanced_customization_copy.h"

#include "runtime/utf8.h"
#include "settings/languages.h"
#include "settings/settings.h"

#include <algorithm>
#include <array>

namespace tovrane::advanced_customization {
namespace {

// C++ has no zero-length arrays, so a one-element array backs a span of length 0; the element lies
// outside the span.
constexpr std::string_view kNoNames[] = {""};
constexpr std::span<const std::string_view> kNone{kNoNames, 0};

// The table's spans only point at these arrays, so the arrays need static lifetime.
constexpr std::string_view kMmss[] = {"mmss"};
constexpr std::string_view kPostureFlash[] = {"posture.flash"};
constexpr std::string_view kShortTitle[] = {"overlay.shortBreakTitle"};
constexpr std::string_view kLongTitle[] = {"overlay.longBreakTitle"};
constexpr std::string_view kShortBadge[] = {"overlay.shortBreak"};
constexpr std::string_view kLongBadge[] = {"overlay.longBreak"};
constexpr std::string_view kSkip[] = {"prebreak.skip", "overlay.skipBreak"};
constexpr std::string_view kPostpone1[] = {"prebreak.postpone1"};
constexpr std::string_view kPostpone5[] = {"prebreak.postpone5"};
constexpr std::string_view kLightSnooze[] = {"lightBreak.snooze"};

// Each row gives the key, its required placeholders and its page keys. Keys must stay distinct
// because the lookup returns the first match.
constexpr std::array<ReminderCopyKeySpec, 11> kCopyKeys{{
    {"posture.label", kNone, kPostureFlash},
    {"break.short.title", kNone, kShortTitle},
    {"break.long.title", kNone, kLongTitle},
    {"break.short.badge", kNone, kShortBadge},
    {"break.long.badge", kNone, kLongBadge},
    {"prebreak.short.message", kMmss, kNone},
    {"prebreak.long.message", kMmss, kNone},
    {"action.skip", kNone, kSkip},
    {"action.postpone1", kNone, kPostpone1},
    {"action.postpone5", kNone, kPostpone5},
    {"action.lightSnooze", kNone, kLightSnooze},
}};

// Counted after decoding, so a text of 240 two-byte characters takes 480 bytes and still fits.
constexpr std::size_t kMaxCodePoints = 240;
constexpr std::size_t kMaxPlaceholderName = 32;

// Decodes UTF-8 into code points; the texts come from the JSON reader and are well formed,
// but a stray byte is kept as its own value rather than dropped.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = utf8::decode(s, i, cp);
    // A length of 0 means nothing was decoded. Stepping one byte keeps the loop moving; otherwise
    // it would never end.
    if (len == 0) cp = static_cast<unsigned char>(s[i]), len = 1;
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The first range includes tab and newline, and 0x2028 and 0x2029 are the Unicode line and
// paragraph separators, so an accepted text is a single line. The remaining code points control
// text direction.
bool is_forbidden(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'<' || c == U'>' || c == 0x061C ||
         c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_name_rest(char32_t c) {
  return is_lower(c) || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool valid_placeholder_name(const std::vector<char32_t>& cps, std::size_t begin, std::size_t end) {
  const std::size_t len = end - begin;
  // `end` is exclusive. The empty case must leave before cps[begin] is read: for "{}" that
  // position already holds the closing brace.
  if (len == 0 || len > kMaxPlaceholderName) return false;
  if (!is_lower(cps[begin])) return false;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (!is_name_rest(cps[i])) return false;
  }
  return true;
}

// Placeholder names in order of appearance, or nullopt when the braces are malformed.
std::optional<std::vector<std::string>> placeholder_names(const std::vector<char32_t>& cps) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Matched closing braces are skipped below, so one met here has no opener. There is no escape
    // for a literal brace.
    if (cps[i] == U'}') return std::nullopt;
    if (cps[i] != U'{') continue;
    std::size_t close = i + 1;
    while (close < cps.size() && cps[close] != U'}') ++close;
    if (close == cps.size()) return std::nullopt;
    // This also rejects nesting: "{a{b}" yields the name "a{b", and a brace is not a name
    // character. Accepted names are pure ASCII, so the narrowing to char below loses nothing.
    if (!valid_placeholder_name(cps, i + 1, close)) return std::nullopt;
    std::string name;
    for (std::size_t k = i + 1; k < close; ++k) name.push_back(static_cast<char>(cps[k]));
    names.push_back(std::move(name));
    // In "Break in {mmss}!" the braces are at 9 and 14; the loop's increment then resumes at 15.
    i = close;
  }
  return names;
}

}  // namespace

std::span<const ReminderCopyKeySpec> reminder_copy_keys() { return kCopyKeys; }

const ReminderCopyKeySpec* find_reminder_copy_key(std::string_view key) {
  for (const auto& spec : kCopyKeys) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

bool is_accepted_copy_locale(std::string_view locale) {
  return settings::is_supported_locale(locale);
}

CopyTextCheck validate_reminder_copy_text(std::string_view key, std::string_view text) {
  const ReminderCopyKeySpec* spec = find_reminder_copy_key(key);
  // The key comes first because the placeholder check needs its row.
  if (spec == nullptr) return runtime::failure(CopyTextError::UnknownKey);
  const std::vector<char32_t> cps = code_points(text);
  if (cps.empty() || cps.size() > kMaxCodePoints) return runtime::failure(CopyTextError::Length);
  if (std::any_of(cps.begin(), cps.end(), is_forbidden)) return runtime::failure(CopyTextError::ForbiddenCharacter);
  auto names = placeholder_names(cps);
  if (!names) return runtime::failure(CopyTextError::MalformedBraces);
  // Each of the key's placeholders exactly once, and no other name.
  bool matches = names->size() == spec->placeholders.size();
  // The size test catches extra names that this loop cannot see: "{mmss} {other}" contains mmss
  // once but has two names where one is wanted. For a key without placeholders the size test alone
  // decides.
  for (std::string_view wanted : spec->placeholders) {
    if (std::count(names->begin(), names->end(), wanted) != 1) matches = false;
  }
  if (!matches) return runtime::failure(CopyTextError::PlaceholderMismatch);
  return std::string(text);
}

std::optional<std::string> lookup_reminder_copy_override(const AdvancedCopyDto& copy,
                                                         std::string_view locale,
                                                         std::string_view key) {
  const std::string trimmed(settings::trim_unicode_whitespace(locale));
  auto map = copy.locales.find(trimmed);
  if (map == copy.locales.end()) return std::nullopt;
  auto text = map->second.find(std::string(key));
  if (text == map->second.end()) return std::nullopt;
  return text->second;
}

std::optional<std::string> render_reminder_copy_override(
    const AdvancedCopyDto& copy, std::string_view locale, std::string_view key,
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::optional<std::string> source = lookup_reminder_copy_override(copy, locale, key);
  // The fallback works per key, so a locale that has other texts but not this one still gets the
  // default.
  if (!source) {
    auto text = copy.default_texts.find(std::string(key));
    if (text == copy.default_texts.end()) return std::nullopt;
    source = text->second;
  }
  std::string out;
  std::string_view rest = *source;
  while (true) {
    const auto open = rest.find('{');
    if (open == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    out.append(rest.substr(0, open));
    const auto close = rest.find('}', open + 1);
    // Giving up here or on a missing value discards what was built so far, so no half-filled text
    // is returned.
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    auto value = std::find_if(values.begin(), values.end(),
                              [&](const auto& pair) { return pair.first == name; });
    if (value == values.end()) return std::nullopt;
    // The value goes to the output and is not scanned again, so braces inside it stay literal.
    // With mmss as "00:30", "In {mmss}!" gives "In 00:30" here, and the remaining "!" is added on
    // the next pass.
    out.append(value->second);
    rest.remove_prefix(close + 1);
  }
}

}  // namespace tovrane::advanced_customization
