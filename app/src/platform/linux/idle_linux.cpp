// The idle source of this session: on a Wayland session the compositor's own (mutter's idle
// monitor, else ext_idle_notifier_v1, else org_kde_kwin_idle), since Xwayland sees no input that
// goes to Wayland windows; then, and on X11, the X server's XScreenSaver extension.
#include "platform/linux/idle_linux.h"

#include <cstdlib>
#include <string>

#include "logging/logging.h"
#include "platform/idle_source.h"
#include "platform/linux/idle_mutter.h"
#include "platform/linux/idle_wayland.h"
#include "platform/linux/idle_x11.h"
#include "runtime/ascii.h"

namespace tovrane::platform {

namespace {

constexpr std::string_view kIdleSourceTarget = "tovrane_lib::idle";

// What is tried for a source, under the name the log gives it: one Wayland connection serves
// both of the compositor's protocols.
std::string_view maker_name(IdleSource source) {
  switch (source) {
    case IdleSource::MutterIdleMonitor: return "org.gnome.Mutter.IdleMonitor";
    case IdleSource::ExtIdleNotifier:
    case IdleSource::KdeKwinIdle: return "Wayland";
    case IdleSource::XScreenSaver: return "XScreenSaver";
  }
  return "unknown";
}

std::unique_ptr<IdleTimeSource> make(IdleSource source, std::string& why) {
  switch (source) {
    case IdleSource::MutterIdleMonitor: return make_mutter_idle_time_source(why);
    case IdleSource::ExtIdleNotifier:
    case IdleSource::KdeKwinIdle: return make_wayland_idle_time_source(why);
    case IdleSource::XScreenSaver: return make_x11_idle_time_source(why);
  }
  return nullptr;
}

}  // namespace

bool wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display && *wayland_display) return true;
  return session_type && ascii::lower(session_type) == "wayland";
}

std::optional<IdleSource> choose_idle_source(const IdleOffer& offer) {
  auto offered = [&](IdleSource s) { return offer.available.count(s) > 0; };
  if (offer.wayland_session) {
    for (IdleSource s : {IdleSource::MutterIdleMonitor, IdleSource::ExtIdleNotifier, IdleSource::KdeKwinIdle}) {
      if (offered(s)) return s;
    }
  }
  if (offered(IdleSource::XScreenSaver)) return IdleSource::XScreenSaver;
  return std::nullopt;
}

std::unique_ptr<IdleTimeSource> make_idle_time_source(std::string& error) {
  // What answers is known only by asking: each source is offered until trying it says otherwise.
  IdleOffer offer{wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")),
                  {IdleSource::MutterIdleMonitor, IdleSource::ExtIdleNotifier, IdleSource::KdeKwinIdle,
                   IdleSource::XScreenSaver}};
  std::string reasons;
  while (auto pick = choose_idle_source(offer)) {
    std::string why;
    if (auto source = make(*pick, why)) return source;
    const std::string name(maker_name(*pick));
    log::info(kIdleSourceTarget, "Idle source unavailable", {{"source", name}, {"error", why}});
    if (!reasons.empty()) reasons += "; ";
    reasons += name + ": " + why;
    if (*pick == IdleSource::ExtIdleNotifier || *pick == IdleSource::KdeKwinIdle) {
      offer.available.erase(IdleSource::ExtIdleNotifier);
      offer.available.erase(IdleSource::KdeKwinIdle);
    } else {
      offer.available.erase(*pick);
    }
  }
  error = std::move(reasons);
  return nullptr;
}

}  // namespace tovrane::platform
