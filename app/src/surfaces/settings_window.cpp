/*
 * Brings the existing settings window forward in two stages: the entry point posts a closure that
 * owns its arguments, and the closure later runs the show sequence. The sequence reads the
 * window's state first, because the steps after it change that state, then restores, shows,
 * focuses and finally navigates. A failed step does not stop the next one. The result of the show
 * step alone decides whether the analytics event is sent, while the visibility read at the end
 * only feeds the log.
 */
#include "surfaces/settings_window.h"

#include "surfaces/routes.h"
#include "logging/logging.h"

#include <exception>
#include <utility>

namespace tovrane {

namespace {
constexpr std::string_view kSettingsWindowTarget = "tovrane_lib";

// JSON null keeps "no route given" apart from an empty route in the log.
nlohmann::ordered_json route_field(const std::optional<std::string>& route) {
  return route ? nlohmann::ordered_json(*route) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// The closure runs after this function has returned, so it holds its own copy of the handle and
// takes over the other arguments; references to them would dangle. The request is logged first
// because the route is moved from afterwards.
void open_settings_window(const AppHandle& app, std::optional<std::string> route, std::string source,
                          AnalyticsSink analytics) {
  log::debug(kSettingsWindowTarget, "Attempting to show settings window", {{"route", route_field(route)}});
  // Covers the posting only. An exception thrown by the show sequence itself, when it runs later,
  // does not arrive here.
  try {
    app.shell().post([app, route = std::move(route), source = std::move(source), analytics = std::move(analytics)] {
      show_settings_window_internal(app, route, source, analytics);
    });
  } catch (const std::exception& e) {
    log::warn(kSettingsWindowTarget, "Failed to dispatch show_settings_window_internal to main thread",
              {{"error", e.what()}});
  }
}

void show_settings_window_internal(const AppHandle& app, const std::optional<std::string>& route,
                                   const std::string& source, const AnalyticsSink& analytics) {
  shell::ShellHost& shell = app.shell();
  // The window.
  if (!shell.has_window(kSettingsWindowLabel)) {
    log::error(kSettingsWindowTarget,
               "Settings window not found! This indicates a critical issue - the window may have been destroyed "
               "unexpectedly");
    return;
  }
  // Its state before anything changes; unreadable reads as false.
  const bool was_visible_before = shell.is_visible(kSettingsWindowLabel).value_or(false);
  // Unreadable counts as not minimized, so the restore step is then skipped and the sequence goes
  // straight to showing the window.
  const bool was_minimized_before = shell.is_minimized(kSettingsWindowLabel).value_or(false);
  log::debug(kSettingsWindowTarget, "Settings window state before show",
             {{"is_visible", was_visible_before}, {"is_minimized", was_minimized_before}});

  // Restore, show, focus; each failure is logged and the sequence goes on.
  if (was_minimized_before) {
    if (auto r = shell.unminimize(kSettingsWindowLabel); !r) {
      log::warn(kSettingsWindowTarget, "Failed to unminimize settings window", {{"error", r.error()}});
    }
  }
  // Kept beyond this step, unlike the other results, because it decides below whether the opening
  // is recorded.
  const shell::Status shown = shell.show(kSettingsWindowLabel);
  if (!shown) {
    log::error(kSettingsWindowTarget, "Failed to show settings window - this may indicate a corrupted window state",
               {{"error", shown.error()}});
  }
  if (auto r = shell.set_focus(kSettingsWindowLabel); !r) {
    log::warn(kSettingsWindowTarget, "Failed to focus settings window", {{"error", r.error()}});
  }

  // The route, when one was given.
  if (route) {
    // Navigation comes after showing, so a failure here leaves the window in front with the page
    // it had. When the page is already at the route, it is not loaded again.
    auto navigated = navigate_window_to_route(shell, kSettingsWindowLabel, *route);
    if (!navigated) {
      log::warn(kSettingsWindowTarget, "Failed to navigate settings window",
                {{"error", navigated.error()}, {"route", *route}});
    } else if (navigated.value() == Navigation::Navigated) {
      log::debug(kSettingsWindowTarget, "Settings window navigation initiated", {{"route", *route}});
    } else {
      log::debug(kSettingsWindowTarget, "Settings window already at requested route", {{"route", *route}});
    }
  }

  const bool is_visible_after = shell.is_visible(kSettingsWindowLabel).value_or(false);
  log::debug(kSettingsWindowTarget, "Settings window show sequence completed",
             {{"is_visible_before", was_visible_before}, {"is_visible_after", is_visible_after}});

  // Only a window that was shown counts as opened.
  if (shown) {
    nlohmann::json properties = nlohmann::json::object();
    properties["source"] = source;
    // With no route given the event names "/settings", although no navigation was asked for.
    properties["route"] = route ? *route : std::string("/settings");
    properties["was_visible_before"] = was_visible_before;
    properties["was_minimized_before"] = was_minimized_before;
    analytics("app_opened", std::move(properties));
  }

  // The last branch takes every case in which the window does not read as visible now, whatever it
  // was before, including a visibility that could not be read.
  if (!was_visible_before && is_visible_after) {
    log::info(kSettingsWindowTarget, "Settings window successfully shown after being hidden");
  } else if (was_visible_before && is_visible_after) {
    log::debug(kSettingsWindowTarget, "Settings window was already visible, focused it");
  } else {
    log::debug(kSettingsWindowTarget, "Settings window show requested but is_visible() is still false");
  }
}

}  // namespace tovrane
