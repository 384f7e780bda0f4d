// The program's command table: every command of the pages, each group of bodies registered
// from its own file. A name outside the table answers "Command {name} not found".
#include "commands/command_services.h"
#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "commands/statistics_commands.h"
#include "settings/settings_store.h"

namespace tovrane::commands {

CommandTable build_command_table(std::shared_ptr<const CommandServices> services) {
  CommandTable table;
  register_settings_commands(table, services);
  statistics::commands::register_commands(table);
  register_platform_commands(table, services);
  register_window_commands(table, services);
  register_onboarding_commands(table, services);
  register_no_interruptions_commands(table, services);
  register_wellness_commands(table, services);
  register_guided_break_commands(table, services);
  register_background_commands(table);
  register_sound_commands(table, services);
  register_timer_commands(table, services);
  register_break_surface_commands(table, services);
  register_mini_panel_commands(table);
  register_update_commands(table, services);
  return table;
}

}  // namespace tovrane::commands
