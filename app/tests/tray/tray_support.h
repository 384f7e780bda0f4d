#pragma once
// The running application as the tray sees it: the break-life world (a real scheduler, settings,
// statistics and meeting detector on hand-driven clocks, the recording shell) with the recording
// notification area and a recording tray environment.
#include "surfaces/break_windows_services.h"
#include "shell/fake_tray.h"
#include "surfaces/break_life_support.h"
#include "tray/tray.h"

#include <memory>
#include <string>
#include <vector>

namespace tovrane::testing {

// The program's own answer to the icon's events (the positioner learns where the icon is).
inline std::function<void(const shell::TrayIconEvent&)> program_icon_event() {
  return program_tray_environment([](const AppHandle&, std::string_view) {}, program_analytics())->icon_event;
}

inline SchedulerConfig tray_config() {
  SchedulerConfig c;  // 25 / 5 / 15 minutes, a long break every fourth, posture every 10 minutes
  c.posture_enabled = true;
  return c;
}

class TrayWorld {
 public:
  explicit TrayWorld(std::function<void(settings::AppSettings&)> adjust = {}, bool with_state = true,
                     SchedulerConfig config = tray_config())
      : life(config, std::move(adjust)),
        tray(std::make_shared<shell::FakeTrayService>()),
        app(make_app(with_state)),
        env(std::make_shared<TrayEnvironment>(TrayEnvironment{
            .analytics = analytics.sink(),
            .monotonic_clock = life.mono,
            .request_shutdown = [this](const AppHandle&, std::string_view reason) { shutdowns.emplace_back(reason); },
            .open_settings_window =
                [this](const AppHandle&, std::optional<std::string> route, std::string source) {
                  opened.push_back(route.value_or("-") + " " + source);
                  life.host->emit_event("test-settings-window-shown", route.value_or("-"));
                },
            .icon_event = program_icon_event(),
        })) {}

  AppHandle make_app(bool with_state) {
    ShellServices services = with_surface_environments();
    services.tray = tray;
    AppHandle a(life.host, life.executor, std::make_shared<AppContext>(build_app_context()), services);
    if (with_state) a.set_state(life.state);
    return a;
  }

  shell::Status create() { return create_tray(app, env); }
  std::shared_ptr<TrayState> state() const { return app.tray_state(); }
  std::vector<std::string> root() const { return tray->ids(state()->menu); }
  std::string text(std::string_view id) const { return shell::FakeTrayService::as(state()->item(id)).text; }
  bool enabled(std::string_view id) const { return shell::FakeTrayService::as(state()->item(id)).enabled; }
  // The user chooses the item, through the icon's own handler.
  void click(const std::string& id) { handle_tray_menu_event(app, id, *env); }

  TrayWorld(const TrayWorld&) = delete;
  TrayWorld& operator=(const TrayWorld&) = delete;

  BreakLife life;
  std::shared_ptr<shell::FakeTrayService> tray;
  AppHandle app;
  Recorder analytics;
  std::shared_ptr<TrayEnvironment> env;
  std::vector<std::string> shutdowns;
  std::vector<std::string> opened;
};

// The root menu as create_tray builds it.
inline const std::vector<std::string> kFirstMenu = {"timer-short",  "timer-long",       "timer-posture",
                                                    "timer-work-today", "gamification-summary", "-",
                                                    "pause-submenu", "no-interruptions", "-",
                                                    "settings",      "-",                "quit"};

}  // namespace tovrane::testing
