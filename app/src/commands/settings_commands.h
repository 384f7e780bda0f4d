#pragma once
// Bodies of the read-only settings commands. The dispatcher supplies the services; each body
// answers with the JSON value the page receives. None of them fails on its own.
#include "settings/advanced_customization.h"
#include "runtime/clock.h"
#include "settings/settings_store.h"

#include <nlohmann/json.hpp>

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
