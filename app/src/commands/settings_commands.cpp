#include "commands/settings_commands.h"

#include "settings/settings_json.h"
#include "settings/working_hours.h"

namespace tovrane::settings::commands {

nlohmann::ordered_json get_settings(GuardedSettingsStore& settings) {
  return settings_to_json(current_settings(settings));
}

nlohmann::ordered_json get_locale(GuardedSettingsStore& settings) {
  return current_settings(settings).locale;
}

nlohmann::ordered_json get_reminder_copy_overrides(
    const advanced_customization::AdvancedCustomizationResult& customization, std::string_view locale) {
  namespace ac = advanced_customization;
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  for (const ac::ReminderCopyKeySpec& spec : ac::reminder_copy_keys()) {
    std::optional<std::string> text = ac::lookup_reminder_copy_override(customization.copy, locale, spec.key);
    if (!text) {
      auto fallback = customization.copy.default_texts.find(std::string(spec.key));
      if (fallback == customization.copy.default_texts.end()) continue;
      text = fallback->second;
    }
    for (std::string_view page_key : spec.frontend_keys) result[std::string(page_key)] = *text;
  }
  return result;
}

nlohmann::ordered_json is_within_working_hours(GuardedSettingsStore& settings,
                                               const runtime::WallClock& clock,
                                               const runtime::LocalCalendar& calendar) {
  const AppSettings copy = current_settings(settings);
  return working_hours_contains_now(copy.working_hours, clock, calendar);
}

nlohmann::ordered_json is_within_working_hours(GuardedSettingsStore& settings) {
  return is_within_working_hours(settings, *runtime::system_wall_clock(), *runtime::system_local_calendar());
}

}  // namespace tovrane::settings::commands
