#pragma once
// The script the shell puts into every page before the page's own scripts run: it defines the
// global interface object window.__TOVRANE__ for pages of our own origin only.
#include <string>
#include <string_view>

namespace tovrane::shell {

// Where the pages send their diagnostics: the crash-report address their reports are made for
// (they hand them to the back end, which sends them) and the analytics project. The back end
// fills it from the same build options it uses itself; an empty text turns that side off.
struct PageDiagnostics {
  std::string crash_report_dsn;
  std::string analytics_key;
  std::string analytics_host;
  bool operator==(const PageDiagnostics&) const = default;
};

// `channel_library` is the web channel's client library (qwebchannel.js), kept private inside
// the script's closure. A `time_scale` other than 1 (a test build's faster run) is handed to the
// pages as the object's `timeScale`, for the few countdowns they keep themselves. `diagnostics`
// becomes the object's frozen `diagnostics` record.
std::string bridge_script(std::string_view channel_library, double time_scale = 1.0,
                          const PageDiagnostics& diagnostics = {});

}  // namespace tovrane::shell
