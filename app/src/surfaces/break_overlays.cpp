// The full-screen overlays: one window per monitor, made ready before the break, shown with the
// break's page, watched until the page says it is on the screen, concealed afterwards; and the
// settings page's previews of them.
#include "surfaces/break_windows.h"

#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/break_windows_parts.h"
#include "surfaces/surface_intent.h"

#include <algorithm>
#include <utility>

namespace tovrane {

using namespace break_windows_detail;

namespace {

constexpr auto kAckWait = std::chrono::seconds(3);
constexpr shell::Rgba kOverlayBackground{0x0F, 0x20, 0x27, 0xFF};

// Keeps the screen dark from the first paint of an overlay page until the page draws itself.
constexpr std::string_view kDarkBackgroundScript =
    "(function () {"
    " var paint = function () {"
    " document.documentElement.style.backgroundColor = '#0f2027';"
    " if (document.body) { document.body.style.backgroundColor = '#0f2027'; }"
    " };"
    " if (document.readyState === 'loading') {"
    " document.addEventListener('DOMContentLoaded', paint, { once: true });"
    " } else { paint(); }"
    "})();";

// What a hidden overlay window holds while it waits for its break: the overlay page in standby,
// which loads what every page needs and the picture of the theme the break is expected to show,
// and runs nothing of a break (a stale break page would run its break's start-up, counted and
// all). The break hands it its address without a reload (adopt_overlay_route).
std::string overlay_standby_route(const AppHandle& app) {
  std::string route = "overlay?standby=1";
  auto state = app.state();
  if (!state || !state->settings) return route;
  const std::string theme = settings::current_settings(*state->settings).theme;
  // A random theme is drawn at the break; the page then loads that picture itself.
  for (std::string_view builtin : kBuiltinBreakThemes) {
    if (theme == builtin) return route + "&theme=" + percent_encode(theme);
  }
  return route;
}
// A hidden window gets its page once it is given a script; this one only asks for the page.
constexpr std::string_view kOverlayStandbyScript = "void 0;";

double overlay_scale(double scale_factor) { return std::max(scale_factor, 1.0); }

shell::Status create_overlay_like(const AppHandle& app, std::string_view label, const MonitorInfo& monitor,
                                  std::string_view route, std::string_view title, std::string_view error_prefix) {
  const double scale = overlay_scale(monitor.scale_factor);
  const shell::LogicalRect logical{monitor.x / scale, monitor.y / scale, monitor.width / scale, monitor.height / scale};
  shell::WindowConfig config;
  config.label = std::string(label);
  config.url = in_app_url(route);
  config.title = std::string(title);
  config.size = {logical.width, logical.height};
  config.position = shell::LogicalPoint{logical.x, logical.y};
  config.visible = false;
  config.focus = true;
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.visible_on_all_workspaces = true;
  config.placed_exactly = true;
  config.background = kOverlayBackground;
  config.initialization_script = std::string(kDarkBackgroundScript);
  config.freeze_when_hidden = true;
  if (auto s = app.shell().create_window(config); !s) return fail(std::string(error_prefix) + s.error());
  if (auto s = set_window_physical_bounds(app, label, monitor); !s) {
    (void)app.shell().destroy(label);
    return s;
  }
  if (title == "Tovrane Break") {
    log::debug(kMonitorTarget, "Created overlay window",
               {{"label", std::string(label)},
                {"x", monitor.x},
                {"y", monitor.y},
                {"w", monitor.width},
                {"h", monitor.height},
                {"logical_x", logical.x},
                {"logical_y", logical.y},
                {"logical_w", logical.width},
                {"logical_h", logical.height}});
  }
  (void)app.shell().set_always_on_top(label, true);
  return shell::success();
}

}  // namespace

shell::Status create_overlay_window(const AppHandle& app, std::uint64_t index, const MonitorInfo& monitor,
                                    std::string_view route) {
  return create_overlay_like(app, std::string(kOverlayLabelPrefix) + std::to_string(index), monitor, route,
                             "Tovrane Break", "Failed to create overlay window: ");
}

shell::Status create_overlay_preview_window(const AppHandle& app, std::uint64_t index, const MonitorInfo& monitor,
                                            std::string_view route) {
  const std::string label = std::string(kOverlayPreviewLabelPrefix) + std::to_string(index);
  if (app.shell().has_window(label)) {
    // Destroyed rather than closed: a close request of an overlay window is turned into a hide,
    // and the new window could then never take the label.
    if (auto s = app.shell().destroy(label); !s) return fail("Failed to close preview overlay: " + s.error());
  }
  return create_overlay_like(app, label, monitor, route, "Tovrane Break Preview",
                             "Failed to create preview overlay window: ");
}

// --- presentation ------------------------------------------------------------------------------

shell::Result<std::optional<ActiveBreakSurfaceIntent>> show_break_surface(
    const AppHandle& app, BreakType kind, BreakSurfaceSource source,
    std::optional<settings::BreakMode> break_mode_override) {
  using Answer = shell::Result<std::optional<ActiveBreakSurfaceIntent>>;
  auto state = app.state();
  if (!state || !state->scheduler) return Answer::failure(std::string(kAppStateUnavailable));

  // Nothing is recorded for a break the timer is not on: the recording would replace the intent
  // of the break it is on.
  const TimerState timer = state->scheduler->get_state();
  const TimerPhase wanted = break_phase(kind);
  const bool manual_pause = timer.is_paused && timer.pause_reason == PauseReason::Manual;
  if (timer.state != wanted || manual_pause) {
    log::debug(kSurfaceTarget, "Skipping stale or manually paused break surface request",
               {{"is_long_break", kind == BreakType::Long},
                {"state", std::string(log_name(timer.state))},
                {"paused", timer.is_paused},
                {"pause_reason", pause_reason_log(timer.pause_reason)}});
    return std::optional<ActiveBreakSurfaceIntent>{};
  }

  const ActiveBreakSurfaceIntent intent = record_active_break_surface_intent(
      app, *state, timer, state->scheduler->get_config(), kind, source);
  const SurfaceRequest request{intent.token, intent.request_id};
  // The one time the way to the screen asks about its request. Requests are taken only on the
  // runtime's worker, which runs the steps below to their end, so none can overtake this one
  // among them. The break may still end or be paused from another thread meanwhile (a command on
  // the UI thread or the blocking pool); the timer listener, next on this worker, takes the
  // surfaces down then.
  switch (surface_request_standing(*state, request.token, request.request_id, kind)) {
    case SurfaceRequestStanding::Pending: break;
    case SurfaceRequestStanding::Answered:
      // An automatic request for a break whose surface was already seen or replaced keeps that.
      log::debug(kSurfaceTarget, "Skipping break surface request already answered", request_fields(request));
      return std::optional<ActiveBreakSurfaceIntent>{};
    case SurfaceRequestStanding::Stale:
      // A token the break does not have (its length changed since it began), or the break ended
      // between the look at the timer and the recording.
      log::debug(kSurfaceTarget, "Skipping stale break surface request", request_fields(request));
      conceal_stale_break_requests(app, request);
      return std::optional<ActiveBreakSurfaceIntent>{};
  }
  const settings::AppSettings current = settings::current_settings(*state->settings);
  const settings::BreakMode mode = break_mode_override.value_or(current.break_mode);
  const std::string source_name(intent_source_name(source));

  if (mode == settings::BreakMode::Light) {
    log::debug(kSurfaceTarget, "Showing light break notification",
               {{"is_long_break", kind == BreakType::Long}, {"source", source_name}});
    if (auto s = show_light_break_notification(app, kind); !s) {
      set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Failed,
                                      s.error());
      return Answer::failure(s.error());
    }
    set_break_surface_intent_status(app, *state, request.token, request.request_id,
                                    BreakSurfaceStatus::AcknowledgedVisible, std::nullopt);
  } else {
    const std::string route = overlay_route_for_intent(resolve_break_theme(app, current.theme), intent);
    log::debug(kSurfaceTarget, "Showing fullscreen break overlay",
               {{"is_long_break", kind == BreakType::Long},
                {"source", source_name},
                {"route", route},
                {"fallback_expected", false}});
    auto shown = show_break_overlay_windows(app, route);
    if (shown) {
      log::debug(kSurfaceTarget, "Fullscreen break overlay request completed",
                 {{"fallback_notified", false}, {"overlay_windows_requested", shown.value()}});
      spawn_fullscreen_ack_timeout(app, request, route, kind);
    } else {
      const std::string e = shown.error();
      log::warn(kSurfaceTarget, "Fullscreen break overlay request failed; falling back to light notification",
                {{"error", e}});
      if (auto s = show_light_break_notification(app, kind); s) {
        // Recorded as the fallback once the card is seen on the screen.
        spawn_light_card_fallback(app, request, kind, "fullscreen-request-failed: " + e);
      } else {
        const std::string message = "fullscreen overlay failed: " + e + "; light fallback failed: " + s.error();
        set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Failed,
                                        message);
        return Answer::failure(message);
      }
    }
  }
  return current_break_surface_intent(*state);
}

shell::Status show_automatic_break_surface(const AppHandle& app, BreakType kind) {
  auto r = show_break_surface(app, kind, BreakSurfaceSource::Automatic, std::nullopt);
  if (!r) return fail(r.error());
  return shell::success();
}

shell::Result<std::size_t> show_break_overlay_windows(const AppHandle& app, std::string_view route) {
  using Answer = shell::Result<std::size_t>;
  if (shutting_down(app)) {
    log::debug(kSurfaceTarget, "Skipping break overlay show during shutdown");
    return std::size_t{0};
  }
  auto monitors = list_monitors(app);
  if (!monitors) return Answer::failure(monitors.error());
  const std::optional<std::string> previous = read_active_overlay_route(app);
  log::debug(kSurfaceTarget, "Showing break overlay windows",
             {{"route", std::string(route)}, {"monitors", monitors.value().size()}});

  std::size_t count = 0;
  std::uint64_t index = 0;
  for (const MonitorInfo& monitor : monitors.value()) {
    const std::string label = std::string(kOverlayLabelPrefix) + std::to_string(index++);
    const bool route_changed = !previous || *previous != route;
    if (app.shell().has_window(label)) {
      if (auto s = set_window_physical_bounds(app, label, monitor); !s) return Answer::failure(s.error());
      if (route_changed) {
        log::debug(kSurfaceTarget, "Reusing existing overlay window with route refresh",
                   {{"label", label}, {"route", std::string(route)}});
        // A page waiting in standby takes the route in place; the refresh then finds it there.
        (void)adopt_overlay_route(app, label, route);
        if (auto s = refresh_overlay_route(app, label, route); !s) return Answer::failure(s.error());
        if (previous) {
          // A visible page that moves to the new route shows itself when it loads.
          ++count;
          continue;
        }
      }
    } else {
      if (auto s = create_overlay_window(app, index - 1, monitor, route); !s) return Answer::failure(s.error());
      if (!app.shell().has_window(label)) return Answer::failure("Break overlay window " + label + " missing after create");
    }
    if (auto s = signal_overlay_show(app, label); !s) return Answer::failure(s.error());
    ++count;
  }
  if (count == 0) return Answer::failure("No break overlay windows were requested");
  if (auto state = app.state()) state->overlay_route->set(std::string(route));
  return count;
}

shell::Result<std::size_t> show_clock_out_overlay(const AppHandle& app) {
  return show_break_overlay_windows(app, kClockOutRoute);
}

// --- acknowledgement watchdog --------------------------------------------------------------------

namespace {

// How long the card may take to reach the screen, and how often to look: the page host says a
// window is on screen within milliseconds when it answers at all.
constexpr auto kCardOnScreenWait = std::chrono::milliseconds(2000);
constexpr auto kCardOnScreenPoll = std::chrono::milliseconds(250);

// A wait is over: whether the request still waits for its surface, and the program stays.
bool awaits_show_after_wait(const AppHandle& app, const SurfaceRequest& request, BreakType kind) {
  auto state = app.state();
  return state && !state->is_shutdown_requested() &&
         surface_request_standing(*state, request.token, request.request_id, kind) == SurfaceRequestStanding::Pending;
}

// The light card `card` says how its making went, as the request's fallback for `reason`. The
// card is a page of the same host as the overlays that failed or never said they were seen: it
// counts as the fallback once it is on the screen, not once it was asked for.
runtime::Task<void> settle_light_card_fallback(AppHandle app, SurfaceRequest request, BreakType kind,
                                               std::string reason, shell::Status card,
                                               std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep) {
  bool on_screen = false;
  if (card) {
    for (auto waited = std::chrono::milliseconds(0);; waited += kCardOnScreenPoll) {
      on_screen = co_await looked_on_screen(app, std::string(kLightBreakLabel));
      if (on_screen || waited >= kCardOnScreenWait) break;
      co_await sleep(kCardOnScreenPoll);
    }
  }
  // Looking for the card waited: the request may have been answered or overtaken meanwhile.
  auto state = app.state();
  if (!state) co_return;
  switch (surface_request_standing(*state, request.token, request.request_id, kind)) {
    case SurfaceRequestStanding::Pending: break;
    case SurfaceRequestStanding::Answered:
      // An overlay was seen after all, perhaps before this card was made (its acknowledgement then
      // found no card to take down): the card goes. Or the break is drawn without its pages.
      if (const auto now = current_break_surface_intent(*state);
          card && now && now->status == BreakSurfaceStatus::AcknowledgedVisible) {
        retire_light_card_fallback(app);
      }
      co_return;
    case SurfaceRequestStanding::Stale: conceal_stale_break_requests(app, request); co_return;
  }
  if (card && on_screen) {
    set_break_surface_intent_status(app, *state, request.token, request.request_id,
                                    BreakSurfaceStatus::FallbackNotified, std::move(reason));
  } else if (card) {
    // Still waiting for a surface: the break is drawn without its pages once they stay away
    // (break_stand_in.h), and that records the fallback.
    log::warn(kSurfaceTarget, "The light break card did not reach the screen",
              {{"token", request.token}, {"request_id", request.request_id}, {"reason", reason}});
  } else {
    set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Failed,
                                    reason + "; light-fallback-failed: " + card.error());
  }
}

// Called right after the watchdog found its request pending, without a wait between.
runtime::Task<void> fall_back_to_light_notification(const AppHandle& app, const SurfaceRequest& request, BreakType kind,
                                                    std::string reason,
                                                    std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep) {
  shell::Status card = show_light_break_notification(app, kind);
  co_await settle_light_card_fallback(app, request, kind, std::move(reason), std::move(card), std::move(sleep));
}

}  // namespace

void spawn_light_card_fallback(const AppHandle& app, SurfaceRequest request, BreakType kind, std::string reason) {
  app.executor().spawn(
      [app, request = std::move(request), kind, reason = std::move(reason),
       sleep = break_windows_environment(app).sleep]() {
        return settle_light_card_fallback(app, request, kind, reason, shell::success(), sleep);
      },
      "light_card_fallback");
}

void retire_light_card_fallback(const AppHandle& app) {
  if (!app.shell().has_window(kLightBreakLabel)) return;
  log::info(kSurfaceTarget, "The break's overlay is on screen; the light card shown in its place goes");
  if (auto s = close_light_break_window(app); !s) {
    log::warn(kSurfaceTarget, "Failed to take down the light card shown in the overlay's place", {{"error", s.error()}});
  }
}

namespace {

// The watchdog with the waits in force when it was started.
runtime::Task<void> watch_acknowledgement(AppHandle app, SurfaceRequest request, std::string route, BreakType kind,
                                          std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep) {
  co_await sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kAckWait));
  if (!awaits_show_after_wait(app, request, kind)) co_return;

  if (auto state = app.state()) {
    set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Retrying,
                                    "fullscreen-ack-timeout");
  }
  auto retried = show_break_overlay_windows(app, route);
  if (!retried) {
    co_await fall_back_to_light_notification(app, request, kind, "fullscreen-retry-failed: " + retried.error(), sleep);
    co_return;
  }

  co_await sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kAckWait));
  if (!awaits_show_after_wait(app, request, kind)) co_return;
  co_await fall_back_to_light_notification(app, request, kind, "fullscreen-ack-timeout", sleep);
}

}  // namespace

runtime::Task<void> fullscreen_ack_timeout(AppHandle app, SurfaceRequest request, std::string route, BreakType kind) {
  auto sleep = break_windows_environment(app).sleep;
  return watch_acknowledgement(std::move(app), std::move(request), std::move(route), kind, std::move(sleep));
}

void spawn_fullscreen_ack_timeout(const AppHandle& app, SurfaceRequest request, std::string route, BreakType kind) {
  app.executor().spawn(
      [app, request = std::move(request), route = std::move(route), kind,
       sleep = break_windows_environment(app).sleep]() { return watch_acknowledgement(app, request, route, kind, sleep); },
      "fullscreen_ack_timeout");
}

// --- concealment and previews ------------------------------------------------------------------

shell::Status conceal_overlay_windows(const AppHandle& app) {
  for (const std::string& label : app.shell().window_labels()) {
    if (!parse_overlay_window_index(label)) continue;
    log::debug(kSurfaceTarget, "Concealing overlay window", {{"label", label}});
    if (auto s = conceal_break_window(app, label); !s) return s;
  }
  if (auto state = app.state()) state->overlay_route->set(std::nullopt);
  return shell::success();
}

void conceal_break_overlay_previews(const AppHandle& app) {
  (void)hide_light_break_preview(app);
  for (const std::string& label : app.shell().window_labels()) {
    if (!parse_window_label_index(label, kOverlayPreviewLabelPrefix)) continue;
    (void)conceal_break_window(app, label);
  }
}

void conceal_stale_break_requests(const AppHandle& app, const SurfaceRequest& request) {
  auto state = app.state();
  if (!state) return;
  // Its own intent goes; any other intent is a newer request's, and the windows are that one's.
  if (!clear_break_surface_intent_for_request(app, *state, request.token, request.request_id) &&
      current_break_surface_intent(*state)) {
    return;
  }
  if (auto s = conceal_overlay_windows(app); !s) {
    log::debug(kSurfaceTarget, "Failed to conceal stale break overlay request", {{"error", s.error()}});
  }
  if (auto s = close_light_break_window(app); !s) {
    log::debug(kSurfaceTarget, "Failed to conceal stale light break request", {{"error", s.error()}});
  }
}

shell::Status show_break_overlay_preview(const AppHandle& app) {
  auto state = app.state();
  settings::BreakMode mode = settings::BreakMode::Fullscreen;
  std::string theme = "forest";
  if (state && state->settings) {
    const settings::AppSettings current = settings::current_settings(*state->settings);
    mode = current.break_mode;
    theme = current.theme;
  }
  const std::string route =
      theme == "random" ? "overlay?preview=1&theme=" + percent_encode(random_builtin_theme(app)) : "overlay?preview=1";

  if (mode == settings::BreakMode::Light) {
    settings::LightBreakPosition position = settings::LightBreakPosition::BottomRight;
    if (state && state->settings) position = settings::current_settings(*state->settings).light_break_position;
    if (auto s = create_light_break_preview_window(app, position); !s) return s;
    if (app.shell().has_window(kLightBreakPreviewLabel)) {
      (void)app.shell().show_without_activating(kLightBreakPreviewLabel);
      (void)app.shell().eval_script(kLightBreakPreviewLabel, kShowHookScript);
    }
    return shell::success();
  }

  auto monitors = list_monitors(app);
  if (!monitors) return fail(monitors.error());
  log::debug(kSurfaceTarget, "Showing break overlay preview",
             {{"monitors", monitors.value().size()}, {"route", route}});
  std::uint64_t index = 0;
  for (const MonitorInfo& monitor : monitors.value()) {
    const std::string label = std::string(kOverlayPreviewLabelPrefix) + std::to_string(index);
    if (app.shell().has_window(label)) {
      // Reused with its page, as a concealed break overlay is.
      if (auto s = set_window_physical_bounds(app, label, monitor); !s) return s;
      log::debug(kSurfaceTarget, "Reusing overlay preview window", {{"label", label}, {"route", route}});
      if (auto s = refresh_overlay_route(app, label, route); !s) return s;
      if (auto s = signal_overlay_show(app, label); !s) return s;
    } else {
      if (auto s = create_overlay_preview_window(app, index, monitor, route); !s) return s;
      if (app.shell().has_window(label)) {
        (void)app.shell().show(label);
        (void)app.shell().eval_script(label, kShowHookScript);
      }
    }
    ++index;
  }
  return shell::success();
}

void prepare_overlay_windows(const AppHandle& app) {
  auto& shell = app.shell();
  auto monitors = list_monitors(app);
  if (!monitors) return;
  const std::string standby = overlay_standby_route(app);
  std::uint64_t index = 0;
  for (const MonitorInfo& monitor : monitors.value()) {
    const std::string label = std::string(kOverlayLabelPrefix) + std::to_string(index++);
    if (!shell.has_window(label)) {
      if (auto made = create_overlay_like(app, label, monitor, standby, "Tovrane Break",
                                          "Failed to create overlay window: ");
          !made) {
        log::debug(kSurfaceTarget, "Could not prepare an overlay window", {{"label", label}, {"error", made.error()}});
        continue;
      }
    } else if (shell.is_visible(label).value_or(true)) {
      continue;
    } else {
      (void)shell.navigate(label, in_app_url(standby));
    }
    (void)shell.eval_script(label, kOverlayStandbyScript);
  }
}

void prepare_break_windows(const AppHandle& app) {
  app.shell().prepare_pages();
  auto state = app.state();
  if (!state || !state->settings) return;
  if (settings::current_settings(*state->settings).break_mode == settings::BreakMode::Fullscreen) {
    prepare_overlay_windows(app);
  }
}

}  // namespace tovrane
