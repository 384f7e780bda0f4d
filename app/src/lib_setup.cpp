/*
 * Builds the application state at start-up and puts it under the application's management. The
 * data directory comes first because customization, settings and statistics are all loaded from
 * it, and its absence is the one failure returned here. A single copy of the settings, combined
 * with the customization's timers, configures the scheduler. The scheduler and the loaded services
 * are then gathered into one shared state object.
 */
#include "lib_setup.h"

#include "advanced_customization.h"
#include "analytics.h"
#include "app_state.h"
#include "break_scheduler.h"
#include "logging.h"
#include "settings_store.h"
#include "statistics.h"

#include <filesystem>

namespace tovrane {

namespace {
constexpr std::string_view kTarget = "tovrane_lib";

// The timer values are settled by effective_value from the customization and the stored setting;
// the two enabled flags come from the settings alone.
SchedulerConfig scheduler_config(const settings::AppSettings& s,
                                 const advanced_customization::AdvancedCustomizationResult& custom) {
  using advanced_customization::effective_value;
  const auto& t = custom.timers;
  SchedulerConfig c;
  c.work_minutes = effective_value(t.work_duration_minutes, s.work_duration_minutes);
  c.short_break_minutes = effective_value(t.short_break_minutes, s.short_break_minutes);
  c.long_break_minutes = effective_value(t.long_break_minutes, s.long_break_minutes);
  c.breaks_until_long = effective_value(t.breaks_until_long, s.breaks_until_long);
  c.posture_minutes = effective_value(t.posture_reminder_minutes, s.posture_reminder_minutes);
  c.posture_flash_ms = effective_value(t.posture_flash_duration_ms, s.posture_flash_duration_ms);
  c.pre_break_warning_seconds = effective_value(t.pre_break_warning_seconds, s.pre_break_warning_seconds);
  c.posture_enabled = s.posture_reminder_enabled;
  c.pre_break_notification_enabled = s.pre_break_notification_enabled;
  return c;
}
}  // namespace

shell::Status setup_app(const AppHandle& app) {
  // 1. The data directory.
  auto data_dir = app.app_data_dir();
  // Nothing has been loaded or managed yet, so leaving here leaves no half-built state behind.
  if (!data_dir) return shell::Status::failure("Failed to get app data directory");

  // 2. Advanced customization.
  auto custom = advanced_customization::load_advanced_customization(*data_dir);
  advanced_customization::log_advanced_customization_startup(*custom);

  // 3. First launch: decided before the settings file is created.
  std::error_code ec;
  const auto settings_status = std::filesystem::status(*data_dir / "settings.json", ec);
  // A failed status query counts as a first launch too. The flag goes only into the analytics
  // event.
  const bool is_first_launch = ec || settings_status.type() == std::filesystem::file_type::not_found;

  // 4. Settings, and the one copy set-up reads from.
  auto store = std::make_shared<settings::GuardedSettingsStore>(settings::init_settings_manager(*data_dir));
  // Held by value, so the analytics event, the log line and the scheduler agree even if the store
  // changes in the meantime.
  const settings::AppSettings current = settings::current_settings(*store);

  // 5. Statistics.
  auto loaded = statistics::load_statistics(*data_dir);
  // When loading fails, the fallback store takes its place and set-up goes on.
  statistics::SharedStatisticsStore stats =
      loaded.ok() ? loaded.store : statistics::unreadable_statistics_fallback(*data_dir, loaded.error);

  // 6. Analytics.
  analytics::track_event("app_session_started",
                         {{"is_first_launch", is_first_launch}, {"autostart_enabled", current.autostart_enabled}});

  // 7. The settings as stored.
  log::info(kTarget, "Loaded application settings",
            {{"work_minutes", current.work_duration_minutes},
             {"short_break_minutes", current.short_break_minutes},
             {"long_break_minutes", current.long_break_minutes},
             {"breaks_until_long", current.breaks_until_long},
             {"posture_enabled", current.posture_reminder_enabled},
             {"posture_minutes", current.posture_reminder_minutes},
             {"autostart_enabled", current.autostart_enabled}});

  // The scheduler, not counting yet. Its loop, the sensors, the listeners, the tray and the
  // first work session come with the rest of the set-up sequence.
  auto created = BreakScheduler::create(scheduler_config(current, *custom), current.working_hours);
  // The threshold is not part of SchedulerConfig, so it is set separately, from the stored
  // settings without customization.
  created.scheduler->set_wake_reset_threshold(current.idle_reset_after_minutes);

  // Filled completely before app.manage receives it, so code that gets the state from the
  // application finds these four members set.
  auto state = std::make_shared<AppState>();
  state->scheduler = created.scheduler;
  state->advanced_customization = custom;
  state->settings = store;
  state->statistics = stats;

  app.manage(std::make_shared<OverlayRouteCell>());
  app.manage(state);
  return shell::success();
}

}  // namespace tovrane
