#include "platform/display_loss.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Xlib is linked with the XScreenSaver library the idle source needs; both or neither.
#if __has_include(<X11/extensions/scrnsaver.h>)
#include <X11/Xlib.h>
#define TOVRANE_HAVE_XLIB 1
#endif

namespace tovrane::platform {

#ifdef TOVRANE_HAVE_XLIB
namespace {
DisplayLostHandler g_handler = nullptr;

int on_io_error(Display* display) {
  // errno still holds the failed read's or write's reason; 0 means the server closed the
  // connection in an orderly way.
  const int error = errno;
  const std::string reason = error == 0 || error == EAGAIN ? std::string("the X server closed the connection")
                                                           : std::string(std::strerror(error));
  const char* name = display ? DisplayString(display) : nullptr;
  if (g_handler) g_handler(name ? name : "", reason);
  ::_exit(1);
}
}  // namespace

void on_display_lost(DisplayLostHandler handler) {
  g_handler = handler;
  XSetIOErrorHandler(on_io_error);
}
#else
void on_display_lost(DisplayLostHandler) {}
#endif

}  // namespace tovrane::platform
