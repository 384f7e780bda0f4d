#pragma once
// Each group of commands registers its bodies in a file of its own; the table calls them all.
#include "commands/command_services.h"
#include "commands/dispatcher.h"

#include <memory>

namespace tovrane::commands {

// The table with the given services (the running program's: program_command_services()).
CommandTable build_command_table(std::shared_ptr<const CommandServices> services);

// Settings, locale and working hours: get_settings, update_settings, get_locale, set_locale,
// get_reminder_copy_overrides, is_within_working_hours.
void register_settings_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// Platform flags, meeting detection and capture devices, the update reminder's stamp, analytics.
void register_platform_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// The settings window, shortcut checks, the packaged start-up task, the crash-report test.
void register_window_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// The onboarding window and the wizard's closing steps.
void register_onboarding_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// "No Interruptions".
void register_no_interruptions_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// The wellness nudge's page and preview.
void register_wellness_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// The break overlay's next guided-break suggestion.
void register_guided_break_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// The sound choices and their preview.
void register_sound_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// Custom break backgrounds.
void register_background_commands(CommandTable& table);

// Timer control and break discipline: start, pause, resume, snooze, postpone, skip.
void register_timer_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);
// The break surfaces: the full break on request, the acknowledgement handshake, monitors,
// previews.
void register_break_surface_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);

// The updates: status, the tray's update entry, the reminder, check, install, install analytics.
void register_update_commands(CommandTable& table, std::shared_ptr<const CommandServices> services);

// The mini panel: showing, hiding and placing its window.
void register_mini_panel_commands(CommandTable& table);

}  // namespace tovrane::commands
