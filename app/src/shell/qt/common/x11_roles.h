#pragma once
// What a window manager makes of our windows on X11 and Xwayland: who may take the keyboard,
// who is placed where it asks, and where the pointer can be seen. Every function does nothing
// (or answers no) off X11.
#include <QRect>

#include <cstdint>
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

// --- giving a window the keyboard ---------------------------------------------------------
//
// A window manager weighs a request for the keyboard by its timestamp: one older than the user's
// last key or click is refused (mutter), and Qt stamps its requests with the last event the
// process saw, which can be long past. The X server's own time comes back with the
// PropertyNotify of a change, so the window asks for one and takes the keyboard when the answer
// comes, through the event loop.

// What an X event says about the window: mapped, unmapped, or the server's time it asked for.
struct WindowNews {
  enum class Kind { None, Mapped, Unmapped, ServerTime } kind = Kind::None;
  std::uint32_t time = 0;
};
WindowNews read_window_event(QWidget* window, const void* xcb_event);

// Makes a change of no length to a property of the window: its PropertyNotify carries the
// server's time (see read_window_event). False off X11.
bool ask_server_time(QWidget* window);

// Gives the mapped window the keyboard at `time` (the server's): its _NET_WM_USER_TIME, then
// _NET_ACTIVE_WINDOW to the window manager, `for_user` saying the request comes on the user's
// behalf (source 2, as a pager's would) rather than the application's own (1). Without a window
// manager that takes such requests, or for a window it does not manage (`unmanaged`), the
// window sets the input focus itself; an unmanaged one grabs the keyboard too: the wlroots
// window manager puts back any focus a client sets, and keys would then reach no window.
// Returns false when the grab is refused.
bool take_keyboard(QWidget* window, std::uint32_t time, bool unmanaged, bool for_user);

// Ends the keyboard grab this process holds, if any.
void release_keyboard();

// The window's rectangle on the screen as the X server has it now (its frame's, for a window
// with one); none off X11 or for a window that is not mapped.
std::optional<QRect> placed_rect(QWidget* window);

// Whether the pointer is over one of the display's windows now (one that shows: a window
// manager's input-only windows do not count). On Xwayland the pointer is seen only while it is
// over an X11 window; elsewhere X keeps it where it left them, over the bare root window.
bool pointer_over_a_window();

}  // namespace tovrane::shell::x11
