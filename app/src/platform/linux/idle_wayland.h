#pragma once
// Idle time from the Wayland compositor, over a Wayland connection of the program's own (the Qt
// shell talks X11 to Xwayland, which sees no input that goes to Wayland windows).
#include <memory>
#include <string>

#include "platform/idle_source.h"

namespace tovrane::platform {

// The compositor's ext_idle_notifier_v1, or its org_kde_kwin_idle where that is all it offers;
// null with `error` set when there is no compositor to connect to, or it offers neither.
// `display_name` null means $WAYLAND_DISPLAY.
std::unique_ptr<IdleTimeSource> make_wayland_idle_time_source(std::string& error,
                                                              const char* display_name = nullptr);

}  // namespace tovrane::platform
