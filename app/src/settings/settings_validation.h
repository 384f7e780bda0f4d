#pragma once
// The one gate every complete new settings record passes before it becomes current.
#include "settings/settings_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::settings {

// Logs the request, checks the rules in their fixed order and returns the first broken rule's
// message; otherwise stores the record and saves "settings.json" (nothing is written when the
// file was unreadable at start-up). A failed save returns its error text and the new record
// stays current in memory. Callers hold the application state's settings lock.
std::optional<std::string> validate_and_store_settings(SettingsManager& store, const AppSettings& next);

// Checks one bound of a working-hours range ("HH:MM"; one-digit parts and a leading "+" pass).
std::optional<std::string> validate_time_of_day(std::string_view text);

}  // namespace tovrane::settings
