#pragma once
// Page commands that bring the settings window forward, and the shortcut check of the settings
// page's Shortcuts section.
#include "commands/dispatcher.h"

namespace tovrane::commands {

// show_settings_window, show_settings_window_for_route, validate_shortcut.
void register_window_commands(CommandTable& table);

}  // namespace tovrane::commands
