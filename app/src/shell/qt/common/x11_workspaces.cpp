/*
 * Looks up the _NET_WM_DESKTOP atom on Qt's own X connection and writes the value to the window as
 * one 32-bit CARDINAL, leaving quietly when the connection, the window or the atom reply is
 * missing.
 */
#include "shell/qt/common/x11_workspaces.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tovrane::shell::x11 {

void set_on_all_workspaces(QWidget* window) {
  auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = native ? native->connection() : nullptr;
  if (!c || !window) return;
  static constexpr char kName[] = "_NET_WM_DESKTOP";
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kName)), kName);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return;
  const xcb_atom_t desktop = reply->atom;
  std::free(reply);
  const std::uint32_t all = 0xFFFFFFFFu;
  // winId() creates the native window if the widget has none yet, so this works before the first
  // show.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), desktop,
                      XCB_ATOM_CARDINAL, 32, 1, &all);
  xcb_flush(c);
}

}  // namespace tovrane::shell::x11
