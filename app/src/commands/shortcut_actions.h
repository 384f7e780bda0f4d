#pragma once
// The user's global shortcuts in the running application: registering the shortcuts of the
// settings with the shell's global-shortcut service, and handling a shortcut when it fires
// (debounce, log line, "shortcut_used", then the action).
#include "context/app_handle.h"
#include "context/app_state.h"
#include "timer/break_scheduler.h"
#include "runtime/clock.h"
#include "settings/settings.h"
#include "settings/shortcuts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

// What a shortcut's action reaches besides the application state. The running program uses
// default_shortcut_environment(); a test hands its own to the registration and the handler.
struct ShortcutEnvironment {
  std::shared_ptr<const runtime::WallClock> wall_clock;            // the debounce's clock
  std::shared_ptr<const runtime::MonotonicClock> monotonic_clock;  // "No Interruptions" duration
  shortcuts::Debounce* debounce = nullptr;
  AnalyticsSink analytics;
  // The steps of the page command "skip_break" after its discipline test.
  std::function<shell::Status(const AppHandle&, AppState&)> skip_break;
  std::function<void(const AppHandle&, std::optional<std::string> route, std::string source)> open_settings_window;
  // Recomputes the tray's labels; unset while the program has no tray.
  std::function<shell::Status(const AppHandle&)> update_tray_status;
};
const ShortcutEnvironment& default_shortcut_environment();

// Unregisters every shortcut, then registers the present shortcuts of the settings when
// "shortcutsEnabled" is on. Failures are logged, never returned. The shortcuts act through `env`
// (null: default_shortcut_environment()).
void reregister_shortcuts(const AppHandle& app, const settings::AppSettings& settings,
                          std::shared_ptr<const ShortcutEnvironment> env = nullptr);
// Registers one shortcut for the action; failures are logged.
void register_global_shortcut(const AppHandle& app, std::string_view shortcut, std::string_view action,
                              std::shared_ptr<const ShortcutEnvironment> env = nullptr);
// One event of a registered shortcut: called on the main thread.
void handle_global_shortcut(std::string_view action, const AppHandle& app,
                            const ShortcutEnvironment& env = default_shortcut_environment());

}  // namespace tovrane
