#pragma once
// The one gate every complete new settings record passes before it becomes current.
#include "settings/settings_store.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::settings {

// Bounds on what a record may hold, so that "settings.json" always stays far inside what a read
// takes in (files::kMaxReadBytes), whatever the page sends: even every text at its bound and
// made of characters JSON writes six bytes for, the file stays under a quarter of it.
inline constexpr std::size_t kMaxSettingsTextBytes = 1024;   // names, tags, times, shortcuts
inline constexpr std::size_t kMaxSettingsPathBytes = 4096;   // the custom background's path
inline constexpr std::size_t kMaxSettingsListEntries = 256;  // excluded devices, days, categories

// Logs the request, checks the bounds and then the rules in their fixed order and returns the first broken rule's
// message; otherwise saves "settings.json" and stores the record (in memory only when the file
// was unreadable at start-up). A failed save returns its error text and changes nothing: the
// record in force stays the one on disk. Callers hold the application state's settings lock.
runtime::Status validate_and_store_settings(SettingsManager& store, const AppSettings& next);

// Checks one bound of a working-hours range ("HH:MM"; one-digit parts and a leading "+" pass).
runtime::Status validate_time_of_day(std::string_view text);

}  // namespace tovrane::settings
