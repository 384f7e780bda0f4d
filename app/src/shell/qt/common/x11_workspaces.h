#pragma once
// Keeping a window on every virtual desktop of an X11 session.
class QWidget;

namespace tovrane::shell::x11 {

// Sets _NET_WM_DESKTOP to "all desktops" (0xFFFFFFFF) on the window, read by the window manager
// when the window is mapped. Does nothing off X11.
void set_on_all_workspaces(QWidget* window);

}  // namespace tovrane::shell::x11
