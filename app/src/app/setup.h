#pragma once
// The set-up hook: runs once on the main thread when the event loop is ready and the declared
// window exists. It creates every long-lived service in a fixed order, puts the application
// state in the application handle, starts the background tasks, then starts the first
// work session (or, for a new user, opens the onboarding wizard) and registers the global
// shortcuts.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "timer/break_scheduler.h"
#include "timer/idle.h"
#include "timer/meeting_detector.h"
#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/required.h"
#include "settings/settings.h"
#include "shell/host.h"
#include "statistics/statistics.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

struct TrayEnvironment;
namespace commands {
struct CommandServices;
}

// When the first wellness nudge is due and which categories are enabled, for the wellness-nudge
// state and its task.
struct WellnessNudgeStart {
  runtime::MonotonicClock::time_point due;
  std::vector<settings::WellnessNudgeCategory> categories;
};

// The set-up steps whose services live in other parts of the program. Every step is required,
// so a service is never left out in silence. default_setup_steps() gives each its real body.
struct SetupSteps {
  // Background tasks started after the scheduler loop, in this order.
  Required<std::function<void(const AppHandle&, WellnessNudgeStart)>> spawn_wellness_nudge_task;
  Required<std::function<void(const AppHandle&, std::string locale, runtime::BroadcastReceiver<MeetingEvent>)>>
      spawn_meeting_state_listener;
  Required<std::function<void(const AppHandle&, TimerReceiver, statistics::SharedStatisticsStore)>>
      spawn_timer_event_listener;
  // The update checks and the update reminder, on their schedule from start-up on.
  Required<std::function<void(const AppHandle&)>> spawn_update_schedule;
  // The tray, the mini panel and the tray's labels.
  Required<std::function<shell::Status(const AppHandle&)>> create_tray;
  Required<std::function<void(const AppHandle&, const settings::AppSettings&)>> show_mini_panel;
  Required<std::function<shell::Status(const AppHandle&)>> update_tray_status;
  // Opens the onboarding wizard for the source ("first_run" here); must run on the main thread.
  Required<std::function<shell::Status(const AppHandle&, std::string_view source)>> open_onboarding_window;
  // Unregisters every global shortcut and registers the settings' shortcuts.
  Required<std::function<void(const AppHandle&, const settings::AppSettings&)>> reregister_shortcuts;
  // Where set-up, the scheduler and the statistics store send their product-analytics events.
  Required<AnalyticsSink> analytics;
  // The nudge state the application state holds: the one the nudge commands were built with.
  Required<std::shared_ptr<Locked<WellnessNudgeState>>> wellness_nudge_state;

  // Sources and clocks. The idle source answers null, with the reason in `error`, where this
  // desktop has none; the program runs on without idle detection then.
  Required<std::function<std::unique_ptr<IdleTimeSource>(std::string& error)>> idle_source;
  Required<std::shared_ptr<CaptureDeviceSource>> meeting_source;
  Required<std::shared_ptr<const runtime::MonotonicClock>> monotonic_clock;
  // The tray retry's wait between attempts.
  Required<std::function<runtime::Task<void>(std::chrono::milliseconds)>> sleep;
};

// The program's steps; the tray is built with `tray`, the update schedule, the onboarding
// wizard, the global shortcuts and the analytics use the program's command services, and the application state holds the nudge state
// those were built with.
SetupSteps default_setup_steps(std::shared_ptr<const TrayEnvironment> tray,
                               std::shared_ptr<const commands::CommandServices> command_services,
                               std::shared_ptr<Locked<WellnessNudgeState>> wellness_nudge_state);

// Success, or the error that ends start-up.
shell::Status setup_app(const AppHandle& app, SetupSteps steps);

// The first wellness nudge is due `frequency` minutes from `now`: the advanced customization's
// frequency when it has one, else the setting; 0 counts as 1.
runtime::MonotonicClock::time_point first_wellness_nudge_due(runtime::MonotonicClock::time_point now,
                                                             std::optional<std::uint32_t> override_minutes,
                                                             std::uint32_t setting_minutes);

// The tray's retry after a failed creation: up to three more attempts, 3 s apart.
runtime::Task<void> retry_tray_init(AppHandle app, std::function<shell::Status(const AppHandle&)> create_tray,
                                    std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep);

// The onboarding window as set-up opens it until the onboarding commands own it: the window
// "onboarding" at the route of the source, shown and focused.
shell::Status open_plain_onboarding_window(const AppHandle& app, std::string_view source);

}  // namespace tovrane
