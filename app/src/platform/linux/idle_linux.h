#pragma once
// Which idle source serves this session.
#include <optional>
#include <set>
#include <string_view>

namespace tovrane::platform {

// A Wayland session: the compositor, not Xwayland, sees the user's input.
bool wayland_session(const char* wayland_display, const char* session_type);

// The sources of idle time a Linux session may offer.
enum class IdleSource { MutterIdleMonitor, ExtIdleNotifier, KdeKwinIdle, XScreenSaver };

// What the session offers: its kind and the sources that answer in it.
struct IdleOffer {
  bool wayland_session = false;
  std::set<IdleSource> available;
};

// The source that serves the session: on a Wayland session mutter's idle monitor, else
// ext_idle_notifier_v1, else org_kde_kwin_idle; then, and on X11, the X server's XScreenSaver.
// The compositor's sources are never taken outside a Wayland session, where the X server sees
// all input. None when the session offers none of them.
std::optional<IdleSource> choose_idle_source(const IdleOffer& offer);

}  // namespace tovrane::platform
