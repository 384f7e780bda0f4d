#pragma once
// Which idle source serves this session.
#include <string_view>

namespace tovrane::platform {

// A Wayland session: the compositor, not Xwayland, sees the user's input.
bool wayland_session(const char* wayland_display, const char* session_type);

}  // namespace tovrane::platform
