#pragma once
// Idle time from mutter's idle monitor (GNOME), on the session bus: it sees all the session's
// input, Wayland windows' included.
#include <memory>
#include <string>

#include "platform/idle_source.h"

namespace tovrane::platform {

// Null with `error` set when there is no session bus or nobody owns org.gnome.Mutter.IdleMonitor
// on it. `bus_address` null means the session bus ($DBUS_SESSION_BUS_ADDRESS, else the
// user's bus in $XDG_RUNTIME_DIR); no bus is ever started for it.
std::unique_ptr<IdleTimeSource> make_mutter_idle_time_source(std::string& error,
                                                             const char* bus_address = nullptr);

}  // namespace tovrane::platform
