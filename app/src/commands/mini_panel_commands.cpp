#include "commands/groups.h"

namespace tovrane::commands {

void register_mini_panel_commands(CommandTable& table) { (void)table; }

}  // namespace tovrane::commands
