#pragma once
// The settings commands: the readers (settings, locale, reminder-copy overrides, working hours),
// the one general write path `update_settings`, which validates and stores the whole record
// and then brings every running service into line with it, and `set_locale`. Also the pieces
// the onboarding commands reuse: the scheduler, idle and meeting configurations built from
// the settings, and the wellness-nudge re-arm.
#include "commands/command_services.h"
#include "commands/dispatcher.h"
#include "settings/advanced_customization.h"
#include "runtime/clock.h"
#include "settings/settings_store.h"
#include "timer/idle.h"
#include "timer/meeting_detector.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::settings::commands {

// `get_settings`: the stored record, all 55 keys in declared order.
nlohmann::ordered_json get_settings(GuardedSettingsStore& settings);

// `get_locale`: the stored locale exactly as stored.
nlohmann::ordered_json get_locale(GuardedSettingsStore& settings);

// `get_reminder_copy_overrides`: page dictionary key -> override text for the locale (trimmed,
// matched exactly), each copy key falling back to the "default" map; {} without overrides.
nlohmann::ordered_json get_reminder_copy_overrides(
    const advanced_customization::AdvancedCustomizationResult& customization, std::string_view locale);

// `is_within_working_hours`: whether now lies inside the stored working hours (true when off).
nlohmann::ordered_json is_within_working_hours(GuardedSettingsStore& settings,
                                               const runtime::WallClock& clock,
                                               const runtime::LocalCalendar& calendar);
nlohmann::ordered_json is_within_working_hours(GuardedSettingsStore& settings);

}  // namespace tovrane::settings::commands

namespace tovrane::commands {

inline constexpr std::string_view kSettingsCommandsTarget = "tovrane_lib";
inline constexpr std::string_view kChooseAnotherCombination = ". Choose a different combination.";

// The timer values of the settings, an advanced-customization override winning where it has one.
SchedulerConfig scheduler_config_from(const settings::AppSettings& settings,
                                      const advanced_customization::AdvancedCustomizationResult& customization);
IdleConfig idle_config_from(const settings::AppSettings& settings);
MeetingDetectorConfig meeting_config_from(const settings::AppSettings& settings);

// "onboarding", "preview_sync" and "unknown" as sent; everything else, absent included, "settings".
std::string normalize_update_source(const std::optional<std::string>& source);

// What storing a settings record came to: stored, or refused with the reason (a broken rule or
// a failed save). A refused record changes nothing: the record in force stays the one on disk,
// and the services stay in line with it.
struct StoreOutcome {
  std::optional<std::string> error;
  settings::AppSettings record;  // the record handed to the gate
};
// Under the application state's settings lock: builds the next record from the current one and
// hands it to the validation gate, which writes the file. Blocks on the disk: never on the
// runtime's worker.
StoreOutcome store_settings(settings::GuardedSettingsStore& guarded,
                            const std::function<settings::AppSettings(const settings::AppSettings& current)>& next);

// The scheduler (configuration, wake-reset threshold, working hours), the idle monitor when
// there is one and the meeting detector, from the stored settings.
void apply_activity_settings(AppState& state, const settings::AppSettings& settings);

// Clears the active wellness nudge, restarts the countdown to the next one from now and closes
// the nudge window; a failure to close is only logged.
void rearm_wellness_nudges(const AppHandle& app, AppState& state, const settings::AppSettings& settings,
                           const CommandServices& services);

// During a break the user has not paused, a change of what picks the guided break picks it
// again (or clears it when guided breaks were switched off).
void recheck_guided_break(const AppHandle& app, AppState& state, const settings::AppSettings& previous,
                          const settings::AppSettings& next, const CommandServices& services);

// Tells every page the stored record (page_events::SettingsChanged, the record as `get_settings`
// answers it), so that what a page works out from the settings follows a save at once.
void announce_settings_changed(const AppHandle& app, const settings::AppSettings& settings);

// The ten static tray items in their fixed order with their message ids.
struct TrayStaticItem {
  std::string_view item_id;
  std::string_view message_id;
};
const std::array<TrayStaticItem, 10>& tray_static_items();
// Sets each static item's text in the locale; stops at the first item that cannot be set.
shell::Status relabel_tray_static_items(TrayMenu& tray, std::string_view locale);

// The bodies.
runtime::Task<Outcome<void>> update_settings(std::shared_ptr<const CommandServices> services, AppHandle app,
                                             std::shared_ptr<AppState> state, settings::AppSettings new_settings,
                                             std::optional<std::string> source);
Outcome<void> set_locale(const CommandServices& services, const AppHandle& app, AppState& state,
                         const std::string& locale);


}  // namespace tovrane::commands
