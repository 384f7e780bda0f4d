#include "platform/linux/idle_x11.h"

#if __has_include(<X11/extensions/scrnsaver.h>)
#define TOVRANE_HAVE_XSS 1
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace tovrane::platform {

#ifdef TOVRANE_HAVE_XSS
namespace {

class X11IdleTimeSource final : public IdleTimeSource {
 public:
  explicit X11IdleTimeSource(Display* display) : display_(display), info_(XScreenSaverAllocInfo()) {}
  ~X11IdleTimeSource() override {
    if (info_) XFree(info_);
    XCloseDisplay(display_);
  }
  X11IdleTimeSource(const X11IdleTimeSource&) = delete;
  X11IdleTimeSource& operator=(const X11IdleTimeSource&) = delete;

  // Called from one polling task at a time, so the display is never used by two threads at once.
  IdleReading idle_duration() override {
    if (!info_) return IdleReading::failure("XScreenSaverAllocInfo failed");
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_) == 0) {
      return IdleReading::failure("XScreenSaverQueryInfo failed");
    }
    const unsigned long ms = info_->idle;
    return IdleReading::of(std::chrono::milliseconds(ms));
  }

  std::string_view name() const override { return "XScreenSaver"; }

 private:
  Display* display_;
  XScreenSaverInfo* info_;
};

}  // namespace

std::unique_ptr<IdleTimeSource> make_x11_idle_time_source(std::string& error,
                                                          const char* display_name) {
  // Xlib must be told about threads before any other call, since the shell's own connection
  // lives on another thread.
  static const bool threads_ok = XInitThreads() != 0;
  (void)threads_ok;
  Display* display = XOpenDisplay(display_name);
  if (!display) {
    error = "Cannot open X display";
    return nullptr;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    error = "X server has no XScreenSaver extension";
    return nullptr;
  }
  return std::make_unique<X11IdleTimeSource>(display);
}
#else
std::unique_ptr<IdleTimeSource> make_x11_idle_time_source(std::string& error, const char*) {
  error = "Built without XScreenSaver support";
  return nullptr;
}
#endif

}  // namespace tovrane::platform
