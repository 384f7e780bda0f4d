#pragma once
// Global keyboard shortcuts, the parts that need no desktop: the accelerator notation
// ("CmdOrCtrl+Shift+P"), checking a shortcut text, finding two actions bound to the same text,
// the four actions and their settings fields, and the per-action debounce.
//
// Accelerator notation: names joined by "+", any number of modifiers and exactly one key, in
// any order, names compared without regard to case and blanks around each name ignored.
//   Modifiers: CmdOrCtrl, CommandOrControl (Ctrl on this platform), Ctrl, Control, Shift, Alt,
//              Option, Super, Cmd, Command, Meta (the last four: the Super key).
//   Keys: A-Z, 0-9, KeyA-KeyZ, Digit0-Digit9, F1-F24, Space, Enter, Return, Tab, Backspace,
//         Delete, Del, Escape, Esc, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right
//         (also ArrowUp ...), PrintScreen, ScrollLock, Pause, Numpad0-Numpad9 (also Num0 ...),
//         NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter,
//         AudioVolumeUp, AudioVolumeDown, AudioVolumeMute, MediaPlayPause, MediaStop,
//         MediaTrackNext, MediaTrackPrevious, the punctuation names Plus, Minus, Equal, Comma,
//         Period, Slash, Backslash, Semicolon, Quote, Backquote, BracketLeft, BracketRight, and
//         any other single printable character ("Ctrl+Shift+_", "Ctrl+Alt+ñ"); a final "++"
//         is the plus key ("Ctrl++").
#include "settings/settings.h"
#include "settings/settings_store.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shortcuts {

inline constexpr std::string_view kMissingModifierText = "Shortcut must include at least one modifier key";
inline constexpr std::string_view kInvalidFormatPrefix = "Invalid shortcut format: ";

// Modifier bits of an accelerator.
enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kShift = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  // The key in its canonical form: one character (letters in upper case: "P", "5", "-", "ñ")
  // or a key name of at least two characters ("F5", "Space", "Left", "Numpad0").
  std::string key;

  bool is_character() const { return character().has_value(); }
  // The key's character when it is one.
  std::optional<char32_t> character() const;
  // The canonical text, modifiers in the order Ctrl, Alt, Shift, Super ("Ctrl+Shift+P").
  std::string text() const;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Parses an accelerator text; the error is the reason alone (no prefix).
runtime::Result<Accelerator> parse_accelerator(std::string_view text);

// Checks a shortcut text as the settings page and the settings update do: absent or blank
// gives no text; otherwise the trimmed text, unchanged, when it holds a "+" and parses.
// Errors: kMissingModifierText, or kInvalidFormatPrefix followed by the parser's reason.
runtime::Result<std::optional<std::string>> validate_shortcut(const std::optional<std::string>& shortcut);

// The four actions, always taken in this order.
enum class Action : std::uint8_t { PauseResume = 0, SkipBreak = 1, OpenSettings = 2, NoInterruptions = 3 };
inline constexpr std::size_t kActionCount = 4;

struct ActionInfo {
  Action action;
  std::string_view id;        // "pause_resume", ...
  std::string_view json_key;  // "shortcutPauseResume", ...
  std::optional<std::string> settings::AppSettings::*field;
};
const std::array<ActionInfo, kActionCount>& actions();
std::string_view action_id(Action action);
std::optional<Action> action_from_id(std::string_view id);

// The first shortcut bound to two actions: "Shortcut \"<text>\" is already assigned to
// <earlier action id>", with the later action's text. Texts that parse are compared as the keys
// they name (modifier spellings, order, letter case and blanks do not count); others byte for
// byte. Absent ones are skipped.
std::optional<std::string> find_shortcut_conflict(const settings::AppSettings& settings);

// Milliseconds since the Unix epoch, truncated; an instant before the epoch reads as 0.
std::uint64_t unix_millis(std::int64_t unix_nanos);

// One cell per action holding the time of its last accepted event (ms since the
// epoch, 0 at first). An event less than 200 ms after the last accepted one of the same action
// is refused; a clock that went back reads as 0 ms elapsed, so events stay refused until the
// clock passes the stored time by 200 ms. Cells are never reset.
class Debounce {
 public:
  static constexpr std::uint64_t kWindowMs = 200;

  struct Verdict {
    bool accepted = false;
    std::uint64_t last_ms = 0;
    std::uint64_t now_ms = 0;
  };
  // For an action id that has no cell, always accepted.
  Verdict check(std::string_view action_id, std::uint64_t now_ms);

 private:
  std::array<std::atomic<std::uint64_t>, kActionCount> cells_{};
};

}  // namespace tovrane::shortcuts
