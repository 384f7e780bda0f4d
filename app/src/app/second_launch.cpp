/*
 * Turns a repeated launch into either nothing or a settings window, depending on whether the tray
 * icon exists.
 */
#include "app/second_launch.h"

#include "logging/logging.h"
#include "surfaces/settings_window.h"
#include "tray/tray.h"

namespace tovrane {

void answer_second_launch(const AppHandle& app, const AnalyticsSink& analytics) {
  const auto& tray = app.services().tray;
  // A null tray service counts as having no icon.
  if (tray && tray->has_icon(kTrayIconId)) return;
  log::info("tovrane_lib", "Launched again with no tray icon to reach the program by; showing the settings window");
  show_settings_window_internal(app, std::string("/settings"), "second_launch", analytics);
}

}  // namespace tovrane
