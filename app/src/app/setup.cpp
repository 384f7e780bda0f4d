/*
 * Brings the program up from its stored settings to a running first session. setup_app loads
 * settings and statistics, builds the scheduler, idle monitor and meeting detector from one
 * settings copy, publishes them as the application state, and only then starts the loop and the
 * tasks that listen to it. Work that belongs to other parts comes in through SetupSteps, which
 * default_setup_steps fills with the real functions. Only a missing data folder or an onboarding
 * window that cannot be opened ends start-up with an error; trouble with autostart, idle detection
 * or the tray is logged and the program goes on.
 */
#include "app/setup.h"

#include "settings/advanced_customization.h"
#include "diagnostics/analytics.h"
#include "context/app_state.h"
#include "surfaces/routes.h"
#include "surfaces/meeting_listener.h"
#include "surfaces/mini_panel.h"
#include "surfaces/onboarding_window.h"
#include "surfaces/timer_listener.h"
#include "surfaces/wellness_nudges.h"
#include "commands/command_services.h"
#include "platform/capture_devices.h"
#include "platform/idle_source.h"
#include "commands/settings_commands.h"
#include "commands/update_schedule.h"
#include "logging/logging.h"
#include "runtime/time_scale.h"
#include "settings/settings_store.h"
#include "start/autostart.h"
#include "tray/tray.h"

#include <filesystem>
#include <set>
#include <utility>

namespace tovrane {

namespace {
constexpr std::string_view kSetupTarget = "tovrane_lib";

// Start at sign-in follows the setting. (A packaged install would leave it to its own start-up
// task; this platform has none.)
void sync_autostart(const AppHandle& app, bool enabled) {
  const auto& autostart = app.services().autostart;
  if (enabled) {
    // A missing service becomes a failed status, so it ends in the same warning as a failed
    // enable. When the setting is off, a missing service is passed over in silence, as there is
    // nothing to turn off.
    const shell::Status r = autostart ? autostart->enable() : shell::Status::failure("start at sign-in is not available");
    if (!r) log::warn(kSetupTarget, "Failed to enable autostart", {{"error", r.error()}});
  } else if (autostart) {
    if (const shell::Status r = autostart->disable(); !r) {
      log::warn(kSetupTarget, "Failed to disable autostart", {{"error", r.error()}});
    }
  }
}

// Only "settings_repeat" gets the repeat route; every other source, not just "first_run", falls
// back to the first-run one.
std::string onboarding_route(std::string_view source) {
  return source == "settings_repeat" ? "/onboarding?source=settings_repeat&repeat=1" : "/onboarding?source=first_run";
}

}  // namespace

runtime::MonotonicClock::time_point first_wellness_nudge_due(runtime::MonotonicClock::time_point now,
                                                             std::optional<std::uint32_t> override_minutes,
                                                             std::uint32_t setting_minutes) {
  // The override wins even when it is 0, and the floor of 1 is applied after that choice. Override
  // 0 with setting 30 gives 1 minute, not 30; no override with setting 30 gives 30. Without the
  // floor a 0 would make the nudge due at once.
  const std::uint32_t frequency = std::max<std::uint32_t>(1, override_minutes.value_or(setting_minutes));
  return now + std::chrono::minutes(frequency);
}

// Can be called again while the window exists: it is then sent to the new route, shown and focused
// instead of being created a second time.
shell::Status open_plain_onboarding_window(const AppHandle& app, std::string_view source) {
  shell::ShellHost& shell = app.shell();
  const std::string route = onboarding_route(source);
  if (!shell.has_window("onboarding")) {
    shell::WindowConfig config;
    config.label = "onboarding";
    config.url = "/onboarding";
    config.title = "Welcome to Tovrane";
    config.size = {800, 680};
    config.centered = true;
    // Created hidden and shown only after the navigation below succeeds, so the user does not see
    // the bare "/onboarding" page before the route with its source is in place.
    config.visible = false;
    if (auto r = shell.create_window(config); !r) return r;
  }
  if (auto navigated = navigate_window_to_route(shell, "onboarding", route); !navigated) {
    return shell::Status::failure(navigated.error());
  }
  if (auto r = shell.show("onboarding"); !r) return r;
  // The window is already visible here, so a refused focus is only logged and the call still
  // succeeds.
  if (auto r = shell.set_focus("onboarding"); !r) {
    log::warn(kSetupTarget, "Failed to focus new onboarding window", {{"error", r.error()}});
  }
  return shell::success();
}

// Binds each step to its real function. The lambdas hold their own copies of what they need, so
// the result stays usable after this function's parameters are gone. `command_services` must not
// be null, since it is read at once.
SetupSteps default_setup_steps(std::shared_ptr<const TrayEnvironment> tray,
                               std::shared_ptr<const commands::CommandServices> command_services,
                               std::shared_ptr<Locked<WellnessNudgeState>> wellness_nudge_state) {
  // A reference only for the length of this function: the captures named `analytics` below copy
  // the sink itself, not the reference.
  const AnalyticsSink& analytics = command_services->analytics;
  return {
      .spawn_wellness_nudge_task = [](const AppHandle& app, WellnessNudgeStart start) {
        spawn_wellness_nudge_task(app, start.due, std::move(start.categories));
      },
      .spawn_meeting_state_listener = [analytics](const AppHandle& app, std::string locale,
                                                  runtime::BroadcastReceiver<MeetingEvent> receiver) {
        spawn_meeting_state_listener(app, std::move(locale), std::move(receiver), analytics);
      },
      // The timer listener refreshes the tray's labels after every message. It does not wait for
      // the main thread to do so: that would wake its worker a second time every second.
      .spawn_timer_event_listener = [analytics](const AppHandle& app, TimerReceiver receiver,
                                                statistics::SharedStatisticsStore stats) {
        auto refresh = [](const AppHandle& a) { return request_tray_status_update(a, kEventListenersLogTarget); };
        spawn_timer_event_listener(app, std::move(receiver), std::move(stats),
                                   program_timer_listener_deps(refresh, analytics));
      },
      .spawn_update_schedule = [command_services](const AppHandle& app) {
        commands::spawn_update_schedule(app, command_services);
      },
      .create_tray = [tray = std::move(tray)](const AppHandle& app) { return create_tray(app, tray); },
      .show_mini_panel = [](const AppHandle& app, const settings::AppSettings& s) { show_mini_panel(app, s); },
      .update_tray_status = [](const AppHandle& app) { return update_tray_status(app); },
      .open_onboarding_window = [onboarding = command_services->onboarding](const AppHandle& app,
                                                                           std::string_view source) {
        return onboarding->open(app, source);
      },
      .reregister_shortcuts = command_services->reregister_shortcuts,
      .analytics = analytics,
      .wellness_nudge_state = std::move(wellness_nudge_state),
      .idle_source = [](std::string& error) { return platform::make_idle_time_source(error); },
      .meeting_source = platform_capture_device_source(),
      .monotonic_clock = runtime::schedule_monotonic_clock(),
      .sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
  };
}

// A coroutine that takes its parameters by value on purpose of lifetime: they live in its frame
// across each wait, long after setup_app and its steps are gone. References here would dangle at
// the first resume. After the third failure it just ends, and the program stays without a tray
// icon.
runtime::Task<void> retry_tray_init(AppHandle app, std::function<shell::Status(const AppHandle&)> create_tray,
                                    std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep) {
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    // The wait comes before the attempt because the caller has only just failed. The attempts
    // therefore start about 3, 6 and 9 seconds after the spawn, plus the time the attempts
    // themselves take.
    co_await sleep(std::chrono::seconds(3));
    const shell::Status created = create_tray(app);
    if (created) {
      log::info(kSetupTarget, "System tray initialized after retry", {{"attempt", attempt}});
      co_return;
    }
    log::warn(kSetupTarget, "System tray initialization retry failed",
              {{"attempt", attempt}, {"error", created.error()}});
  }
}

namespace {

using Customization = advanced_customization::AdvancedCustomizationResult;

// Decided before loading the settings creates the settings file.
bool is_first_launch(const std::filesystem::path& data_dir) {
  std::error_code ec;
  (void)std::filesystem::status(data_dir / std::string(settings::kSettingsFileName), ec);
  // A missing file sets the error code as well, so no separate test for it is needed. Any other
  // failure to query the file, such as a refused permission, also counts as a first launch.
  return static_cast<bool>(ec);
}

// Their saves go to the blocking pool: the timer's changes are made on the runtime's one worker,
// which a slow disk must never hold up. The runtime outlives the state.
statistics::SharedStatisticsStore load_statistics_store(const AppHandle& app, const std::filesystem::path& data_dir,
                                                        const AnalyticsSink& analytics) {
  runtime::Executor* const runtime = &app.executor();
  const statistics::StatisticsContext stats_context = statistics::StatisticsContext::system(
      analytics, [runtime](std::function<void()> save) { runtime->post_blocking(std::move(save), "statistics save"); });
  // A failed load does not end start-up: the fallback store is built with the same context, and so
  // with the same analytics and the same route for its saves.
  auto loaded = statistics::load_statistics(data_dir, stats_context);
  return loaded ? loaded.value() : statistics::unreadable_statistics_fallback(data_dir, loaded.error(), stats_context);
}

// The settings as stored, before any override.
void log_loaded_settings(const settings::AppSettings& current) {
  log::info(kSetupTarget, "Loaded application settings",
            {{"work_minutes", current.work_duration_minutes},
             {"short_break_minutes", current.short_break_minutes},
             {"long_break_minutes", current.long_break_minutes},
             {"breaks_until_long", current.breaks_until_long},
             {"posture_enabled", current.posture_reminder_enabled},
             {"posture_minutes", current.posture_reminder_minutes},
             {"autostart_enabled", current.autostart_enabled}});
}

// Not counting yet, with the receiver of its broadcast.
BreakScheduler::Created create_scheduler(const settings::AppSettings& current, const Customization& custom,
                                         const SetupSteps& steps) {
  SchedulerEnvironment scheduler_env;
  scheduler_env.analytics = steps.analytics.get();
  auto created =
      BreakScheduler::create(commands::scheduler_config_from(current, custom), current.working_hours, std::move(scheduler_env));
  // Set before setup_app starts the loop, so the loop does not begin with a different threshold.
  // It comes from the same idle setting that the user sees, not from the scheduler's own
  // configuration call above.
  created.scheduler->set_wake_reset_threshold(current.idle_reset_after_minutes);
  return created;
}

// The program runs on without one.
std::shared_ptr<IdleMonitor> start_idle_detection(const AppHandle& app, const std::shared_ptr<BreakScheduler>& scheduler,
                                                  const settings::AppSettings& current, const SetupSteps& steps) {
  const IdleConfig idle_config = commands::idle_config_from(current);
  std::string idle_error;
  // A null source carries its reason in `idle_error`, which is passed on below instead of being
  // reported here.
  std::unique_ptr<IdleTimeSource> idle_source = steps.idle_source(idle_error);
  // Logged before the source is moved into the monitor; afterwards its name could no longer be
  // read through this pointer.
  log::info(kSetupTarget, "Idle source", {{"source", idle_source ? std::string(idle_source->name()) : "none"}});
  // Having no source is given the same shape as a monitor that failed to start: a null monitor
  // with an error text. One check below then covers both cases.
  IdleMonitorStart idle = idle_source
                              ? start_idle_monitor(app.executor(), scheduler, idle_config, std::move(idle_source))
                              : IdleMonitorStart{nullptr, std::move(idle_error)};
  if (!idle.monitor) log::warn(kSetupTarget, "Idle detection not available on this platform", {{"error", idle.error}});
  // May be null, and setup_app stores it as it is, so code that uses the state's idle monitor has
  // to check it first.
  return idle.monitor;
}

// Runs whether or not meeting detection is enabled: the setting is not tested here, only passed on
// and logged. setup_app subscribes to the result without a null check, so a detector must come
// back.
std::shared_ptr<MeetingDetector> start_meeting_detection(const AppHandle& app, const settings::AppSettings& current,
                                                         const SetupSteps& steps) {
  auto meeting_detector =
      start_meeting_detector(app.executor(), commands::meeting_config_from(current), steps.meeting_source);
  log::info(kSetupTarget, "Meeting detector initialized",
            {{"enabled", current.meeting_detection_enabled},
             {"excluded_microphones", current.excluded_microphones.size()},
             {"excluded_cameras", current.excluded_cameras.size()}});
  return meeting_detector;
}

// The frequency can be overridden by the advanced customization, while the categories come from
// the settings alone. The due time is read from the injected clock, so it must be compared with
// that same clock.
WellnessNudgeStart first_wellness_nudge(const settings::AppSettings& current, const Customization& custom,
                                        const SetupSteps& steps) {
  return {first_wellness_nudge_due(steps.monotonic_clock->now(), custom.timers.wellness_nudge_frequency_minutes,
                                   current.wellness_nudge_frequency_minutes),
          current.wellness_nudge_categories};
}

// Retried in the background when it fails now.
void start_tray(const AppHandle& app, const SetupSteps& steps) {
  if (const shell::Status tray = steps.create_tray(app); !tray) {
    log::warn(kSetupTarget, "Failed to initialize system tray on startup", {{"error", tray.error()}});
    // The lambda copies the handle and both functions instead of capturing `steps`, which is a
    // parameter of setup_app and is destroyed when that returns, before the first 3-second wait is
    // over.
    app.executor().spawn(
        [app, create = steps.create_tray, sleep = steps.sleep] { return retry_tray_init(app, create, sleep); },
        "tray-retry");
  }
}

// The first work session, or the onboarding wizard for a new user.
shell::Status start_first_session(const AppHandle& app, const SetupSteps& steps, const settings::AppSettings& current,
                                  BreakScheduler& scheduler) {
  // A returning user gets a running timer at once. The result of the label update is dropped
  // because the tray may have failed just before, and that must not stop the session.
  if (current.onboarding_completed) {
    steps.show_mini_panel(app, current);
    scheduler.start_working(true);
    (void)steps.update_tray_status(app);
    return shell::success();
  }
  log::info(kSetupTarget, "New user detected, showing onboarding window");
  // Passed up as an error, unlike the tray: for a new user nothing on this path starts the timer,
  // so the wizard is the only way on.
  if (shell::Status opened = steps.open_onboarding_window(app, "first_run"); !opened) return opened;
  log::info(kSetupTarget, "Timer will start after onboarding completes");
  return shell::success();
}

}  // namespace

// Much of the order below is needed: each service is built from the ones before it, the state is
// published before the tasks start, and the loop starts once its receiver exists. Move a step only
// after checking what it reads.
shell::Status setup_app(const AppHandle& app, SetupSteps steps) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return shell::Status::failure("Failed to get app data directory");
  auto custom = advanced_customization::load_advanced_customization(*data_dir);
  advanced_customization::log_advanced_customization_startup(*custom);
  const bool first_launch = is_first_launch(*data_dir);

  // The settings, and the one copy every later step reads.
  auto store = std::make_shared<settings::GuardedSettingsStore>(settings::init_settings_manager(*data_dir));
  const settings::AppSettings current = settings::current_settings(*store);
  statistics::SharedStatisticsStore stats = load_statistics_store(app, *data_dir, steps.analytics);
  steps.analytics("app_session_started",
                  {{"is_first_launch", first_launch}, {"autostart_enabled", current.autostart_enabled}});
  log_loaded_settings(current);
  // Applied at every start and not only when the setting changes, so a system entry that no longer
  // matches the setting is brought back in line.
  sync_autostart(app, current.autostart_enabled);

  // The receiver is created together with the scheduler, well before the loop runs, and handed to
  // the timer listener later. The listener therefore need not race the loop for its first
  // messages.
  auto [scheduler, timer_receiver] = create_scheduler(current, *custom, steps);
  std::shared_ptr<IdleMonitor> idle_monitor = start_idle_detection(app, scheduler, current, steps);
  std::shared_ptr<MeetingDetector> meeting_detector = start_meeting_detection(app, current, steps);
  // Subscribed here although the listener is spawned further down, because the detector has
  // already been started and an event could come in between.
  auto meeting_events = meeting_detector->subscribe();
  WellnessNudgeStart nudge = first_wellness_nudge(current, *custom, steps);

  // The application state.
  auto state = std::make_shared<AppState>();
  state->scheduler = scheduler;
  state->advanced_customization = custom;
  state->settings = store;
  state->statistics = stats;
  state->meeting_detector = meeting_detector;
  state->idle_monitor = idle_monitor;
  // The nudge commands were built with this nudge state; the task shares it.
  state->wellness_nudge_state = steps.wellness_nudge_state;
  // Must come before the tasks below: they are given the application handle, and through it they
  // can reach the state only once it has been set.
  app.set_state(state);

  // The scheduler loop on the runtime's clock, then the tasks that hear it and the program's
  // update checks, whatever pages exist.
  start_scheduler_loop(app.executor(), scheduler);
  steps.spawn_wellness_nudge_task(app, std::move(nudge));
  steps.spawn_meeting_state_listener(app, current.locale, std::move(meeting_events));
  steps.spawn_timer_event_listener(app, std::move(timer_receiver), stats);
  steps.spawn_update_schedule(app);

  // Before the first session, whose last step for a returning user refreshes the tray's labels.
  start_tray(app, steps);
  // An error here returns before the shortcuts are registered, while the state is already
  // published and the tasks above are already spawned.
  if (shell::Status started = start_first_session(app, steps, current, *scheduler); !started) return started;
  // Reached for a new user too, as soon as the wizard has been opened, not when it is completed.
  steps.reregister_shortcuts(app, current);
  return shell::success();
}

}  // namespace tovrane
