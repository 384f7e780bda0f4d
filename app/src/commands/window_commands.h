#pragma once
// Page commands that bring the settings window forward, the shortcut check of the settings
// page's Shortcuts section, the packaged start-up task and the crash-report test.
#include "commands/dispatcher.h"

namespace tovrane::commands {

inline constexpr std::string_view kStartupTaskUnavailable = "Startup task is only available for packaged Windows builds";


}  // namespace tovrane::commands
