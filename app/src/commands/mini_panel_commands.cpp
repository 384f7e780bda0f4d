#include "commands/groups.h"

namespace tovrane::commands {

// No page command has the mini panel's window as its body: the panel is shown and hidden by the
// settings and onboarding commands through show_mini_panel, and its page only reads the timer,
// the settings and the statistics through their own groups.
void register_mini_panel_commands(CommandTable& table) { (void)table; }

}  // namespace tovrane::commands
