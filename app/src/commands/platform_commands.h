#pragma once
// Questions about the platform, meeting detection, the update reminder and product analytics:
// get_platform_flags, get_idle_detection_status, get_meeting_detection_diagnostics, request_meeting_detection_permissions,
// is_in_meeting, mark_update_reminder_prompted, get_analytics_id, get_analytics_metadata; and
// the capture devices the settings page lists for meeting detection.
#include "commands/command_services.h"
#include "commands/dispatcher.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tovrane::commands {

// The platform this program runs on, told truthfully: Linux, GNOME when the session's desktop
// list names it, never a store package.
nlohmann::ordered_json platform_flags_json(const std::optional<std::string>& current_desktop);

// Whether this session has a source of idle time, and its name: {"available", "source" (null
// when none)}. The settings page tells the user where idle detection is offered when it has none.
nlohmann::ordered_json idle_detection_status_json(const std::optional<std::string>& source);


}  // namespace tovrane::commands
