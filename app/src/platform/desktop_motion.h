#pragma once
// Whether the desktop asks applications to keep motion down (GNOME's and GTK's "animations" off,
// KDE's animation speed at "instant"): the pages' prefers-reduced-motion follows it. Each desktop
// keeps the setting in its own place; this says which place speaks for the session and what it
// says. Inline, because the page module, which links none of the program's libraries, reads it.
#include "runtime/ascii.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::platform {

// What each place says, or none where it says nothing (no such service, file or key, or a value
// that cannot be read).
struct AnimationSettings {
  // The session's XDG_CURRENT_DESKTOP list ("ubuntu:GNOME").
  std::string desktops{};
  // org.gnome.desktop.interface enable-animations, through the settings portal.
  std::optional<bool> portal_enable_animations{};
  // KDE's AnimationDurationFactor (0 is "instant": no animations at all), through the settings
  // portal, which a KDE session's portal serves under org.kde.kdeglobals.KDE.
  std::optional<double> portal_animation_factor{};
  // The same factor in the [KDE] group of kdeglobals in the configuration folders.
  std::optional<double> kdeglobals_animation_factor{};
  // gtk-enable-animations in GTK's settings.ini, where desktops without a portal keep it.
  std::optional<bool> gtk_enable_animations{};
};

struct MotionPreference {
  bool reduce = false;
  // Where the answer came from, for the log: "portal", "portal-kde", "kdeglobals", "gtk" or
  // "none" (nothing said anything: no preference).
  std::string_view source = "none";
};

// Whether one of the names in the desktop list is KDE (any case).
inline bool desktop_is_kde(std::string_view desktops) {
  while (true) {
    const auto colon = desktops.find(':');
    if (ascii::lower(desktops.substr(0, colon)) == "kde") return true;
    if (colon == std::string_view::npos) return false;
    desktops.remove_prefix(colon + 1);
  }
}

// A KDE session answers with its own factor (its portal's, else its file's); then the portal's
// GNOME key, which the desktop's own portal serves from its settings; then a factor the portal
// serves in another session; GTK's file last, where desktops without a portal keep the setting.
// kdeglobals outside a KDE session is what a KDE session once left, not this desktop's setting.
inline MotionPreference motion_preference(const AnimationSettings& s) {
  const auto from_factor = [](double factor, std::string_view source) {
    return MotionPreference{.reduce = factor <= 0.0, .source = source};
  };
  if (desktop_is_kde(s.desktops)) {
    if (s.portal_animation_factor) return from_factor(*s.portal_animation_factor, "portal-kde");
    if (s.kdeglobals_animation_factor) return from_factor(*s.kdeglobals_animation_factor, "kdeglobals");
  }
  if (s.portal_enable_animations) return {.reduce = !*s.portal_enable_animations, .source = "portal"};
  if (s.portal_animation_factor) return from_factor(*s.portal_animation_factor, "portal-kde");
  if (s.gtk_enable_animations) return {.reduce = !*s.gtk_enable_animations, .source = "gtk"};
  return {};
}

// --- the files --------------------------------------------------------------------------------

// The value of `key` in `[group]` of an INI-style file, as the desktops' own readers see it: the
// last group of that name wins over earlier ones, white space around names and values is not
// theirs, and KDE's marks after a name ("[KDE][$i]", "Key[$i]=") do not change it.
inline std::optional<std::string> ini_value(std::string_view text, std::string_view group, std::string_view key) {
  std::optional<std::string> found;
  bool in_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = ascii::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      in_group = close != std::string_view::npos && ascii::trim(line.substr(1, close - 1)) == group;
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    if (const auto marker = name.find('['); marker != std::string_view::npos) {
      // A localised value ("Key[de]") is another key; a mark ("Key[$i]": immutable) is the same.
      if (name.substr(marker, 2) != "[$") continue;
      name = name.substr(0, marker);
    }
    if (ascii::trim(name) == key) found = std::string(ascii::trim(line.substr(equals + 1)));
  }
  return found;
}

inline std::optional<bool> parse_flag(std::string_view value) {
  const std::string v = ascii::lower(ascii::trim(value));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

inline std::optional<double> parse_factor(std::string_view value) {
  value = ascii::trim(value);
  double factor = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), factor);
  if (error != std::errc() || end != value.data() + value.size() || !(factor >= 0)) return std::nullopt;
  return factor;
}

// AnimationDurationFactor of kdeglobals' [KDE] group.
inline std::optional<double> kdeglobals_animation_factor(std::string_view kdeglobals) {
  const auto value = ini_value(kdeglobals, "KDE", "AnimationDurationFactor");
  return value ? parse_factor(*value) : std::nullopt;
}

// gtk-enable-animations of a GTK settings.ini's [Settings] group.
inline std::optional<bool> gtk_enable_animations(std::string_view settings_ini) {
  const auto value = ini_value(settings_ini, "Settings", "gtk-enable-animations");
  return value ? parse_flag(*value) : std::nullopt;
}

// --- the session ------------------------------------------------------------------------------

// Reads every place from this session: the settings portal on the session bus (`bus_address`,
// else $DBUS_SESSION_BUS_ADDRESS or the user's bus; never a bus started for it, and never more
// than a moment's wait for a portal that does not answer) and the files in the configuration
// folders ($XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS). Linux only.
AnimationSettings read_animation_settings(const char* bus_address = nullptr);

}  // namespace tovrane::platform
