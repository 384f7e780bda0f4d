// Idle time from the Windows input records (GetLastInputInfo against GetTickCount64).
#include <windows.h>

#include "platform/idle_source.h"

namespace tovrane::platform {

namespace {

class Win32IdleTimeSource final : public IdleTimeSource {
 public:
  IdleReading idle_duration() override {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(LASTINPUTINFO);
    if (!GetLastInputInfo(&info)) return IdleReading::failure("GetLastInputInfo failed");
    // The low 32 bits of the 64-bit tick minus the 32-bit input tick, wrapping: correct across
    // the 49.7-day wrap of the 32-bit counter.
    return IdleReading::of(idle_from_ticks(GetTickCount64(), info.dwTime));
  }

  std::string_view name() const override { return "GetLastInputInfo"; }
};

}  // namespace

std::unique_ptr<IdleTimeSource> make_idle_time_source(std::string&) {
  return std::make_unique<Win32IdleTimeSource>();
}

}  // namespace tovrane::platform
