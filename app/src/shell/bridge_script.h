#pragma once
// The script the shell puts into every page before the page's own scripts run: it defines the
// global interface object window.__TOVRANE__ for pages of our own origin only.
#include <string>
#include <string_view>

namespace tovrane::shell {

// `channel_library` is the web channel's client library (qwebchannel.js), kept private inside
// the script's closure. A `time_scale` other than 1 (a test build's faster run) is handed to the
// pages as the object's `timeScale`, for the few countdowns they keep themselves.
std::string bridge_script(std::string_view channel_library, double time_scale = 1.0);

}  // namespace tovrane::shell
