#pragma once
// What the X11 helpers here start from: Qt's own connection to the X server, atoms by name and
// the root window. Defined in x11.cpp.
#include <xcb/xcb.h>

namespace tovrane::shell::x11 {

// Qt's connection to the X server; null off X11.
xcb_connection_t* connection();
// The atom of that name, made if the server has none yet; XCB_ATOM_NONE when it does not answer.
xcb_atom_t atom(xcb_connection_t* c, const char* name);
// The root window of the connection's first screen.
xcb_window_t root_of(xcb_connection_t* c);

}  // namespace tovrane::shell::x11
