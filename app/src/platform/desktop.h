#pragma once
// The desktop environment of the user's session, as the session names it in
// XDG_CURRENT_DESKTOP: a colon-separated list, most specific first ("ubuntu:GNOME").
#include "runtime/ascii.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::platform {

// The session's desktop list; none when the variable is not set.
inline std::optional<std::string> current_desktop() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  if (!value) return std::nullopt;
  return std::string(value);
}

// Whether one of the names in the list is GNOME (any case).
inline bool desktop_is_gnome(std::string_view desktops) {
  while (true) {
    const auto colon = desktops.find(':');
    const std::string_view name = desktops.substr(0, colon);
    if (ascii::lower(name) == "gnome") return true;
    if (colon == std::string_view::npos) return false;
    desktops.remove_prefix(colon + 1);
  }
}

}  // namespace tovrane::platform
