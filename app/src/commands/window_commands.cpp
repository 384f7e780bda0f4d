#include "commands/window_commands.h"

#include "commands/groups.h"
#include "diagnostics/crash_reporting.h"
#include "surfaces/settings_window.h"
#include "surfaces/routes.h"
#include "logging/logging.h"
#include "settings/shortcuts.h"
#include "shell/global_shortcuts.h"

namespace tovrane::commands {

namespace {
constexpr std::string_view kWindowCommandsTarget = "tovrane_lib";
}

void register_window_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  t.add_sync("show_settings_window", [services](AppHandle& app) -> Outcome<void> {
    log::debug(kWindowCommandsTarget, "show_settings_window command invoked from frontend");
    open_settings_window(app, std::nullopt, "frontend", services->analytics);
    return done();
  }, app);

  // The route comes from a page: only the routes of our own pages are taken, so a page cannot
  // send the settings window anywhere else.
  t.add_sync("show_settings_window_for_route", [services](AppHandle& app, std::string& route) -> Outcome<void> {
    log::debug(kWindowCommandsTarget, "show_settings_window_for_route command invoked from frontend",
               {{"route", route}});
    if (auto checked = check_page_route(route); !checked) {
      log::warn(kWindowCommandsTarget,
                "Refused to show the settings window at a route that is not a page of the application",
                {{"route", route}});
      return fail(checked.error());
    }
    open_settings_window(app, route, "frontend", services->analytics);
    return done();
  }, app, arg<std::string>("route"));

  t.add_sync("validate_shortcut", [](std::optional<std::string>& shortcut) -> Outcome<nlohmann::ordered_json> {
    auto checked = shortcuts::validate_shortcut(shortcut);
    if (!checked) return fail(checked.error());
    if (!checked.value()) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(*checked.value());
  }, arg<std::optional<std::string>>("shortcut"));

  // The settings page says where the shortcuts cannot reach (a Wayland session without a
  // shortcut service of its own).
  t.add_sync("get_global_shortcut_reach", [](AppHandle& app) -> Outcome<nlohmann::ordered_json> {
    const auto& service = app.services().global_shortcuts;
    const auto reach = service ? service->reach() : shell::GlobalShortcutService::Reach::Nowhere;
    return nlohmann::ordered_json(std::string(shell::reach_name(reach)));
  }, app);

  // A packaged install's start-up task: this platform has no packages with an identity, so the
  // answer is always the refusal (start at sign-in follows "autostartEnabled" instead).
  t.add_sync("set_windows_startup_task_enabled", [](bool enabled) -> Outcome<bool> {
    (void)enabled;
    return fail(std::string(kStartupTaskUnavailable));
  }, arg<bool>("enabled"));

  t.add_sync("test_sentry_error", []() -> Outcome<void> {
    crash::test_sentry_error();
    return done();
  });
}

}  // namespace tovrane::commands
