#pragma once
// The services a test application needs for its break windows: the program's own environment
// for them, as start-up builds it for a shell that draws no native windows.
#include "context/shell_services.h"
#include "surfaces/break_windows.h"

namespace tovrane::testing {

inline ShellServices with_break_windows(ShellServices services = {}) {
  services.break_windows = program_break_windows_environment(nullptr);
  return services;
}

}  // namespace tovrane::testing
