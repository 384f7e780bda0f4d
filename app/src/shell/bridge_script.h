#pragma once
// The script the shell puts into every page before the page's own scripts run: it defines the
// global interface object window.__TOVRANE__ for pages of our own origin only.
#include <string>
#include <string_view>

namespace tovrane::shell {

// `channel_library` is the web channel's client library (qwebchannel.js), kept private inside
// the script's closure.
std::string bridge_script(std::string_view channel_library);

}  // namespace tovrane::shell
