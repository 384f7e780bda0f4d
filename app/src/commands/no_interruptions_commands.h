#pragma once
// "No Interruptions": reading and switching the mode, with the event "no-interruptions-changed"
// and the analytics event "no_interruptions_mode_toggled" (its duration counted from when the
// mode was last switched on, by whatever switched it on).
#include "commands/command_services.h"
#include "commands/dispatcher.h"

#include <memory>

namespace tovrane::commands {

// Stores `enabled` and tells the tray, the pages and analytics. `toggled` picks the wording of
// the toggle command's log lines.
void switch_no_interruptions(const CommandServices& services, const AppHandle& app, AppState& state, bool enabled,
                             bool toggled);


}  // namespace tovrane::commands
