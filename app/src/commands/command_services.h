#pragma once
// What the command bodies reach beyond the application handle and state: the analytics capture,
// the clocks, the tray, the mini panel, the global shortcuts, the wellness nudges, the
// onboarding window, the capture devices and the session's desktop. Start-up builds the running
// program's with program_command_services(); a test builds the table with its own recording
// stand-ins.
//
#include "context/app_handle.h"
#include "context/app_state.h"
#include "context/wellness_nudge.h"
#include "platform/capture_devices.h"
#include "platform/sound.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "settings/settings.h"
#include "shell/host.h"
#include "timer/break_scheduler.h"
#include "updates/update_error.h"
#include "updates/update_tray_item.h"
#include "updates/updater.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::analytics {
class AnalyticsClient;
}

namespace tovrane {
class OnboardingWindow;
class SurfaceOps;
struct ShortcutEnvironment;
}

namespace tovrane::commands {

// The tray's menu as set_locale relabels it.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Sets the text of the menu item (or submenu) with that id.
  virtual shell::Status set_item_text(std::string_view item_id, std::string_view text) = 0;
  // The back end's translation of a message in the locale (falls back as the catalogue does).
  virtual std::string translate(std::string_view locale, std::string_view message_id) = 0;
};

// What the preview of a wellness nudge is chosen from.
struct WellnessPreviewInput {
  std::vector<settings::WellnessNudgeCategory> categories;  // empty: all five
  std::uint32_t frequency_minutes = 0;                      // effective
  std::uint32_t auto_dismiss_seconds = 0;                   // effective
};

// The wellness-nudge state and window, as the nudge commands and the settings commands use
// them. Each call takes the nudge state's lock only for its own read or change.
class WellnessNudges {
 public:
  virtual ~WellnessNudges() = default;
  virtual std::optional<WellnessNudgePayload> active_nudge() = 0;
  // Copies the active nudge and clears it, under one hold of the lock.
  virtual std::optional<WellnessNudgePayload> take_active_nudge() = 0;
  virtual void clear_active_nudge() = 0;
  // Clears the active nudge and sets the next periodic nudge's due time, under one hold.
  virtual void clear_and_reschedule(runtime::MonotonicClock::time_point next_due) = 0;
  // Picks a preview nudge, stores it as the active one and answers a copy; none when nothing
  // can be picked.
  virtual std::optional<WellnessNudgePayload> select_preview(const WellnessPreviewInput& input) = 0;
  // Shows the active nudge in the "wellness-nudge" window; an error text when that fails.
  virtual runtime::Task<shell::Status> show_window(AppHandle app, settings::AppSettings settings) = 0;
  // Closes the "wellness-nudge" window when it exists.
  virtual shell::Status close_window(const AppHandle& app) = 0;
};

struct CommandServices {
  Required<std::function<void(std::string_view name, nlohmann::json properties)>> analytics;
  Required<std::shared_ptr<const runtime::MonotonicClock>> monotonic_clock;

  // The break windows, as the break actions of the timer commands take them down.
  Required<std::shared_ptr<SurfaceOps>> break_surfaces;

  // The mini panel: shown when the settings enable it, hidden otherwise.
  Required<std::function<void(const AppHandle&, const settings::AppSettings&)>> show_mini_panel;
  // Unregisters every global shortcut and registers the settings' shortcuts.
  Required<std::function<void(const AppHandle&, const settings::AppSettings&)>> reregister_shortcuts;
  // The tray: recomputing its status lines, and its menu for relabelling (the menu is null
  // without a tray).
  Required<std::function<shell::Status(const AppHandle&)>> update_tray_status;
  Required<std::function<std::shared_ptr<TrayMenu>(const AppHandle&)>> tray_menu;

  // The wellness-nudge state and card.
  Required<std::shared_ptr<WellnessNudges>> wellness_nudges;
  // A crash-report breadcrumb of the category "wellness_nudge" about a nudge.
  Required<std::function<void(std::string_view message, const settings::AppSettings& settings,
                              const WellnessNudgePayload& nudge, std::optional<std::string_view> reason, bool warning)>>
      wellness_breadcrumb;

  // The onboarding window of this process.
  Required<std::shared_ptr<OnboardingWindow>> onboarding;

  // The player of the sound previews.
  Required<std::function<std::shared_ptr<platform::SoundPlayer>()>> sound_player;

  // This system's cameras and microphones.
  Required<std::function<std::shared_ptr<CaptureDeviceSource>()>> capture_devices;

  // The session's desktop list (XDG_CURRENT_DESKTOP); none when it is not set.
  Required<std::function<std::optional<std::string>()>> current_desktop;

  // An analytics event sent and awaited; success also when analytics is off. The updater and the
  // tray's update entry are the handle's services.
  Required<std::function<runtime::Task<runtime::Status>(std::string name, nlohmann::json properties)>>
      send_analytics_now;
};

// What the program's services are built on: the parts start-up owns and shares with others.
struct CommandServiceParts {
  // The program's analytics client.
  std::shared_ptr<analytics::AnalyticsClient> analytics_client;
  // The window the set-up step and the window-event handler use too.
  std::shared_ptr<OnboardingWindow> onboarding;
  // The cell the application state and the nudge task hold too.
  std::shared_ptr<Locked<WellnessNudgeState>> wellness_nudge_state;
  // What the registered global shortcuts act through.
  std::shared_ptr<const ShortcutEnvironment> shortcuts;
};

// The running program's services.
std::shared_ptr<const CommandServices> program_command_services(CommandServiceParts parts);

}  // namespace tovrane::commands
