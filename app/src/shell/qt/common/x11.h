#pragma once
// The few window-manager hints Qt does not expose, set on X11 directly.
#include <functional>

class QObject;
class QWidget;

namespace tovrane::shell::x11 {

// True when the application runs on an X11 display.
bool available();
// Adds or removes _NET_WM_STATE_SKIP_TASKBAR (and _SKIP_PAGER): on an unmapped window by
// editing its property before it is mapped, on a mapped one by asking the window manager.
void set_skip_taskbar(QWidget* window, bool skip);
// True when a compositing manager runs on the display's screen (it owns the _NET_WM_CM_S<n>
// selection of that screen), so windows can be translucent.
bool compositing_active();
// Calls `changed` on the event loop's thread each time a compositing manager starts or ends on
// that screen (the owner of its selection changes), with whether one runs now. Watches for as
// long as `owner` lives; does nothing without X11 or the XFixes extension.
void watch_compositing(QObject* owner, std::function<void(bool active)> changed);
// Returns once the X server has carried out every request this process has made so far.
void sync();

}  // namespace tovrane::shell::x11
