#pragma once
// Idle time from the X server's screen-saver extension (milliseconds since the last input).
#include <memory>
#include <string>

#include "platform/idle_source.h"

namespace tovrane::platform {

// The source for this desktop, or null with `error` set when there is no X display or the
// server lacks the XScreenSaver extension. `display_name` null means $DISPLAY.
std::unique_ptr<IdleTimeSource> make_x11_idle_time_source(std::string& error,
                                                          const char* display_name = nullptr);

}  // namespace tovrane::platform
