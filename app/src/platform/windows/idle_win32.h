#pragma once
// Idle time from the Windows input records (GetLastInputInfo against GetTickCount64).
#include <memory>
#include <string>

#include "platform/idle_source.h"

namespace tovrane::platform {

// Always available on Windows.
std::unique_ptr<IdleTimeSource> make_idle_time_source(std::string& error);

}  // namespace tovrane::platform
