#pragma once
// What a window manager makes of our windows on X11 and Xwayland: who may take the keyboard,
// who is placed where it asks, and where the pointer can be seen. Every function does nothing
// (or answers no) off X11.
#include <QRect>

#include <optional>
#include <string>

class QWidget;

namespace tovrane::shell::x11 {

// The running window manager's name as it gives it (_NET_SUPPORTING_WM_CHECK, _NET_WM_NAME);
// empty without one.
std::string window_manager_name();

// True where the window manager puts every window it manages where it likes, whatever the
// window asks for: the X11 window manager inside the wlroots compositors (sway), which centres
// floating windows on the focused output. A window that must sit where it is put is then kept
// out of its hands (override-redirect).
bool window_manager_ignores_positions();

// True in a Wayland session (the program then runs on Xwayland).
bool wayland_session();

// Keeps the window from ever taking the keyboard. A window manager focuses a window that asks
// for input in its hints or offers WM_TAKE_FOCUS (Qt offers it on every window), and under
// Wayland the compositor then moves the keyboard from the user's window to Xwayland, where the
// keys are lost; so the hint says no input and WM_TAKE_FOCUS goes. A `notification` also gets
// that window type: window managers then leave it where it is put, and wlroots' Xwayland never
// gives the keyboard to an override-redirect notification as it maps (it does to any other
// override-redirect window). Window managers let the user move no notification, so a window
// that is dragged keeps its type while it is managed. Call once the native window exists,
// before it is mapped, and again after its flags change (Qt writes the type again then).
void refuse_keyboard(QWidget* window, bool notification);

// The window's rectangle on the screen as the X server has it now (its frame's, for a window
// with one); none off X11 or for a window that is not mapped.
std::optional<QRect> placed_rect(QWidget* window);

// Whether the pointer is over one of the display's windows now (one that shows: a window
// manager's input-only windows do not count). On Xwayland the pointer is seen only while it is
// over an X11 window; elsewhere X keeps it where it left them, over the bare root window.
bool pointer_over_a_window();

}  // namespace tovrane::shell::x11
