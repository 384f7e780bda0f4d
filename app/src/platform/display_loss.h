#pragma once
// The end of the connection to the X server. Xlib's own answer to a broken connection prints a
// line on standard error and exits at once, from whichever thread noticed, leaving nothing in
// the log. The handler set here is told the display's name and the system's reason instead; it
// must end the process (if it returns, the process exits with code 1).
#include <string>

namespace tovrane::platform {

using DisplayLostHandler = void (*)(const std::string& display, const std::string& reason);

// Process-wide; set it after the toolkit has made its own connection, which installs a handler
// of its own.
void on_display_lost(DisplayLostHandler handler);

}  // namespace tovrane::platform
