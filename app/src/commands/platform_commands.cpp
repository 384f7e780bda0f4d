#include "commands/platform_commands.h"

#include "commands/groups.h"
#include "diagnostics/analytics.h"
#include "platform/desktop.h"
#include "settings/settings_update_reminder.h"
#include "timer/idle.h"
#include "timer/meeting_detector.h"

namespace tovrane::commands {

namespace {

Outcome<nlohmann::ordered_json> device_answer(const runtime::Result<DeviceList>& listed) {
  if (!listed.ok()) return fail(listed.error());
  return device_list_json(listed.value());
}

}  // namespace

nlohmann::ordered_json platform_flags_json(const std::optional<std::string>& current_desktop) {
  nlohmann::ordered_json flags = nlohmann::ordered_json::object();
  flags["isGnome"] = current_desktop && platform::desktop_is_gnome(*current_desktop);
  flags["isLinux"] = true;
  flags["isMacos"] = false;
  flags["isWindows"] = false;
  flags["isWindowsStore"] = false;
  flags["isMacAppStore"] = false;
  return flags;
}

nlohmann::ordered_json idle_detection_status_json(const std::optional<std::string>& source) {
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["available"] = source.has_value();
  status["source"] = source ? nlohmann::ordered_json(*source) : nlohmann::ordered_json(nullptr);
  return status;
}

void register_platform_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: none -> PlatformFlags. The desktop is read anew on every call.
  t.add_sync("get_platform_flags", [services]() -> Outcome<nlohmann::ordered_json> {
    return platform_flags_json(services->current_desktop());
  });
  // S: state -> IdleDetectionStatus. Set at start-up: the session's sources do not come and go.
  t.add_sync("get_idle_detection_status", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    if (!s.idle_monitor) return idle_detection_status_json(std::nullopt);
    return idle_detection_status_json(std::string(s.idle_monitor->source_name()));
  }, state);
  // B: none -> MeetingDetectionDiagnostics
  t.add_blocking("get_meeting_detection_diagnostics", []() -> Outcome<nlohmann::ordered_json> {
    return diagnostics_json(meeting_detection_diagnostics());
  });
  // S: none -> MeetingPermissionsStatus; nothing is asked of the system.
  t.add_sync("request_meeting_detection_permissions", []() -> Outcome<nlohmann::ordered_json> {
    return permissions_json(meeting_permissions_status());
  });
  // S: state -> boolean. Off answers false whatever the detector last saw.
  t.add_sync("is_in_meeting", [](AppState& s) -> Outcome<bool> {
    return s.meeting_detector ? s.meeting_detector->is_in_meeting() : false;
  }, state);
  // B: handle, state -> UpdateReminderState
  t.add_blocking("mark_update_reminder_prompted", [](AppHandle& a, AppState& s) -> Outcome<nlohmann::ordered_json> {
    if (!a.services().updater) return settings::disabled_update_reminder_state_json();
    auto guard = s.settings->lock();
    auto stamped = settings::stamp_update_reminder_prompted(guard.store());
    if (!stamped) return fail(stamped.error());
    return settings::update_reminder_state_json(stamped.value(), true);
  }, app, state);
  // S: none -> text
  t.add_sync("get_analytics_id", []() -> Outcome<std::string> { return analytics::get_analytics_id(); });
  // S: none -> AnalyticsMetadata (snake_case keys)
  t.add_sync("get_analytics_metadata", []() -> Outcome<nlohmann::ordered_json> {
    return analytics::get_analytics_metadata().to_json();
  });

  // The capture devices; they leave the meeting detector's own list alone.
  // B: none -> list of MediaDevice
  t.add_blocking("get_available_microphones", [services]() -> Outcome<nlohmann::ordered_json> {
    return device_answer(services->capture_devices()->enumerate_microphones());
  });
  // B: none -> list of MediaDevice
  t.add_blocking("get_available_cameras", [services]() -> Outcome<nlohmann::ordered_json> {
    return device_answer(services->capture_devices()->enumerate_cameras());
  });
  // B: none -> [microphones, cameras]
  t.add_blocking("refresh_meeting_devices", [services]() -> Outcome<nlohmann::ordered_json> {
    auto source = services->capture_devices();
    const runtime::Result<MeetingDevices> listed = list_meeting_devices(*source);
    if (!listed.ok()) return fail(listed.error());
    return meeting_devices_json(listed.value());
  });
}

}  // namespace tovrane::commands
