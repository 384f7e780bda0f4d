#include "commands/groups.h"

namespace tovrane::commands {

void register_timer_commands(CommandTable& table) { (void)table; }

}  // namespace tovrane::commands
