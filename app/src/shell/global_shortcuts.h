#pragma once
// The global-shortcut service of the desktop shell, without Qt: key combinations that reach the
// program wherever the keyboard focus is. On Linux it grabs the keys on the X11 root window
// (global_shortcuts_x11.cpp). Created empty at start-up and put under the application's
// management; set-up and the settings update register the user's shortcuts through it. In a
// Wayland session the compositor's own service takes them where it has one (KDE's kglobalaccel,
// global_shortcuts_kde.cpp); X11 grabs there reach only X11 windows.
#include "shell/host.h"
#include "settings/shortcuts.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tovrane::shell {

// Registration may come from any thread (set-up runs on the main thread, the settings update
// on the runtime); handlers always run on the main thread.
class GlobalShortcutService {
 public:
  using Handler = std::function<void()>;
  virtual ~GlobalShortcutService() = default;

  // Registers the combination. The handler runs on the main thread once for each press; a key
  // held down does not call it again, and releasing the key calls nothing. Fails when the
  // combination is taken (by another program, or already registered here) or the keyboard
  // has no key for it.
  virtual Status register_shortcut(const shortcuts::Accelerator& accelerator, Handler handler) = 0;
  // Releases every combination registered here.
  virtual Status unregister_all() = 0;

  // Where the shortcuts reach on this desktop: everywhere; only while a window of an X11
  // program has the keyboard (a Wayland session whose compositor offers no shortcut service);
  // nowhere (no display).
  enum class Reach { Everywhere, X11WindowsOnly, Nowhere };
  virtual Reach reach() const { return Reach::Everywhere; }
};

// The name of a reach for the pages: "everywhere", "x11-windows" or "nowhere".
inline std::string_view reach_name(GlobalShortcutService::Reach reach) {
  switch (reach) {
    case GlobalShortcutService::Reach::X11WindowsOnly: return "x11-windows";
    case GlobalShortcutService::Reach::Nowhere: return "nowhere";
    case GlobalShortcutService::Reach::Everywhere: break;
  }
  return "everywhere";
}

// The service of this desktop. Needs the application (and, on Linux, its X11 connection) to
// exist; without an X11 display every registration fails with an explanation.
std::shared_ptr<GlobalShortcutService> make_global_shortcut_service();

}  // namespace tovrane::shell
