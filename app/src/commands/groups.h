#pragma once
// Each group of commands registers its bodies in a file of its own; the table calls them all.
#include "commands/dispatcher.h"

namespace tovrane::commands {

// Timer control and break discipline: start, pause, resume, snooze, postpone, skip.
void register_timer_commands(CommandTable& table);
// The break surfaces: the full break on request, the acknowledgement handshake, monitors,
// previews.
void register_break_surface_commands(CommandTable& table);

// The mini panel: showing, hiding and placing its window.
void register_mini_panel_commands(CommandTable& table);

}  // namespace tovrane::commands
