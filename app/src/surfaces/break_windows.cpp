#include "surfaces/break_windows.h"

#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "shell/positioner.h"
#include "surfaces/guided_breaks.h"
#include "surfaces/sounds.h"
#include "surfaces/surface_intent.h"

#include <algorithm>
#include <future>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view kSurfaceTarget = "tovrane_lib::break_surface";
constexpr std::string_view kMonitorTarget = "tovrane_lib::monitor";
constexpr std::string_view kAppTarget = "tovrane_lib";

constexpr auto kCardClosePause = std::chrono::milliseconds(50);
constexpr auto kAckWait = std::chrono::seconds(3);
constexpr auto kPrebreakReposition = std::chrono::milliseconds(150);
constexpr auto kBadgePeriod = std::chrono::milliseconds(33);
constexpr double kCardMargin = 24;
constexpr shell::LogicalSize kLightCardSize{380, 380};
constexpr shell::LogicalSize kNudgeSize{360, 230};
constexpr shell::LogicalSize kPrebreakSize{360, 240};
constexpr shell::Rgba kOverlayBackground{0x0F, 0x20, 0x27, 0xFF};
constexpr shell::Rgba kTransparent{0, 0, 0, 0};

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

std::mutex g_break_windows_env_mutex;
BreakWindowsEnvironment g_break_windows_env;

std::uint64_t default_random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What a hidden overlay window holds while it waits for its break: the placeholder page, which
// loads what every page needs and does nothing else (a stale overlay page would run its break's
// start-up, counted and all, only to be replaced).
constexpr std::string_view kOverlayWaitingRoute = "/";
// Run in the waiting page once it has loaded (it also makes the hidden window's page now): a
// window shown before its break's page arrives shows the plain dark background, not the
// placeholder's card.
constexpr std::string_view kOverlayWaitingScript = "if (document.body) { document.body.style.visibility = 'hidden'; }";

std::string in_app_url(std::string_view route) {
  while (!route.empty() && route.front() == '/') route.remove_prefix(1);
  return "/" + std::string(route);
}

double overlay_scale(double scale_factor) { return std::max(scale_factor, 1.0); }

shell::Status fail(std::string text) { return shell::Status::failure(std::move(text)); }

shell::Status close_if_present(const AppHandle& app, std::string_view label) {
  if (!app.shell().has_window(label)) return shell::success();
  return app.shell().close(label);
}

// The primary monitor, else the first one listed.
std::optional<MonitorInfo> card_monitor(const AppHandle& app, bool log_fallback, shell::Status& error) {
  auto all = list_monitors(app);
  if (!all) {
    error = fail(all.error());
    return std::nullopt;
  }
  if (all.value().empty()) {
    error = fail("No monitors found");
    return std::nullopt;
  }
  for (const MonitorInfo& m : all.value()) {
    if (m.primary) return m;
  }
  if (log_fallback) log::debug(kMonitorTarget, "Primary monitor not found, using first available monitor");
  return all.value().front();
}

// Builds a card window ("light-break", its preview, the wellness nudge) in its corner: hidden,
// transparent, without focus, kept on top.
shell::Status create_card_window(const AppHandle& app, std::string_view label, std::string_view route,
                                 std::string_view title, shell::LogicalSize size, settings::LightBreakPosition position,
                                 std::string_view error_prefix, bool log_creation) {
  const BreakWindowsEnvironment env = break_windows_environment();
  if (app.shell().has_window(label)) {
    (void)app.shell().close(label);
    env.pause(kCardClosePause);
  }
  shell::Status monitor_error;
  const auto monitor = card_monitor(app, log_creation, monitor_error);
  if (!monitor) return monitor_error;

  const shell::PhysicalRect bounds = card_bounds(*monitor, position, size);
  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  if (log_creation) {
    log::debug(kMonitorTarget, "Creating light break notification window",
               {{"label", std::string(label)},
                {"route", std::string(route)},
                {"position", std::string(settings::log_name(position))},
                {"x", bounds.x},
                {"y", bounds.y}});
  }
  shell::WindowConfig config;
  config.label = std::string(label);
  config.url = in_app_url(route);
  config.title = std::string(title);
  config.size = size;
  config.position = shell::LogicalPoint{bounds.x / scale, bounds.y / scale};
  config.visible = false;
  config.focus = false;
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.background = kTransparent;
  config.shaped_by_page = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  if (auto s = app.shell().create_window(config); !s) return fail(std::string(error_prefix) + s.error());
  // The exact physical place, whatever the shell made of the logical one on a mixed-scale desktop.
  (void)app.shell().set_physical_bounds(label, bounds);
  (void)app.shell().set_always_on_top(label, true);
  if (log_creation) {
    log::debug(kMonitorTarget, "Light break notification window created successfully", {{"label", std::string(label)}});
  }
  return shell::success();
}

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

bool request_pending(const AppHandle& app, const std::optional<SurfaceRequest>& request, bool is_long) {
  return !request || is_surface_request_pending(app, request->token, request->request_id, is_long);
}

bool shutting_down(const AppHandle& app) {
  auto state = app.state();
  return state && state->is_shutdown_requested();
}

log::Fields request_fields(const SurfaceRequest& r) { return {{"token", r.token}, {"request_id", r.request_id}}; }

}  // namespace

// --- environment -------------------------------------------------------------------------------

void set_break_windows_environment(BreakWindowsEnvironment env) {
  std::lock_guard lock(g_break_windows_env_mutex);
  g_break_windows_env = std::move(env);
}

BreakWindowsEnvironment break_windows_environment() {
  BreakWindowsEnvironment env;
  {
    std::lock_guard lock(g_break_windows_env_mutex);
    env = g_break_windows_env;
  }
  if (!env.sleep) env.sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); };
  if (!env.pause) env.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env.wall_clock) env.wall_clock = runtime::system_wall_clock();
  if (!env.random_u64) env.random_u64 = default_random;
  if (!env.play_sound) {
    env.play_sound = [](const AppHandle& app, std::string_view id) { play_notification_sound(app, id); };
  }
  if (!env.native_cursor_badge_active) env.native_cursor_badge_active = [] { return false; };
  return env;
}

// --- monitors and window creation --------------------------------------------------------------

nlohmann::ordered_json monitor_info_json(const MonitorInfo& m) {
  nlohmann::ordered_json j;
  j["name"] = m.name;
  j["size"] = {m.width, m.height};
  j["position"] = {m.x, m.y};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

shell::Result<std::vector<MonitorInfo>> list_monitors(const AppHandle& app) {
  std::vector<MonitorInfo> out;
  for (const shell::Monitor& m : app.shell().monitors()) {
    MonitorInfo info;
    info.name = m.name.empty() ? "Unknown" : m.name;
    info.width = m.physical.width;
    info.height = m.physical.height;
    info.x = m.physical.x;
    info.y = m.physical.y;
    info.scale_factor = m.scale_factor;
    info.work_area = m.work_area;
    info.primary = m.primary;
    out.push_back(std::move(info));
  }
  return out;
}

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

shell::Status create_light_break_window(const AppHandle& app, std::string_view route,
                                        settings::LightBreakPosition position) {
  return create_card_window(app, kLightBreakLabel, route, "Tovrane Break", kLightCardSize, position,
                            "Failed to create light break window: ", true);
}

shell::Status create_light_break_preview_window(const AppHandle& app, settings::LightBreakPosition position) {
  return create_card_window(app, kLightBreakPreviewLabel, kLightBreakPreviewRoute, "Tovrane Break", kLightCardSize,
                            position, "Failed to create light break window: ", false);
}

shell::Status create_wellness_nudge_window(const AppHandle& app, std::string_view route,
                                           settings::LightBreakPosition position) {
  return create_card_window(app, kWellnessNudgeLabel, route, "Tovrane Wellness", kNudgeSize, position,
                            "Failed to create wellness nudge window: ", false);
}

shell::Status close_light_break_window(const AppHandle& app) {
  if (!app.shell().has_window(kLightBreakLabel)) return shell::success();
  log::debug(kMonitorTarget, "Closing light break notification window");
  if (auto s = app.shell().close(kLightBreakLabel); !s) return fail("Failed to close light break: " + s.error());
  return shell::success();
}

shell::Status close_wellness_nudge_window(const AppHandle& app) {
  if (!app.shell().has_window(kWellnessNudgeLabel)) return shell::success();
  log::debug(kMonitorTarget, "Closing wellness nudge window");
  if (auto s = app.shell().close(kWellnessNudgeLabel); !s) return fail("Failed to close wellness nudge: " + s.error());
  return shell::success();
}

shell::Status set_window_physical_bounds(const AppHandle& app, std::string_view label, const MonitorInfo& monitor) {
  const shell::PhysicalRect rect{monitor.x, monitor.y, monitor.width, monitor.height};
  if (auto s = app.shell().set_physical_bounds(label, rect); !s) {
    return fail("Failed to set physical size for " + std::string(label) + ": " + s.error());
  }
  return shell::success();
}

shell::PhysicalRect card_bounds(const MonitorInfo& monitor, settings::LightBreakPosition position,
                                shell::LogicalSize card) {
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  shell::PhysicalRect area = monitor.work_area;
  if (area.width == 0 || area.height == 0) area = {monitor.x, monitor.y, monitor.width, monitor.height};
  const double w = std::round(card.width * scale);
  const double h = std::round(card.height * scale);
  const double margin = std::round(kCardMargin * scale);
  const double left = area.x;
  const double top = area.y;
  const double right = static_cast<double>(area.x) + area.width;
  const double bottom = static_cast<double>(area.y) + area.height;
  double x = left + margin;
  double y = top + margin;
  using P = settings::LightBreakPosition;
  switch (position) {
    case P::TopLeft: break;
    case P::TopRight: x = right - w - margin; break;
    case P::BottomRight:
      x = right - w - margin;
      y = bottom - h - margin;
      break;
    case P::BottomLeft: y = bottom - h - margin; break;
    case P::Center:
      x = left + std::floor((area.width - w) / 2);
      y = top + std::floor((area.height - h) / 2);
      break;
  }
  // Inside the work area; a card larger than the area keeps its top-left corner on it.
  x = std::max(left, std::min(x, right - w));
  y = std::max(top, std::min(y, bottom - h));
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(w),
          static_cast<std::uint32_t>(h)};
}

// --- routes, show signals and window helpers ---------------------------------------------------

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string overlay_route_for_intent(std::string_view theme, const ActiveBreakSurfaceIntent& intent) {
  return "overlay?theme=" + percent_encode(theme) + "&surfaceToken=" + percent_encode(intent.token) +
         "&surfaceRequestId=" + std::to_string(intent.request_id);
}

std::optional<std::string> read_active_overlay_route(const AppHandle& app) {
  auto state = app.state();
  if (!state) return std::nullopt;
  return state->overlay_route->get();
}

shell::Status refresh_overlay_route(const AppHandle& app, std::string_view label, std::string_view route) {
  const std::string target = in_app_url(route);
  const std::string quoted = nlohmann::json(target).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string script = "if ((window.location.pathname + window.location.search) !== " + quoted +
                             ") { window.location.replace(" + quoted + "); }";
  return app.shell().eval_script(label, script);
}

shell::Result<bool> signal_overlay_show(const AppHandle& app, std::string_view label,
                                        const std::optional<SurfaceRequest>& request, bool is_long) {
  if (request && !is_surface_request_pending(app, request->token, request->request_id, is_long)) {
    log::debug(kSurfaceTarget, "Skipping stale break overlay visibility signal", request_fields(*request));
    return false;
  }
  if (auto s = app.shell().show(label); !s) return shell::Result<bool>::failure(s.error());
  if (auto s = app.shell().set_always_on_top(label, true); !s) return shell::Result<bool>::failure(s.error());
  if (auto s = app.shell().eval_script(label, kShowHookScript); !s) return shell::Result<bool>::failure(s.error());
  return true;
}

shell::Status conceal_break_window(const AppHandle& app, std::string_view label) {
  add_window_action_breadcrumb(label, "hide", "conceal_transient_window");
  return app.shell().hide(label);
}

std::optional<std::uint64_t> parse_window_label_index(std::string_view label, std::string_view prefix) {
  if (!starts_with(label, prefix)) return std::nullopt;
  const std::string_view digits = label.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::uint64_t> parse_overlay_window_index(std::string_view label) {
  return parse_window_label_index(label, kOverlayLabelPrefix);
}

std::string random_builtin_theme() {
  const std::uint64_t v = break_windows_environment().random_u64();
  return std::string(kBuiltinBreakThemes[v & 7]);
}

std::string resolve_break_theme(std::string_view theme) {
  if (theme == "random") return random_builtin_theme();
  return std::string(theme);
}

// --- presentation ------------------------------------------------------------------------------

shell::Result<std::optional<ActiveBreakSurfaceIntent>> show_break_surface(
    const AppHandle& app, bool is_long, BreakSurfaceSource source,
    std::optional<settings::BreakMode> break_mode_override) {
  using Answer = shell::Result<std::optional<ActiveBreakSurfaceIntent>>;
  auto state = app.state();
  if (!state || !state->scheduler) return Answer::failure(std::string(kAppStateUnavailable));

  const TimerState timer = state->scheduler->get_state();
  const TimerPhase wanted = is_long ? TimerPhase::LongBreak : TimerPhase::ShortBreak;
  const bool manual_pause = timer.is_paused && timer.pause_reason == PauseReason::Manual;
  if (timer.state != wanted || manual_pause) {
    log::debug(kSurfaceTarget, "Skipping stale or manually paused break surface request",
               {{"is_long_break", is_long},
                {"state", std::string(log_name(timer.state))},
                {"paused", timer.is_paused},
                {"pause_reason", pause_reason_log(timer.pause_reason)}});
    return std::optional<ActiveBreakSurfaceIntent>{};
  }

  const ActiveBreakSurfaceIntent intent = record_active_break_surface_intent(
      app, *state, timer, state->scheduler->get_config(), *break_type_of(wanted), source);
  const SurfaceRequest request{intent.token, intent.request_id};
  const settings::AppSettings current = settings::current_settings(*state->settings);
  const settings::BreakMode mode = break_mode_override.value_or(current.break_mode);
  const std::string source_name(intent_source_name(source));

  if (mode == settings::BreakMode::Light) {
    log::debug(kSurfaceTarget, "Showing light break notification", {{"is_long_break", is_long}, {"source", source_name}});
    if (auto s = show_light_break_notification(app, request, is_long); !s) {
      set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Failed,
                                      s.error());
      return Answer::failure(s.error());
    }
    set_break_surface_intent_status(app, *state, request.token, request.request_id,
                                    BreakSurfaceStatus::AcknowledgedVisible, std::nullopt);
  } else {
    const std::string route = overlay_route_for_intent(resolve_break_theme(current.theme), intent);
    log::debug(kSurfaceTarget, "Showing fullscreen break overlay",
               {{"is_long_break", is_long}, {"source", source_name}, {"route", route}, {"fallback_expected", false}});
    auto shown = show_break_overlay_windows(app, route, request, is_long);
    if (shown) {
      log::debug(kSurfaceTarget, "Fullscreen break overlay request completed",
                 {{"fallback_notified", false}, {"overlay_windows_requested", shown.value()}});
      spawn_fullscreen_ack_timeout(app, request, route, is_long);
    } else {
      const std::string e = shown.error();
      log::warn(kSurfaceTarget, "Fullscreen break overlay request failed; falling back to light notification",
                {{"error", e}});
      if (!is_surface_request_pending(app, request.token, request.request_id, is_long)) {
        log::debug(kSurfaceTarget, "Skipping stale fullscreen-error light fallback", request_fields(request));
        conceal_stale_break_requests(app, request);
        return std::optional<ActiveBreakSurfaceIntent>{};
      }
      if (auto s = show_light_break_notification(app, request, is_long); s) {
        set_break_surface_intent_status(app, *state, request.token, request.request_id,
                                        BreakSurfaceStatus::FallbackNotified, "fullscreen-request-failed: " + e);
      } else {
        const std::string message = "fullscreen overlay failed: " + e + "; light fallback failed: " + s.error();
        set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Failed,
                                        message);
        return Answer::failure(message);
      }
    }
  }

  if (!is_surface_request_current(*state, request.token, request.request_id)) {
    conceal_stale_break_requests(app, request);
    return std::optional<ActiveBreakSurfaceIntent>{};
  }
  return current_break_surface_intent(*state);
}

shell::Status show_automatic_break_surface(const AppHandle& app, bool is_long) {
  auto r = show_break_surface(app, is_long, BreakSurfaceSource::Automatic, std::nullopt);
  if (!r) return fail(r.error());
  return shell::success();
}

shell::Result<std::size_t> show_break_overlay_windows(const AppHandle& app, std::string_view route,
                                                      const std::optional<SurfaceRequest>& request, bool is_long) {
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
        if (!request_pending(app, request, is_long)) {
          return Answer::failure("Active break surface request became stale before overlay refresh");
        }
        log::debug(kSurfaceTarget, "Reusing existing overlay window with route refresh",
                   {{"label", label}, {"route", std::string(route)}});
        if (auto s = refresh_overlay_route(app, label, route); !s) return Answer::failure(s.error());
        if (previous) {
          // A visible page that moves to the new route shows itself when it loads.
          ++count;
          continue;
        }
      }
    } else {
      if (!request_pending(app, request, is_long)) {
        return Answer::failure("Active break surface request became stale before overlay creation");
      }
      if (auto s = create_overlay_window(app, index - 1, monitor, route); !s) return Answer::failure(s.error());
      if (!app.shell().has_window(label)) return Answer::failure("Break overlay window " + label + " missing after create");
    }
    auto signalled = signal_overlay_show(app, label, request, is_long);
    if (!signalled) return Answer::failure(signalled.error());
    if (!signalled.value()) return Answer::failure("Active break surface request became stale before overlay signal");
    ++count;
  }
  if (count == 0) return Answer::failure("No break overlay windows were requested");
  if (auto state = app.state()) state->overlay_route->set(std::string(route));
  return count;
}

shell::Result<std::size_t> show_clock_out_overlay(const AppHandle& app) {
  return show_break_overlay_windows(app, kClockOutRoute, std::nullopt, false);
}

shell::Status show_light_break_notification(const AppHandle& app, const std::optional<SurfaceRequest>& request,
                                            bool is_long) {
  if (shutting_down(app)) {
    log::debug(kSurfaceTarget, "Skipping light break notification during shutdown");
    return shell::success();
  }
  if (!request_pending(app, request, is_long)) {
    log::debug(kSurfaceTarget, "Skipping stale light break notification request", request_fields(*request));
    return shell::success();
  }
  settings::LightBreakPosition position = settings::LightBreakPosition::BottomRight;
  if (auto state = app.state(); state && state->settings) {
    position = settings::current_settings(*state->settings).light_break_position;
  }
  if (!request_pending(app, request, is_long)) {
    log::debug(kSurfaceTarget, "Skipping stale light break window creation", request_fields(*request));
    return shell::success();
  }
  const std::string_view route = is_long ? "light-break?type=long" : "light-break?type=short";
  if (auto s = create_light_break_window(app, route, position); !s) return s;
  // A card that is not on the screen is a failed surface, so the break's intent says so instead
  // of claiming the user saw it.
  if (!app.shell().has_window(kLightBreakLabel)) return shell::Status::failure("Light break window was not created");
  if (!request_pending(app, request, is_long)) {
    log::debug(kSurfaceTarget, "Skipping stale light break window signal", request_fields(*request));
    return shell::success();
  }
  // The card never takes the keyboard from what the user is typing into.
  if (auto shown = app.shell().show_without_activating(kLightBreakLabel); !shown) return shown;
  (void)app.shell().eval_script(kLightBreakLabel, kShowHookScript);
  return shell::success();
}

// --- acknowledgement watchdog --------------------------------------------------------------------

namespace {

runtime::Task<void> fall_back_to_light_notification(const AppHandle& app, const SurfaceRequest& request, bool is_long,
                                                    std::string reason) {
  if (!is_surface_request_pending(app, request.token, request.request_id, is_long)) {
    conceal_stale_break_requests(app, request);
    co_return;
  }
  const shell::Status card = show_light_break_notification(app, request, is_long);
  if (is_surface_request_pending(app, request.token, request.request_id, is_long)) {
    auto state = app.state();
    if (!state) co_return;
    if (card) {
      set_break_surface_intent_status(app, *state, request.token, request.request_id,
                                      BreakSurfaceStatus::FallbackNotified, std::move(reason));
    } else {
      set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Failed,
                                      reason + "; light-fallback-failed: " + card.error());
    }
    co_return;
  }
  conceal_stale_break_requests(app, request);
}

}  // namespace

namespace {

// The watchdog with the waits in force when it was started.
runtime::Task<void> watch_acknowledgement(AppHandle app, SurfaceRequest request, std::string route, bool is_long,
                                          std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep) {
  co_await sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kAckWait));

  auto state = app.state();
  if (!state || state->is_shutdown_requested() || !state->scheduler) co_return;
  if (!intent_awaits_show(current_break_surface_intent(*state), request.token, request.request_id)) co_return;
  if (timer_surface_token(state->scheduler->get_state()) != request.token) co_return;

  set_break_surface_intent_status(app, *state, request.token, request.request_id, BreakSurfaceStatus::Retrying,
                                  "fullscreen-ack-timeout");
  auto retried = show_break_overlay_windows(app, route, request, is_long);
  if (!retried) {
    co_await fall_back_to_light_notification(app, request, is_long, "fullscreen-retry-failed: " + retried.error());
    co_return;
  }
  if (!app.state() || !is_surface_request_current(*state, request.token, request.request_id)) {
    conceal_stale_break_requests(app, request);
    co_return;
  }

  co_await sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kAckWait));
  state = app.state();
  if (!state || state->is_shutdown_requested() || !state->scheduler) co_return;
  const TimerState timer = state->scheduler->get_state();
  if (!is_break_phase(timer.state) || timer_surface_token(timer) != request.token) co_return;
  if (!intent_awaits_show(current_break_surface_intent(*state), request.token, request.request_id)) co_return;
  co_await fall_back_to_light_notification(app, request, is_long, "fullscreen-ack-timeout");
}

}  // namespace

runtime::Task<void> fullscreen_ack_timeout(AppHandle app, SurfaceRequest request, std::string route, bool is_long) {
  return watch_acknowledgement(std::move(app), std::move(request), std::move(route), is_long,
                               break_windows_environment().sleep);
}

void spawn_fullscreen_ack_timeout(const AppHandle& app, SurfaceRequest request, std::string route, bool is_long) {
  app.executor().spawn(
      [app, request = std::move(request), route = std::move(route), is_long,
       sleep = break_windows_environment().sleep]() { return watch_acknowledgement(app, request, route, is_long, sleep); },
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

shell::Status hide_light_break_preview(const AppHandle& app) { return close_if_present(app, kLightBreakPreviewLabel); }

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
  if (is_surface_request_current(*state, request.token, request.request_id)) return;
  auto owns = [&] {
    const auto intent = current_break_surface_intent(*state);
    return !intent || (intent->token == request.token && intent->request_id == request.request_id);
  };
  if (!owns()) return;
  clear_break_surface_intent_for_request(app, *state, request.token, request.request_id);
  if (owns()) {
    if (auto s = conceal_overlay_windows(app); !s) {
      log::debug(kSurfaceTarget, "Failed to conceal stale break overlay request", {{"error", s.error()}});
    }
  }
  if (owns()) {
    if (auto s = close_light_break_window(app); !s) {
      log::debug(kSurfaceTarget, "Failed to conceal stale light break request", {{"error", s.error()}});
    }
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
      theme == "random" ? "overlay?preview=1&theme=" + percent_encode(random_builtin_theme()) : "overlay?preview=1";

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
      auto shown = signal_overlay_show(app, label, std::nullopt, false);
      if (!shown) return fail(shown.error());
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

// --- pre-break warning and cursor badge --------------------------------------------------------

void prepare_overlay_windows(const AppHandle& app) {
  auto& shell = app.shell();
  auto monitors = list_monitors(app);
  if (!monitors) return;
  std::uint64_t index = 0;
  for (const MonitorInfo& monitor : monitors.value()) {
    const std::string label = std::string(kOverlayLabelPrefix) + std::to_string(index++);
    if (!shell.has_window(label)) {
      if (auto made = create_overlay_like(app, label, monitor, kOverlayWaitingRoute, "Tovrane Break",
                                          "Failed to create overlay window: ");
          !made) {
        log::debug(kSurfaceTarget, "Could not prepare an overlay window", {{"label", label}, {"error", made.error()}});
        continue;
      }
    } else if (shell.is_visible(label).value_or(true)) {
      continue;
    } else {
      (void)shell.navigate(label, kOverlayWaitingRoute);
    }
    (void)shell.eval_script(label, kOverlayWaitingScript);
  }
}

shell::Status position_prebreak_window(const AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(kPrebreakLabel)) return shell::success();
  // The monitor the window is on: the card goes flush into the top-right corner of its work
  // area, where the positioner puts windows (the page keeps its own margin around the card).
  if (auto current = shell.current_monitor(kPrebreakLabel); current) {
    const shell::Monitor& on = current.value();
    const double scale = on.scale_factor > 0 ? on.scale_factor : 1.0;
    const auto w = static_cast<std::uint32_t>(std::lround(kPrebreakSize.width * scale));
    const auto h = static_cast<std::uint32_t>(std::lround(kPrebreakSize.height * scale));
    const shell::PhysicalPoint at = shell::place_window(shell::Position::TopRight, {0, 0, w, h}, on.work_area, false);
    if (auto moved = shell.set_physical_bounds(kPrebreakLabel, {at.x, at.y, w, h}); moved) {
      log::debug(kSurfaceTarget, "Positioner moved prebreak to TopRight");
      return shell::success();
    } else {
      log::debug(kSurfaceTarget, "Positioner failed to move prebreak, falling back", {{"error", moved.error()}});
    }
  } else {
    log::debug(kSurfaceTarget, "Positioner monitor lookup failed for prebreak", {{"error", current.error()}});
  }
  // By hand, in logical pixels: 16 in from the top-right corner of the primary monitor's full
  // bounds, or the desktop's origin when there is no primary monitor to read.
  double x = 0;
  double y = 0;
  if (const std::optional<shell::Monitor> primary = shell.primary_monitor()) {
    const double s = primary->scale_factor > 0 ? primary->scale_factor : 1.0;
    x = std::max(0.0, primary->physical.x / s + primary->physical.width / s - kPrebreakSize.width - 16);
    y = std::max(0.0, primary->physical.y / s + 16);
  }
  (void)shell.set_logical_bounds(kPrebreakLabel, {x, y, kPrebreakSize.width, kPrebreakSize.height});
  log::debug(kSurfaceTarget, "Fallback positioned prebreak", {{"x", x}, {"y", y}});
  return shell::success();
}

namespace {

runtime::Task<void> follow_cursor_badge(AppHandle app, BreakWindowsEnvironment env) {
  auto& shell = app.shell();
  // The native badge's start was posted to the main thread just before this task began: let it
  // run first, or the first pass would find no badge yet and end the follower at once.
  if (env.start_native_cursor_badge) {
    try {
      shell.post_and_wait([] {});
    } catch (const std::future_error&) {
      co_return;  // the main loop is gone
    }
  }
  for (;;) {
    if (env.native_cursor_badge_active()) {
      if (env.follow_native_cursor_badge) shell.post(env.follow_native_cursor_badge);
    } else {
      if (!shell.has_window(kCursorBadgeLabel)) co_return;
      const shell::PhysicalPoint pointer = shell.cursor_position();
      if (auto bounds = shell.logical_bounds(kCursorBadgeLabel); bounds) {
        (void)shell.set_logical_bounds(kCursorBadgeLabel, {pointer.x + 12.0, pointer.y + 16.0, bounds.value().width,
                                                           bounds.value().height});
        (void)shell.show_without_activating(kCursorBadgeLabel);
      }
    }
    co_await env.sleep(kBadgePeriod);
  }
}

}  // namespace

void show_prebreak_warning(const AppHandle& app, const TimerState& state, std::optional<BreakType>& prebreak_kind,
                           std::optional<runtime::UnixNanos>& prebreak_deadline) {
  auto app_state = app.state();
  if (!app_state || !app_state->settings || !app_state->scheduler) return;
  const settings::AppSettings current = settings::current_settings(*app_state->settings);
  if (!current.pre_break_notification_enabled) return;
  const BreakWindowsEnvironment env = break_windows_environment();

  const SchedulerConfig config = app_state->scheduler->get_config();
  env.play_sound(app, current.sound_prebreak);
  prebreak_kind = next_break_type(state.breaks_completed, config.breaks_until_long);
  const bool is_long = *prebreak_kind == BreakType::Long;

  auto& shell = app.shell();
  if (shell.has_window(kPrebreakLabel)) {
    (void)shell.close(kPrebreakLabel);
    env.pause(kCardClosePause);
  }
  shell::WindowConfig window;
  window.label = std::string(kPrebreakLabel);
  window.url = is_long ? "/prebreak?type=long" : "/prebreak?type=short";
  window.title = "Break Incoming";
  window.size = kPrebreakSize;
  window.visible = false;
  window.decorations = false;
  window.transparent = true;
  window.background = kTransparent;
  window.shaped_by_page = true;
  window.always_on_top = true;
  window.focus = false;
  window.resizable = false;
  window.skip_taskbar = true;
  if (auto s = shell.create_window(window); !s) {
    log::warn(kSurfaceTarget, "Failed to ensure prebreak window", {{"error", s.error()}});
  } else {
    (void)position_prebreak_window(app);
    if (shell.has_window(kPrebreakLabel)) {
      (void)shell.show_without_activating(kPrebreakLabel);
      // Some window managers place a new window themselves once it maps; put it back.
      app.executor().spawn(
          [app, sleep = env.sleep]() -> runtime::Task<void> {
            co_await sleep(kPrebreakReposition);
            if (auto s = position_prebreak_window(app); s) {
              log::debug(kSurfaceTarget, "Reapplied prebreak position after delay");
            } else {
              log::debug(kSurfaceTarget, "Delayed prebreak positioning failed", {{"error", s.error()}});
            }
          },
          "reapply_prebreak_position_later");
    }
    // The seconds left are schedule time; the deadline is an instant of the wall clock.
    const runtime::TimeScale scale = app_state->scheduler->time_scale();
    prebreak_deadline = env.wall_clock->now() + scale.real(std::chrono::seconds(state.remaining_seconds)).count();
  }

  prepare_break_windows(app);

  if (current.cursor_badge_enabled) {
    if (env.start_native_cursor_badge) shell.post(env.start_native_cursor_badge);
    app.executor().spawn([app, env]() { return follow_cursor_badge(app, env); }, "cursor_badge_follower");
  }

  nlohmann::ordered_json payload;
  payload["kind"] = is_long ? "long" : "short";
  payload["remainingSeconds"] = state.remaining_seconds;
  shell.emit_event("pre-break-warning", payload);
}

void prepare_break_windows(const AppHandle& app) {
  app.shell().prepare_pages();
  auto state = app.state();
  if (!state || !state->settings) return;
  if (settings::current_settings(*state->settings).break_mode == settings::BreakMode::Fullscreen) {
    prepare_overlay_windows(app);
  }
}

void hide_prebreak_ui(const AppHandle& app) {
  (void)close_if_present(app, kPrebreakLabel);
  (void)close_if_present(app, kCursorBadgeLabel);
  const BreakWindowsEnvironment env = break_windows_environment();
  if (env.stop_native_cursor_badge || env.hide_native_prebreak_toast) {
    app.shell().post([stop = env.stop_native_cursor_badge, hide = env.hide_native_prebreak_toast] {
      if (stop) stop();
      if (hide) hide();
    });
  }
}

runtime::Task<void> run_cursor_badge_task(AppHandle app) {
  return follow_cursor_badge(std::move(app), break_windows_environment());
}

// --- full break on request ---------------------------------------------------------------------

shell::Result<bool> take_full_break(const AppHandle& app, AppState& state) {
  const TimerState snapshot = state.scheduler->get_state();
  const SchedulerConfig config = state.scheduler->get_config();

  std::optional<BreakType> kind;
  bool set_pending = false;
  switch (snapshot.state) {
    case TimerPhase::Working:
    case TimerPhase::PreBreakWarning: {
      const bool eligible = snapshot.state == TimerPhase::PreBreakWarning || snapshot.remaining_seconds < 2 ||
                            (config.pre_break_notification_enabled &&
                             snapshot.remaining_seconds <= config.pre_break_warning_seconds);
      if (eligible) {
        kind = next_break_type(snapshot.breaks_completed, config.breaks_until_long);
        state.pending_manual_break->set(*kind);
        set_pending = true;
      }
      break;
    }
    case TimerPhase::ShortBreak:
    case TimerPhase::LongBreak: kind = break_type_of(snapshot.state); break;
    default: break;
  }

  if (!kind) {
    if (auto s = close_light_break_window(app); !s) {
      log::debug(kAppTarget, "Failed to hide stale light break notification", {{"error", s.error()}});
    }
    return false;
  }

  record_active_break_surface_intent(app, state, snapshot, config, *kind, BreakSurfaceSource::Manual);

  if (auto s = close_light_break_window(app); !s) {
    if (set_pending) state.pending_manual_break->set(std::nullopt);
    if (auto intent = current_break_surface_intent(state)) {
      set_break_surface_intent_status(app, state, intent->token, intent->request_id, BreakSurfaceStatus::Failed,
                                      s.error());
    }
    return shell::Result<bool>::failure(s.error());
  }

  const auto started = state.scheduler->start_break_now();
  if (!started) {
    if (set_pending) state.pending_manual_break->set(std::nullopt);
    clear_active_break_surface_intent(app, state);
    log::debug(kAppTarget, "Ignoring stale take-full-break request after light notification closed");
    return false;
  }
  const bool is_long = started->first == BreakType::Long;

  if (auto experience = ensure_break_experience(app, state, state.scheduler->get_state())) {
    track_guided_break_take_full_break(*experience);
  }

  auto shown = show_break_surface(app, is_long, BreakSurfaceSource::Manual, settings::BreakMode::Fullscreen);
  if (!shown && shown.error() == kAppStateUnavailable) return shell::Result<bool>::failure(shown.error());
  return true;
}

}  // namespace tovrane
