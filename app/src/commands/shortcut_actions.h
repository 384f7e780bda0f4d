#pragma once
// The user's global shortcuts in the running application: registering the shortcuts of the
// settings with the shell's global-shortcut service, and handling a shortcut when it fires
// (debounce, log line, "shortcut_used", then the action).
#include "context/app_handle.h"
#include "context/app_state.h"
#include "timer/break_scheduler.h"
#include "runtime/clock.h"
#include "runtime/required.h"
#include "settings/settings.h"
#include "settings/shortcuts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

// What a shortcut's action reaches besides the application state. Start-up builds the running
// program's with program_shortcut_environment(); a test hands its own to the registration and
// the handler.
struct ShortcutEnvironment {
  Required<std::shared_ptr<const runtime::WallClock>> wall_clock;            // the debounce's clock
  Required<std::shared_ptr<const runtime::MonotonicClock>> monotonic_clock;  // "No Interruptions" duration
  // The time of each action's last accepted event, shared by every registration of this run.
  Required<std::shared_ptr<shortcuts::Debounce>> debounce;
  Required<AnalyticsSink> analytics;
  // The steps of the page command "skip_break" after its discipline test.
  Required<std::function<shell::Status(const AppHandle&, AppState&)>> skip_break;
  Required<std::function<void(const AppHandle&, std::optional<std::string> route, std::string source)>>
      open_settings_window;
  // Recomputes the tray's labels (a program without a tray answers an error, which is ignored).
  Required<std::function<shell::Status(const AppHandle&)>> update_tray_status;
};

// The program's environment: the system and schedule clocks, a fresh debounce, the analytics
// sink it is given, the skip-break body, the settings window and the tray's labels.
std::shared_ptr<const ShortcutEnvironment> program_shortcut_environment(AnalyticsSink analytics);

// Unregisters every shortcut, then registers the present shortcuts of the settings when
// "shortcutsEnabled" is on. Failures are logged, never returned. The shortcuts act through `env`.
void reregister_shortcuts(const AppHandle& app, const settings::AppSettings& settings,
                          std::shared_ptr<const ShortcutEnvironment> env);
// Registers one shortcut for the action; failures are logged.
void register_global_shortcut(const AppHandle& app, std::string_view shortcut, std::string_view action,
                              std::shared_ptr<const ShortcutEnvironment> env);
// One event of a registered shortcut: called on the main thread.
void handle_global_shortcut(std::string_view action, const AppHandle& app, const ShortcutEnvironment& env);

}  // namespace tovrane
