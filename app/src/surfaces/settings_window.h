#pragma once
// Bringing the settings window forward. The window "settings" is created hidden at start-up and
// is never rebuilt; every way of opening it (page commands, tray, shortcut) ends in
// show_settings_window_internal on the main thread, which restores, shows and focuses it, moves
// its page to the requested route and records "app_opened".
#include "context/app_handle.h"
#include "timer/break_scheduler.h"

#include <optional>
#include <string>

namespace tovrane {

inline constexpr std::string_view kSettingsWindowLabel = "settings";

// Logs the request and hands the show sequence to the main thread; it always runs later, as
// posted work, whoever calls. No result: problems are only logged. "app_opened" goes to
// `analytics`.
void open_settings_window(const AppHandle& app, std::optional<std::string> route, std::string source,
                          AnalyticsSink analytics);

// The show sequence; main thread only.
void show_settings_window_internal(const AppHandle& app, const std::optional<std::string>& route,
                                   const std::string& source, const AnalyticsSink& analytics);

}  // namespace tovrane
