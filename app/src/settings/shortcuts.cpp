/*
 * Reads shortcut text such as "shift + ctrl + p" into a set of modifier bits and one canonical key
 * name, and uses that form to accept settings and to find two actions on the same keys.
 * parse_accelerator splits the text at plus signs and tries each piece as a modifier, then as a
 * key. Accelerator::text writes the result back in one fixed order, so equal combinations give
 * equal text. The action table links ids, settings fields and enum values, and Debounce uses those
 * values to pick the cell that holds an action's last accepted time.
 */
#include "settings/shortcuts.h"

#include "runtime/ascii.h"

#include "runtime/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

namespace tovrane::shortcuts {

namespace {

// The length of the one UTF-8 code point that makes up `s`, or 0 when `s` is not exactly one
// well-formed code point. Also hands back the code point.
std::size_t single_code_point(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  const std::size_t len = utf8::decode(s, 0, out);
  // Bytes left over after the first code point mean a longer text: "ab" gives 0 and is then looked
  // up as a key name.
  return len == s.size() ? len : 0;
}

// Expects text already in lower case. "cmd" alone means Super, while the "cmdorctrl" spellings
// mean Ctrl.
std::optional<std::uint8_t> modifier_named(const std::string& lower) {
  static const std::map<std::string, std::uint8_t, std::less<>> kNames = {
      {"cmdorctrl", kCtrl}, {"commandorcontrol", kCtrl}, {"cmdorcontrol", kCtrl}, {"commandorctrl", kCtrl},
      {"ctrl", kCtrl},      {"control", kCtrl},          {"shift", kShift},      {"alt", kAlt},
      {"option", kAlt},     {"super", kSuper},           {"cmd", kSuper},        {"command", kSuper},
      {"meta", kSuper},
  };
  auto it = kNames.find(lower);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// Named keys: lower-case spelling -> canonical name (one character for punctuation).
const std::map<std::string, std::string, std::less<>>& named_keys() {
  // Built on the first call and shared from then on; C++ makes the initialisation of a local
  // static thread-safe.
  static const std::map<std::string, std::string, std::less<>> kKeys = [] {
    std::map<std::string, std::string, std::less<>> m = {
        {"space", "Space"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"up", "Up"},
        {"arrowup", "Up"},
        {"down", "Down"},
        {"arrowdown", "Down"},
        {"left", "Left"},
        {"arrowleft", "Left"},
        {"right", "Right"},
        {"arrowright", "Right"},
        {"printscreen", "PrintScreen"},
        {"scrolllock", "ScrollLock"},
        {"pause", "Pause"},
        {"numpadadd", "NumpadAdd"},
        {"numadd", "NumpadAdd"},
        {"numpadsubtract", "NumpadSubtract"},
        {"numsub", "NumpadSubtract"},
        {"numpadmultiply", "NumpadMultiply"},
        {"nummult", "NumpadMultiply"},
        {"numpaddivide", "NumpadDivide"},
        {"numdiv", "NumpadDivide"},
        {"numpaddecimal", "NumpadDecimal"},
        {"numdec", "NumpadDecimal"},
        {"numpadenter", "NumpadEnter"},
        {"audiovolumeup", "AudioVolumeUp"},
        {"volumeup", "AudioVolumeUp"},
        {"audiovolumedown", "AudioVolumeDown"},
        {"volumedown", "AudioVolumeDown"},
        {"audiovolumemute", "AudioVolumeMute"},
        {"volumemute", "AudioVolumeMute"},
        {"mediaplaypause", "MediaPlayPause"},
        {"mediastop", "MediaStop"},
        {"mediatracknext", "MediaTrackNext"},
        {"medianexttrack", "MediaTrackNext"},
        {"mediatrackprevious", "MediaTrackPrevious"},
        {"mediaprevtrack", "MediaTrackPrevious"},
        {"plus", "+"},
        {"minus", "-"},
        {"equal", "="},
        {"comma", ","},
        {"period", "."},
        {"slash", "/"},
        {"backslash", "\\"},
        {"semicolon", ";"},
        {"quote", "'"},
        {"backquote", "`"},
        {"bracketleft", "["},
        {"bracketright", "]"},
    };
    for (int n = 1; n <= 24; ++n) m.emplace(fmt::format("f{}", n), fmt::format("F{}", n));
    // "numpad5" and "num5" name the keypad key, while "digit5" gives plain "5", the same name the
    // character itself gets.
    for (int d = 0; d <= 9; ++d) {
      m.emplace(fmt::format("numpad{}", d), fmt::format("Numpad{}", d));
      m.emplace(fmt::format("num{}", d), fmt::format("Numpad{}", d));
      m.emplace(fmt::format("digit{}", d), fmt::format("{}", d));
    }
    for (char c = 'a'; c <= 'z'; ++c) {
      // "keyp" gives "P", matching what key_named returns for a typed "p".
      m.emplace(std::string("key") + c, std::string(1, static_cast<char>(c - 'a' + 'A')));
    }
    return m;
  }();
  return kKeys;
}

// A single character stands for itself; anything longer has to be in the table, in any ASCII case.
// Both ways lead to the same canonical name, so "," and "comma" are one key.
std::optional<std::string> key_named(std::string_view token) {
  char32_t cp = 0;
  if (const std::size_t len = single_code_point(token, cp); len > 0) {
    // The space character is refused here and is reached by the name "space" instead.
    if (cp < 0x21 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return std::nullopt;  // blanks, controls
    // Only ASCII letters are raised to upper case; other characters keep the case they were typed
    // in.
    if (cp >= 'a' && cp <= 'z') return std::string(1, static_cast<char>(cp - 'a' + 'A'));
    return std::string(token);
  }
  const auto& keys = named_keys();
  auto it = keys.find(ascii::lower(token));
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Empty for keys with longer names such as "Enter" or "F5".
std::optional<char32_t> Accelerator::character() const {
  char32_t cp = 0;
  if (single_code_point(key, cp) == 0) return std::nullopt;
  return cp;
}

// The order Ctrl, Alt, Shift, Super is fixed whatever order was typed, and find_shortcut_conflict
// relies on that. The plus key gives "Ctrl++", which parse_accelerator reads back.
std::string Accelerator::text() const {
  std::string out;
  if (modifiers & kCtrl) out += "Ctrl+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kSuper) out += "Super+";
  return out + key;
}

// Accepts any number of modifiers and exactly one key, in any order, with blanks around the
// pieces. A key without modifiers passes here; validate_shortcut is stricter.
runtime::Result<Accelerator> parse_accelerator(std::string_view text) {
  using Result = runtime::Result<Accelerator>;
  std::string_view rest = settings::trim_unicode_whitespace(text);
  if (rest.empty()) return Result::failure("empty shortcut");

  std::vector<std::string_view> tokens;
  std::optional<std::string_view> plus_key;
  // A final "++" is a "+" separator followed by the plus key itself.
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "++") {
    // For "Ctrl++" this sets "+" aside and leaves "Ctrl" to be split. Without it the split would
    // give two empty pieces and fail.
    plus_key = rest.substr(rest.size() - 1);
    rest = rest.substr(0, rest.size() - 2);
    if (settings::trim_unicode_whitespace(rest).empty()) return Result::failure("no modifier before the \"+\" key");
  }
  // Each piece ends at the next plus sign, the last one at the end of the text. "Ctrl+" therefore
  // gives "Ctrl" and an empty piece, which is refused below.
  while (true) {
    const std::size_t plus = rest.find('+');
    tokens.push_back(settings::trim_unicode_whitespace(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  if (plus_key) tokens.push_back(*plus_key);

  Accelerator accelerator;
  std::optional<std::string> key_token;
  for (std::string_view token : tokens) {
    if (token.empty()) return Result::failure("empty key name between \"+\" signs");
    if (auto modifier = modifier_named(ascii::lower(token))) {
      // Bits are combined with OR, so naming a modifier twice changes nothing.
      accelerator.modifiers |= *modifier;
      continue;
    }
    auto key = key_named(token);
    if (!key) return Result::failure(fmt::format("unknown key \"{}\"", token));
    // Refused even when the same key is repeated, as in "Ctrl+A+A".
    if (key_token) return Result::failure(fmt::format("more than one key: \"{}\" and \"{}\"", *key_token, token));
    // Kept as typed for the message above, while the accelerator gets the canonical name.
    key_token = std::string(token);
    accelerator.key = std::move(*key);
  }
  if (!key_token) return Result::failure("no key, only modifiers");
  return accelerator;
}

// Absent and blank texts both succeed with an empty value, meaning no shortcut. An accepted text
// is only trimmed, not rewritten, so the user's spelling and order are kept.
runtime::Result<std::optional<std::string>> validate_shortcut(const std::optional<std::string>& shortcut) {
  using Result = runtime::Result<std::optional<std::string>>;
  if (!shortcut) return std::optional<std::string>();
  const std::string_view trimmed = settings::trim_unicode_whitespace(*shortcut);
  if (trimmed.empty()) return std::optional<std::string>();
  // Requiring a plus sign is enough to require a modifier: the text then has at least two pieces,
  // and the parser allows only one key among them. A lone "F5" is refused here.
  if (trimmed.find('+') == std::string_view::npos) return Result::failure(std::string(kMissingModifierText));
  auto parsed = parse_accelerator(trimmed);
  if (!parsed) return Result::failure(std::string(kInvalidFormatPrefix) + parsed.error());
  return std::optional<std::string>(std::string(trimmed));
}

// Rows must stand in the order of the Action values, because action_id uses the value as an index.
const std::array<ActionInfo, kActionCount>& actions() {
  using S = settings::AppSettings;
  static const std::array<ActionInfo, kActionCount> kActions = {{
      {Action::PauseResume, "pause_resume", "shortcutPauseResume", &S::shortcut_pause_resume},
      {Action::SkipBreak, "skip_break", "shortcutSkipBreak", &S::shortcut_skip_break},
      {Action::OpenSettings, "open_settings", "shortcutOpenSettings", &S::shortcut_open_settings},
      {Action::NoInterruptions, "no_interruptions", "shortcutNoInterruptions", &S::shortcut_no_interruptions},
  }};
  return kActions;
}

std::string_view action_id(Action action) { return actions()[static_cast<std::size_t>(action)].id; }

// The way back from id to action; an id not in the table gives an empty result.
std::optional<Action> action_from_id(std::string_view id) {
  for (const ActionInfo& info : actions()) {
    if (info.id == id) return info.action;
  }
  return std::nullopt;
}

// Goes through the actions in table order and stops at the first clash, quoting the later action's
// text and naming the earlier action that holds it.
std::optional<std::string> find_shortcut_conflict(const settings::AppSettings& settings) {
  // Two texts that name the same keys ("CmdOrCtrl+Shift+P", "shift+ctrl+p") are one shortcut:
  // only one of them could ever be registered. A text that does not parse is compared as it is.
  std::map<std::string, std::string_view, std::less<>> seen;
  for (const ActionInfo& info : actions()) {
    const std::optional<std::string>& text = settings.*(info.field);
    if (!text) continue;
    const auto parsed = parse_accelerator(*text);
    // The prefixes keep parsed combinations and raw texts apart, so an unreadable text can only
    // clash with an identical one.
    const std::string combination = parsed ? "keys:" + parsed.value().text() : "text:" + *text;
    auto [it, inserted] = seen.emplace(combination, info.id);
    if (!inserted) return fmt::format("Shortcut \"{}\" is already assigned to {}", *text, it->second);
  }
  return std::nullopt;
}

// Instants before 1970 become 0 instead of a huge unsigned value. Parts of a millisecond are
// dropped: 1,999,999 ns gives 1.
std::uint64_t unix_millis(std::int64_t unix_nanos) {
  if (unix_nanos < 0) return 0;
  return static_cast<std::uint64_t>(unix_nanos) / 1'000'000u;
}

Debounce::Verdict Debounce::check(std::string_view action_id, std::uint64_t now_ms) {
  const auto action = action_from_id(action_id);
  // An unknown id has no cell, so it is let through and nothing is recorded for it.
  if (!action) return Verdict{true, 0, now_ms};
  std::atomic<std::uint64_t>& cell = cells_[static_cast<std::size_t>(*action)];
  // A load and a separate exchange: events of one action are handled one at a time on the main
  // thread, so nothing can slip in between.
  const std::uint64_t last = cell.load();
  // A time earlier than the last one counts as 0 elapsed; the unsigned subtraction would otherwise
  // wrap to a huge value and let the event pass.
  const std::uint64_t elapsed = now_ms >= last ? now_ms - last : 0;
  // A refused event does not move the stored time, so a steady run of repeats still gets one
  // through each time kWindowMs has passed since the last accepted one.
  if (elapsed < kWindowMs) return Verdict{false, last, now_ms};
  cell.exchange(now_ms);
  return Verdict{true, last, now_ms};
}

}  // namespace tovrane::shortcuts
