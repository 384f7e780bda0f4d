// The idle source of this session: on a Wayland session the compositor's own (mutter's idle
// monitor, else ext_idle_notifier_v1, else org_kde_kwin_idle), since Xwayland sees no input that
// goes to Wayland windows; then, and on X11, the X server's XScreenSaver extension.
#include "platform/linux/idle_linux.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "platform/idle_source.h"
#include "platform/linux/idle_mutter.h"
#include "platform/linux/idle_wayland.h"
#include "platform/linux/idle_x11.h"
#include "runtime/ascii.h"

namespace tovrane::platform {

namespace {

constexpr std::string_view kIdleSourceTarget = "tovrane_lib::idle";

struct IdleCandidate {
  std::string_view name;
  std::function<std::unique_ptr<IdleTimeSource>(std::string&)> make;
};

}  // namespace

bool wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display && *wayland_display) return true;
  return session_type && ascii::lower(session_type) == "wayland";
}

std::unique_ptr<IdleTimeSource> make_idle_time_source(std::string& error) {
  std::vector<IdleCandidate> candidates;
  if (wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
    candidates.push_back({"org.gnome.Mutter.IdleMonitor", [](std::string& e) { return make_mutter_idle_time_source(e); }});
    candidates.push_back({"Wayland", [](std::string& e) { return make_wayland_idle_time_source(e); }});
  }
  candidates.push_back({"XScreenSaver", [](std::string& e) { return make_x11_idle_time_source(e); }});

  std::string reasons;
  for (const IdleCandidate& c : candidates) {
    std::string why;
    if (auto source = c.make(why)) return source;
    log::info(kIdleSourceTarget, "Idle source unavailable", {{"source", std::string(c.name)}, {"error", why}});
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(c.name) + ": " + why;
  }
  error = std::move(reasons);
  return nullptr;
}

}  // namespace tovrane::platform
