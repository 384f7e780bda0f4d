#include "shell/qt/common/x11_roles.h"

#include "shell/qt/common/x11_xcb.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tovrane::shell::x11 {
namespace {

// A property's 32-bit values; empty when it is absent or of another type.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  std::vector<std::uint32_t> values;
  auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1024);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    if (reply->format == 32 && reply->type == type) {
      auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  return values;
}

// The property that tells Qt's X11 plugin which _NET_WM_WINDOW_TYPE to write, and its value
// for a notification (QXcbWindow::Notification).
constexpr char kQtWindowTypeProperty[] = "_q_xcb_wm_window_type";
constexpr int kQtNotificationType = 0x000800;

// The property changed (by nothing) to learn the server's time.
constexpr char kTimeProperty[] = "_TOVRANE_SERVER_TIME";

}  // namespace

std::string window_manager_name();

namespace {

// True while a window manager runs that takes requests to activate a window.
bool manager_activates_windows(xcb_connection_t* c) {
  if (window_manager_name().empty()) return false;
  const std::vector<std::uint32_t> supported = property32(c, root_of(c), atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), atom(c, "_NET_ACTIVE_WINDOW")) != supported.end();
}

}  // namespace

std::string window_manager_name() {
  xcb_connection_t* c = connection();
  if (!c) return {};
  const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
  const std::vector<std::uint32_t> on_root = property32(c, root_of(c), check, XCB_ATOM_WINDOW);
  if (on_root.empty()) return {};
  // A manager that went away leaves its property on the root: its window names itself only while
  // it lives.
  const std::vector<std::uint32_t> on_child = property32(c, on_root.front(), check, XCB_ATOM_WINDOW);
  if (on_child.empty() || on_child.front() != on_root.front()) return {};
  const xcb_atom_t name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  std::string out;
  auto cookie = xcb_get_property(c, 0, on_root.front(), name, utf8, 0, 256);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    if (reply->format == 8) {
      out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
  }
  return out;
}

bool window_manager_ignores_positions() {
  // The name wlroots gives its Xwayland window manager, whichever compositor runs it.
  return window_manager_name() == "wlroots wm";
}

bool wayland_session() {
  return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland";
}

void refuse_keyboard(QWidget* window, bool as_notification) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto win = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t notification = atom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
  QWindow* handle = window->windowHandle();
  if (handle && as_notification && !handle->property(kQtWindowTypeProperty).isValid()) {
    // Qt writes the type whenever the flags change, from this property: it has to know.
    handle->setProperty(kQtWindowTypeProperty, kQtNotificationType);
    const Qt::WindowFlags flags = handle->flags();
    handle->setFlags(flags ^ Qt::WindowDoesNotAcceptFocus);
    handle->setFlags(flags);
  }
  std::vector<std::uint32_t> types = property32(c, win, type, XCB_ATOM_ATOM);
  if (as_notification && std::find(types.begin(), types.end(), notification) == types.end()) {
    types.insert(types.begin(), notification);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, type, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(types.size()),
                        types.data());
  }
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  const xcb_atom_t take_focus = atom(c, "WM_TAKE_FOCUS");
  std::vector<std::uint32_t> offered = property32(c, win, protocols, XCB_ATOM_ATOM);
  if (std::erase(offered, take_focus) > 0) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, protocols, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(offered.size()), offered.data());
  }
  // ICCCM WM_HINTS: flags, input, initial state, ... (nine 32-bit fields); the input field counts
  // only with its flag (1) set.
  std::vector<std::uint32_t> hints = property32(c, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
  hints.resize(std::max<std::size_t>(hints.size(), 9), 0);
  if ((hints[0] & 1u) == 0 || hints[1] != 0) {
    hints[0] |= 1u;
    hints[1] = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        static_cast<uint32_t>(hints.size()), hints.data());
  }
  xcb_flush(c);
}

WindowNews read_window_event(QWidget* window, const void* xcb_event) {
  xcb_connection_t* c = connection();
  if (!c || !window || !xcb_event) return {};
  const auto win = static_cast<xcb_window_t>(window->winId());
  const auto* event = static_cast<const xcb_generic_event_t*>(xcb_event);
  switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
      const auto* map = static_cast<const xcb_map_notify_event_t*>(xcb_event);
      if (map->window == win) return {WindowNews::Kind::Mapped};
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto* unmap = static_cast<const xcb_unmap_notify_event_t*>(xcb_event);
      if (unmap->window == win) return {WindowNews::Kind::Unmapped};
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* change = static_cast<const xcb_property_notify_event_t*>(xcb_event);
      static const xcb_atom_t property = atom(c, kTimeProperty);
      if (change->window == win && change->atom == property) {
        return {WindowNews::Kind::ServerTime, change->time};
      }
      break;
    }
    default: break;
  }
  return {};
}

bool ask_server_time(QWidget* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return false;
  const xcb_atom_t property = atom(c, kTimeProperty);
  if (property == XCB_ATOM_NONE) return false;
  // Qt listens for property changes on its windows: the answer comes through its event loop.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window->winId()), property,
                      XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(c);
  return true;
}

bool take_keyboard(QWidget* window, std::uint32_t time, bool unmanaged, bool for_user) {
  xcb_connection_t* c = connection();
  if (!c || !window) return false;
  const auto win = static_cast<xcb_window_t>(window->winId());
  // Qt may keep the user time on a window of its own, which the window names.
  const std::vector<std::uint32_t> time_window =
      property32(c, win, atom(c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW);
  const xcb_window_t stamped = time_window.empty() ? win : time_window.front();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, stamped, atom(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                      &time);
  if (!unmanaged && manager_activates_windows(c)) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = atom(c, "_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = for_user ? 2 : 1;
    ev.data.data32[1] = time;
    ev.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root_of(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  } else {
    // Nobody else gives this window the keyboard.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, win, time);
  }
  bool grabbed = true;
  if (unmanaged) {
    // Keys go to the window whoever has the X focus, until it is unmapped or the grab is ended.
    auto cookie = xcb_grab_keyboard(c, 0, win, time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(c, cookie, nullptr);
    grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
  }
  xcb_flush(c);
  return grabbed;
}

void release_keyboard() {
  xcb_connection_t* c = connection();
  if (!c) return;
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_flush(c);
}

std::optional<QRect> placed_rect(QWidget* window) {
  xcb_connection_t* c = connection();
  if (!c || !window || !window->isVisible()) return std::nullopt;
  const auto win = static_cast<xcb_window_t>(window->winId());
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
  if (!geometry) return std::nullopt;
  const QSize size(geometry->width, geometry->height);
  std::free(geometry);
  auto cookie = xcb_translate_coordinates(c, win, root_of(c), 0, 0);
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(c, cookie, nullptr);
  if (!at) return std::nullopt;
  const QRect rect(QPoint(at->dst_x, at->dst_y), size);
  std::free(at);
  // Qt works in logical pixels; the X server in the screen's own.
  const double ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
  if (ratio == 1.0) return rect;
  return QRect(qRound(rect.x() / ratio), qRound(rect.y() / ratio), qRound(rect.width() / ratio),
               qRound(rect.height() / ratio));
}

bool pointer_over_a_window() {
  xcb_connection_t* c = connection();
  if (!c) return false;
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root_of(c)), nullptr);
  if (!reply) return false;
  const xcb_window_t child = reply->same_screen ? reply->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
  std::free(reply);
  if (child == XCB_WINDOW_NONE) return false;
  // A window manager's input-only window (mutter's guard window covers the whole screen, below
  // every other) is no window the user sees.
  auto cookie = xcb_get_window_attributes(c, child);
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, cookie, nullptr);
  if (!attributes) return false;
  const bool seen = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  std::free(attributes);
  return seen;
}

}  // namespace tovrane::shell::x11
