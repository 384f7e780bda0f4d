/*
 * Turns the shortcut settings into registrations with the shell and carries out the action when
 * one fires. reregister_shortcuts clears the old registrations and passes each shortcut that is
 * present to register_global_shortcut, whose callback leads to handle_global_shortcut. The
 * callbacks share one ShortcutEnvironment through a shared pointer, so the debounce times outlive
 * a re-registration as long as the same environment is passed in.
 */
#include "commands/shortcut_actions.h"

#include "commands/skip_break.h"
#include "surfaces/settings_window.h"
#include "surfaces/page_events.h"
#include "logging/logging.h"
#include "runtime/time_scale.h"
#include "settings/settings_store.h"
#include "shell/global_shortcuts.h"
#include "tray/tray.h"

#include <chrono>
#include <utility>

namespace tovrane {

namespace {
constexpr std::string_view kTarget = "tovrane_lib";

// May be null, so callers test it. The returned copy keeps the service alive while they use it.
std::shared_ptr<shell::GlobalShortcutService> service_of(const AppHandle& app) {
  return app.services().global_shortcuts;
}

constexpr std::string_view kNoService = "the global-shortcut service is not available";

void toggle_no_interruptions(const AppHandle& app, AppState& state, const ShortcutEnvironment& env) {
  const bool enabled = !state.no_interruptions->load();
  // Switched before the tray and the pages are told, so that whatever reads the flag in response
  // sees the new value.
  state.no_interruptions->exchange(enabled);
  log::info(kTarget, "No Interruptions Mode toggled from shortcut", {{"enabled", enabled}});
  (void)env.update_tray_status(app);
  page_events::emit<page_events::NoInterruptionsChanged>(app.shell(), enabled);

  nlohmann::json properties = {{"enabled", enabled}, {"source", "shortcut"}};
  const auto now = env.monotonic_clock->now();
  // The duration is added only when there is one to report; otherwise the property is left out,
  // not sent as zero.
  if (auto lasted = mark_no_interruptions(state, enabled, now)) properties["duration_seconds"] = *lasted;
  env.analytics("no_interruptions_mode_toggled", std::move(properties));
}

}  // namespace

// Each call makes its own debounce, so the program should build one environment and share it: two
// of them would not know of each other's key presses.
std::shared_ptr<const ShortcutEnvironment> program_shortcut_environment(AnalyticsSink analytics) {
  return std::make_shared<const ShortcutEnvironment>(ShortcutEnvironment{
      .wall_clock = runtime::system_wall_clock(),
      .monotonic_clock = runtime::schedule_monotonic_clock(),
      .debounce = std::make_shared<shortcuts::Debounce>(),
      .analytics = analytics,
      .skip_break = [](const AppHandle& app, AppState& state) { return commands::skip_break_body(app, state); },
      .open_settings_window = [analytics](const AppHandle& app, std::optional<std::string> route, std::string source) {
        open_settings_window(app, std::move(route), std::move(source), analytics);
      },
      .update_tray_status = [](const AppHandle& app) { return update_tray_status(app); },
  });
}

void reregister_shortcuts(const AppHandle& app, const settings::AppSettings& settings,
                          std::shared_ptr<const ShortcutEnvironment> env) {
  auto service = service_of(app);
  // Runs before the switch is tested, because turning shortcuts off must also remove those already
  // registered. A missing service becomes an ordinary failure and takes the same logging path.
  const shell::Status unregistered = service ? service->unregister_all() : shell::Status::failure(std::string(kNoService));
  if (!settings.shortcuts_enabled) {
    if (!unregistered) log::warn(kTarget, "Failed to unregister all shortcuts", {{"error", unregistered.error()}});
    return;
  }
  // Not a reason to stop: the new shortcuts are still tried, and each logs its own result.
  if (!unregistered) log::warn(kTarget, "Failed to unregister existing shortcuts", {{"error", unregistered.error()}});
  for (const shortcuts::ActionInfo& info : shortcuts::actions()) {
    if (const std::optional<std::string>& text = settings.*(info.field)) register_global_shortcut(app, *text, info.id, env);
  }
}

void register_global_shortcut(const AppHandle& app, std::string_view shortcut, std::string_view action,
                              std::shared_ptr<const ShortcutEnvironment> env) {
  // A blank text such as "  " means that no shortcut is set, so it is passed over without the
  // warning that a malformed one gets.
  if (settings::trim_unicode_whitespace(shortcut).empty()) return;
  auto parsed = shortcuts::parse_accelerator(shortcut);
  if (!parsed) {
    log::warn(kTarget, "Invalid shortcut format", {{"error", parsed.error()}, {"shortcut", std::string(shortcut)}});
    return;
  }
  auto service = service_of(app);
  // Starts as a failure, so that a missing service ends in the same warning as a refused
  // registration.
  shell::Status registered = shell::Status::failure(std::string(kNoService));
  if (service) {
    // Each shortcut carries its own copy of the handle and its action id.
    registered = service->register_shortcut(*parsed, [app, action = std::string(action), env] {
      handle_global_shortcut(action, app, *env);
    });
  }
  if (registered) {
    log::info(kTarget, "Registered global shortcut", {{"shortcut", std::string(shortcut)}, {"action", std::string(action)}});
  } else {
    log::warn(kTarget, "Failed to register shortcut",
              {{"error", registered.error()}, {"shortcut", std::string(shortcut)}, {"action", std::string(action)}});
  }
}

void handle_global_shortcut(std::string_view action, const AppHandle& app, const ShortcutEnvironment& env) {
  const std::uint64_t now_ms = shortcuts::unix_millis(env.wall_clock->now());
  // Checked per action and before anything else, so a repeat that comes too soon is neither
  // counted in the analytics nor acted on, while a different action is not held back by it.
  const auto verdict = env.debounce->check(action, now_ms);
  if (!verdict.accepted) {
    log::debug(kTarget, "Shortcut debounced (called too soon)",
               {{"action", std::string(action)}, {"last_time_ms", verdict.last_ms}, {"now_ms", verdict.now_ms}});
    return;
  }
  log::debug(kTarget, "Global shortcut triggered", {{"action", std::string(action)}});
  // Counts accepted key presses, not results: a skip that the discipline then refuses is included.
  env.analytics("shortcut_used", {{"shortcut_action", std::string(action)}});

  const auto known = shortcuts::action_from_id(action);
  if (!known) return;
  // Can be null. Each action that needs the state tests it for itself, since opening the settings
  // works without it.
  auto state = app.state();
  switch (*known) {
    case shortcuts::Action::PauseResume: {
      if (!state) return;
      // Asks the scheduler instead of remembering the last press, so the key also does the right
      // thing after a pause or resume made elsewhere.
      if (state->scheduler->get_state().is_paused) {
        state->scheduler->resume_from_pause();
      } else {
        state->scheduler->pause_manually();
      }
      return;
    }
    case shortcuts::Action::SkipBreak: {
      if (!state) return;
      // Read at each press, so a new discipline applies at once without registering the shortcuts
      // again.
      const settings::AppSettings current = settings::current_settings(*state->settings);
      if (current.break_discipline != settings::BreakDiscipline::Relaxed) {
        log::debug(kTarget, "Skip shortcut ignored - discipline mode does not allow skipping");
        return;
      }
      // A refusal is only logged, as a key press has no caller waiting for an answer.
      if (shell::Status skipped = env.skip_break(app, *state); !skipped) {
        log::debug(kTarget, "Skip shortcut failed", {{"error", skipped.error()}});
      }
      return;
    }
    case shortcuts::Action::OpenSettings:
      log::debug(kTarget, "Open settings triggered from global shortcut");
      env.open_settings_window(app, std::string("/settings"), "shortcut");
      return;
    case shortcuts::Action::NoInterruptions:
      if (!state) return;
      toggle_no_interruptions(app, *state, env);
      return;
  }
}

}  // namespace tovrane
