#include "commands/groups.h"

#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"
#include "surfaces/break_windows.h"
#include "surfaces/guided_breaks.h"
#include "surfaces/posture_flash.h"
#include "surfaces/surface_ops.h"
#include "surfaces/surface_intent.h"

namespace tovrane::commands {

namespace {

constexpr std::string_view kTarget = "tovrane_lib::break_surface";

Outcome<void> from_status(const shell::Status& s) {
  if (!s) return fail(s.error());
  return done();
}

// A preview's close button, or a stale card that takes itself down: the previews go, and the
// real light card goes too unless the running break still owns it.
void hide_break_overlay_preview_body(const AppHandle& app) {
  conceal_break_overlay_previews(app);
  auto state = app.state();
  if (!state || !state->scheduler) {
    (void)close_light_break_window(app);
    return;
  }
  const auto timer_token = timer_surface_token(state->scheduler->get_state());
  const auto intent = current_break_surface_intent(*state);
  const bool owned = timer_token && intent && intent->token == *timer_token;
  if (!owned) (void)close_light_break_window(app);
}

// Raises a window. An overlay page that names its surface request is raised only while that
// request is the current one: a page that finished loading after its break ended must not
// cover the screen again.
Outcome<bool> activate_overlay_window_body(const AppHandle& app, const std::string& label,
                                           const std::optional<std::string>& token,
                                           const std::optional<std::uint64_t>& request_id) {
  auto& shell = app.shell();
  if (!shell.has_window(label)) return fail("Window '" + label + "' not found");
  if (token && request_id) {
    auto state = app.state();
    if (!state || !is_surface_request_current(*state, *token, *request_id)) {
      log::debug(kTarget, "Refusing to raise overlay for a stale surface request",
                 {{"window_label", label}, {"token", *token}, {"request_id", *request_id}});
      return false;
    }
  }
  if (auto s = shell.show(label); !s) return fail(s.error());
  if (auto s = shell.set_focus(label); !s) return fail(s.error());
  return true;
}

// The posture and cursor-badge pages show their own window without taking the focus from what
// the user is typing into; a shell that cannot show without activating shows it plainly.
Outcome<void> show_current_window_no_activate_body(const CallingWindow& window) {
  auto& shell = *window.shell;
  const std::string& label = window.label;
  add_window_action_breadcrumb(label, "show_no_activate", "show_current_window_no_activate");
  if (shell.show_without_activating(label)) return done();
  add_window_action_breadcrumb(label, "show", "show_current_window_no_activate_fallback");
  return from_status(shell.show(label));
}

}  // namespace

void register_break_surface_commands(CommandTable& table, std::shared_ptr<const CommandServices> services) {
  table.add_async(
      "take_full_break",
      [services](AppHandle app, std::shared_ptr<AppState> state) -> runtime::Task<Outcome<bool>> {
        auto answer = take_full_break(app, *state, services->analytics);
        if (!answer) co_return fail(answer.error());
        co_return answer.value();
      },
      app, state);

  table.add_sync(
      "get_active_break_experience",
      [](AppState& s) -> Outcome<nlohmann::ordered_json> { return break_experience_json(current_break_experience(s)); },
      state);

  table.add_sync(
      "get_active_break_surface_intent",
      [](AppState& s) -> Outcome<nlohmann::ordered_json> { return intent_json(current_break_surface_intent(s)); },
      state);

  table.add_sync(
      "acknowledge_active_break_surface_visible",
      [](AppHandle& a, AppState& s, CallingWindow& w, std::string& token,
         std::uint64_t request_id) -> Outcome<nlohmann::ordered_json> {
        return intent_json(acknowledge_active_break_surface_visible(a, s, w.label, token, request_id));
      },
      app, state, window, arg<std::string>("token"), arg<std::uint64_t>("requestId"));

  table.add_sync(
      "activate_overlay_window",
      [](AppHandle& a, std::string& label, std::optional<std::string>& token,
         std::optional<std::uint64_t>& request_id) { return activate_overlay_window_body(a, label, token, request_id); },
      app, arg<std::string>("windowLabel"), arg<std::optional<std::string>>("surfaceToken"),
      arg<std::optional<std::uint64_t>>("surfaceRequestId"));

  table.add_sync(
      "show_current_window_no_activate",
      [](CallingWindow& w) { return show_current_window_no_activate_body(w); }, window);

  table.add_sync(
      "get_monitors",
      [](AppHandle& a) -> Outcome<nlohmann::ordered_json> {
        auto monitors = list_monitors(a);
        if (!monitors) return fail(monitors.error());
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const MonitorInfo& m : monitors.value()) list.push_back(monitor_info_json(m));
        return list;
      },
      app);

  table.add_async(
      "show_break_overlay_preview",
      [](AppHandle a) -> runtime::Task<Outcome<void>> { co_return from_status(show_break_overlay_preview(a)); }, app);

  table.add_async(
      "hide_break_overlay_preview",
      [](AppHandle a) -> runtime::Task<Outcome<void>> {
        hide_break_overlay_preview_body(a);
        co_return done();
      },
      app);

  table.add_async(
      "hide_active_break_overlay",
      [](AppHandle a) -> runtime::Task<Outcome<void>> { co_return from_status(conceal_overlay_windows(a)); }, app);

  // The posture flash on request: set up under the process's posture-flash lock, like the
  // timer's own flashes; it goes by itself after its duration.
  table.add_async(
      "show_posture_flash",
      [](AppHandle a) -> runtime::Task<Outcome<void>> {
        if (auto state = a.state(); state && state->is_shutdown_requested()) {
          log::debug("tovrane_lib", "Skipping posture flash during shutdown");
          co_return done();
        }
        shell::Status shown = shell::success();
        {
          runtime::AsyncMutex::Guard guard = co_await posture_flash_lock().lock();
          shown = co_await show_posture_flash_overlays(a);
        }
        co_return from_status(shown);
      },
      app);

  table.add_sync(
      "get_effective_posture_flash_duration_ms",
      [](AppState& s) -> Outcome<nlohmann::ordered_json> {
        return nlohmann::ordered_json(effective_posture_flash_duration_ms(s));
      },
      state);
}

}  // namespace tovrane::commands
