/*
 * Builds, places, shows and hides the windows around a break, and turns monitors, routes and
 * labels into the values the shell needs. A card goes from a monitor choice through its pixel
 * bounds to a hidden window. An overlay gets its route as an escaped address, handed to a page by
 * script. Window operations go through the app's shell and report a status, while waits,
 * randomness and badge drawing come from the environment held in the app's services, so callers
 * need that environment in place first.
 */
#include "surfaces/break_windows.h"

#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/break_windows_parts.h"
#include "surfaces/sounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace tovrane {

using namespace break_windows_detail;

namespace {

// In logical pixels: card_bounds multiplies it by the monitor's scale and rounds, so at a scale of
// 1.5 the gap is 36 physical pixels.
constexpr double kCardMargin = 24;

// Each thread has its own engine, seeded on that thread's first call, so concurrent callers need
// no lock.
std::uint64_t default_random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

// substr cuts the count to what is there, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The primary monitor, else the first one listed.
std::optional<MonitorInfo> card_monitor(const AppHandle& app, bool log_fallback, shell::Status& error) {
  // An empty result always comes with `error` set, which create_card_window relies on when it
  // returns that status as its own.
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
  // Reached only with monitors listed but none marked primary; front() is valid because the empty
  // list has already returned.
  if (log_fallback) log::debug(kMonitorTarget, "Primary monitor not found, using first available monitor");
  return all.value().front();
}

}  // namespace

namespace break_windows_detail {

// Strips every leading slash and puts back exactly one, so "overlay?x=1" and "//overlay?x=1" both
// become "/overlay?x=1". The page scripts compare this form with the page's own pathname and
// search.
std::string in_app_url(std::string_view route) {
  while (!route.empty() && route.front() == '/') route.remove_prefix(1);
  return "/" + std::string(route);
}

shell::Status fail(std::string text) { return shell::Status::failure(std::move(text)); }

// A window that is already gone counts as closed, so callers may use this without checking first.
shell::Status close_if_present(const AppHandle& app, std::string_view label) {
  if (!app.shell().has_window(label)) return shell::success();
  return app.shell().close(label);
}

// Replaces any window under `label` and leaves the new one hidden; showing it is a separate step.
// `log_creation` also decides whether falling back to a non-primary monitor is logged.
// `error_prefix` is put only before a failure of the window creation itself, not before a monitor
// error.
shell::Status create_card_window(const AppHandle& app, std::string_view label, std::string_view route,
                                 std::string_view title, shell::LogicalSize size, settings::LightBreakPosition position,
                                 std::string_view error_prefix, bool log_creation) {
  const BreakWindowsEnvironment& env = break_windows_environment(app);
  if (app.shell().has_window(label)) {
    (void)app.shell().close(label);
    // Blocks the calling thread between closing the old window and creating one under the same
    // label. A first card, with nothing to close, skips the wait.
    env.pause(kCardClosePause);
  }
  shell::Status monitor_error;
  const auto monitor = card_monitor(app, log_creation, monitor_error);
  if (!monitor) return monitor_error;

  const shell::PhysicalRect bounds = card_bounds(*monitor, position, size);
  // The same guard as in card_bounds: a zero or negative scale counts as 1, which also keeps the
  // division for the logical position valid.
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
  // The shell takes a logical point here, so the physical corner is divided back: x 1344 at a
  // scale of 1.5 becomes 896.
  config.position = shell::LogicalPoint{bounds.x / scale, bounds.y / scale};
  config.visible = false;
  config.focus = false;
  // A card never takes the keyboard from the window the user types in.
  config.focusable = false;
  config.placed_exactly = true;
  config.notification = true;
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

namespace {

// Starts the asynchronous question behind looked_on_screen: the shell's queue runs the look, then
// the answer travels back to the waiting task's own executor.
struct AskOnScreen {
  template <class Handler>
  void operator()(Handler&& handler, AppHandle app, std::string label) const {
    // Keeps the task's executor from running out of work while the only pending step sits in the
    // shell's queue, where asio cannot see it.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // Shared, so that the main thread's queue can hold it; dropped unrun (the loop has ended),
    // it takes the waiting task with it.
    auto held = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    // Fetched before the call below, because `app` is moved into the posted function and must not
    // be read after that.
    auto& shell = app.shell();
    shell.post([app = std::move(app), label = std::move(label), held, work]() mutable {
      // A look that fails counts as not on screen.
      const bool on = app.shell().is_on_screen(label).value_or(false);
      // The handler is resumed through its own executor, so the task's continuation does not run
      // on the shell's thread.
      asio::post(work.get_executor(), [held, on]() mutable { std::move(*held)(on); });
      // Let go only after the answer is queued, so the executor has work at every moment in
      // between.
      work.reset();
    });
  }
};

}  // namespace

// Takes its arguments by value because the coroutine may outlive the caller's strings while it
// waits.
runtime::Task<bool> looked_on_screen(AppHandle app, std::string label) {
  // Built in a statement of its own (see Executor::run_blocking).
  auto ask = asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(AskOnScreen{}, asio::use_awaitable,
                                                                              std::move(app), std::move(label));
  co_return co_await std::move(ask);
}

// Without an app state the answer is false, so a caller cannot read false as proof that the state
// exists.
bool shutting_down(const AppHandle& app) {
  auto state = app.state();
  return state && state->is_shutdown_requested();
}

log::Fields request_fields(const SurfaceRequest& r) { return {{"token", r.token}, {"request_id", r.request_id}}; }

}  // namespace break_windows_detail

// --- environment -------------------------------------------------------------------------------

const BreakWindowsEnvironment& break_windows_environment(const AppHandle& app) {
  // Dereferenced without a check: the services must hold an environment before any break window
  // function that uses it is called.
  return *app.services().break_windows;
}

// The badge functions each hold a share of `overlays`, so it lives at least as long as the
// environment does.
std::shared_ptr<const BreakWindowsEnvironment> program_break_windows_environment(
    std::shared_ptr<shell::NativeOverlays> overlays) {
  // Without native drawing the badge's steps do nothing and it is never active.
  return std::make_shared<const BreakWindowsEnvironment>(BreakWindowsEnvironment{
      .sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
      .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .wall_clock = runtime::system_wall_clock(),
      .random_u64 = default_random,
      .play_sound = [](const AppHandle& app, std::string_view id) { play_notification_sound(app, id); },
      .start_native_cursor_badge = [overlays] { if (overlays) (void)overlays->start_cursor_badge(); },
      .stop_native_cursor_badge = [overlays] { if (overlays) overlays->stop_cursor_badge(); },
      .follow_native_cursor_badge = [overlays] { if (overlays) overlays->follow_cursor_badge(); },
      .native_cursor_badge_active = [overlays] { return overlays && overlays->cursor_badge_active(); },
      // This shell draws no native pre-break toast.
      .hide_native_prebreak_toast = [] {},
  });
}

// --- monitors and window creation --------------------------------------------------------------

nlohmann::ordered_json monitor_info_json(const MonitorInfo& m) {
  // The ordered type keeps the keys in the order they are set here.
  nlohmann::ordered_json j;
  j["name"] = m.name;
  j["size"] = {m.width, m.height};
  j["position"] = {m.x, m.y};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

// No monitors at all is still a success with an empty list; callers that need one must check, as
// card_monitor does.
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

shell::Status create_wellness_nudge_window(const AppHandle& app, std::string_view route,
                                           settings::LightBreakPosition position) {
  return create_card_window(app, kWellnessNudgeLabel, route, "Tovrane Wellness", kWellnessNudgeSize, position,
                            "Failed to create wellness nudge window: ", false);
}

shell::Status close_wellness_nudge_window(const AppHandle& app) {
  if (!app.shell().has_window(kWellnessNudgeLabel)) return shell::success();
  log::debug(kMonitorTarget, "Closing wellness nudge window");
  if (auto s = app.shell().close(kWellnessNudgeLabel); !s) return fail("Failed to close wellness nudge: " + s.error());
  return shell::success();
}

// Covers the whole monitor, not its work area. The coordinates are physical and may be negative
// for a monitor left of or above the origin.
shell::Status set_window_physical_bounds(const AppHandle& app, std::string_view label, const MonitorInfo& monitor) {
  const shell::PhysicalRect rect{monitor.x, monitor.y, monitor.width, monitor.height};
  if (auto s = app.shell().set_physical_bounds(label, rect); !s) {
    return fail("Failed to set physical size for " + std::string(label) + ": " + s.error());
  }
  return shell::success();
}

// Works in physical pixels throughout. A 360 by 230 card at a scale of 1.5 is 540 by 345 with a
// margin of 36; at the bottom right of a 1920 by 1040 work area at the origin, it sits at x = 1920
// - 540 - 36 = 1344 and y = 1040 - 345 - 36 = 659.
shell::PhysicalRect card_bounds(const MonitorInfo& monitor, settings::LightBreakPosition position,
                                shell::LogicalSize card) {
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  shell::PhysicalRect area = monitor.work_area;
  // A work area with no width or no height is taken as unknown.
  if (area.width == 0 || area.height == 0) area = {monitor.x, monitor.y, monitor.width, monitor.height};
  const double w = std::round(card.width * scale);
  const double h = std::round(card.height * scale);
  const double margin = std::round(kCardMargin * scale);
  const double left = area.x;
  const double top = area.y;
  // Added as doubles because x is signed and width unsigned: in 32-bit integers, -2560 + 1920
  // would wrap to a huge positive number instead of -640.
  const double right = static_cast<double>(area.x) + area.width;
  const double bottom = static_cast<double>(area.y) + area.height;
  double x = left + margin;
  double y = top + margin;
  using P = settings::LightBreakPosition;
  switch (position) {
    // The starting values of x and y are already this corner; the other cases change only what
    // differs from it.
    case P::TopLeft: break;
    case P::TopRight: x = right - w - margin; break;
    case P::BottomRight:
      x = right - w - margin;
      y = bottom - h - margin;
      break;
    case P::BottomLeft: y = bottom - h - margin; break;
    case P::Center:
      // Floored to stay on whole pixels, also when the card is wider than the area and the
      // difference is negative. No margin applies here.
      x = left + std::floor((area.width - w) / 2);
      y = top + std::floor((area.height - h) / 2);
      break;
  }
  // Inside the work area; a card larger than the area keeps its top-left corner on it.
  x = std::max(left, std::min(x, right - w));
  // The outer max must come last: with an area 300 high at y 0 and a card 345 high, bottom - h is
  // -45, and max brings it back to 0.
  y = std::max(top, std::min(y, bottom - h));
  // Every term was rounded or floored before, so these casts drop no fraction.
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(w),
          static_cast<std::uint32_t>(h)};
}

// --- routes, show signals and window helpers ---------------------------------------------------

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    // As a signed char, a byte above 127 would be negative and the shift below would index outside
    // the hex digits.
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      // Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two
      // escapes, such as "%C3%A9".
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// The token and request id in the address tie the page to one request. The id is plain digits and
// needs no encoding.
std::string overlay_route_for_intent(std::string_view theme, const ActiveBreakSurfaceIntent& intent) {
  return "overlay?theme=" + percent_encode(theme) + "&surfaceToken=" + percent_encode(intent.token) +
         "&surfaceRequestId=" + std::to_string(intent.request_id);
}

std::optional<std::string> read_active_overlay_route(const AppHandle& app) {
  auto state = app.state();
  if (!state) return std::nullopt;
  return state->overlay_route->get();
}

// Reloads the page at the new route, unlike adopt_overlay_route, which changes the address in
// place.
shell::Status refresh_overlay_route(const AppHandle& app, std::string_view label, std::string_view route) {
  const std::string target = in_app_url(route);
  // A JSON dump gives a quoted and escaped script string. With the replace handler, invalid UTF-8
  // becomes a replacement character instead of an exception.
  const std::string quoted = nlohmann::json(target).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A page already at the target is left running, and location.replace adds no history entry.
  const std::string script = "if ((window.location.pathname + window.location.search) !== " + quoted +
                             ") { window.location.replace(" + quoted + "); }";
  return app.shell().eval_script(label, script);
}

shell::Status adopt_overlay_route(const AppHandle& app, std::string_view label, std::string_view route) {
  const std::string target = in_app_url(route);
  // The question mark is part of the test, so "/overlay" without a query is skipped too, and
  // skipping counts as success.
  if (target.rfind("/overlay?", 0) != 0) return shell::success();
  const std::string quoted = nlohmann::json(target).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The page itself checks that it is still in standby. Once its address is a route without
  // standby=1, a second call changes nothing. The hook is called after the address changes, so it
  // can read the new route from there.
  const std::string script =
      "(function () { var here = window.location;"
      " if (here.pathname !== '/overlay' || new URLSearchParams(here.search).get('standby') !== '1') { return; }"
      " history.replaceState(history.state, '', " + quoted + ");"
      " if (window.__tovraneAdoptRoute) { window.__tovraneAdoptRoute(); } })();";
  return app.shell().eval_script(label, script);
}

// Stops at the first failure, so the page's show hook runs only when the window was shown and put
// on top.
shell::Status signal_overlay_show(const AppHandle& app, std::string_view label) {
  if (auto s = app.shell().show(label); !s) return s;
  if (auto s = app.shell().set_always_on_top(label, true); !s) return s;
  return app.shell().eval_script(label, kShowHookScript);
}

shell::Status conceal_break_window(const AppHandle& app, std::string_view label) {
  // Recorded before the attempt, so the trail has the hide even when it fails.
  add_window_action_breadcrumb(label, "hide", "conceal_transient_window");
  return app.shell().hide(label);
}

std::optional<std::uint64_t> parse_window_label_index(std::string_view label, std::string_view prefix) {
  if (!starts_with(label, prefix)) return std::nullopt;
  const std::string_view digits = label.substr(prefix.size());
  // The bare prefix has no index; without this check it would give 0.
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap: 18446744073709551615 still passes, while
    // the same number ending in 6 gives none. Leading zeros are accepted, so "007" gives 7.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// A preview label such as "overlay-preview-0" also starts with this prefix, but its "p" is no
// digit, so it gives none and is not taken for a real overlay.
std::optional<std::uint64_t> parse_overlay_window_index(std::string_view label) {
  return parse_window_label_index(label, kOverlayLabelPrefix);
}

std::string random_builtin_theme(const AppHandle& app) {
  const std::uint64_t v = break_windows_environment(app).random_u64();
  // The mask keeps the low three bits and fits a table of exactly eight themes: 13 & 7 is 5, the
  // sixth entry. A shorter table would be read past its end, and entries beyond the eighth would
  // never be picked.
  return std::string(kBuiltinBreakThemes[v & 7]);
}

// Each call with "random" draws again, so windows meant to share a theme need one resolved value
// passed to all of them. Other names pass through unchecked.
std::string resolve_break_theme(const AppHandle& app, std::string_view theme) {
  if (theme == "random") return random_builtin_theme(app);
  return std::string(theme);
}

}  // namespace tovrane
