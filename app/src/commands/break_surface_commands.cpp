#include "commands/groups.h"

namespace tovrane::commands {

void register_break_surface_commands(CommandTable& table) { (void)table; }

}  // namespace tovrane::commands
