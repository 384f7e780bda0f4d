#pragma once
// The update-reminder bookkeeping kept in three settings fields: when an available update was
// first seen, when the user was last reminded, and the latest version seen. A pending update
// is due for a reminder after seven days, then at most once per local calendar day.
#include "runtime/clock.h"
#include "settings/settings_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tovrane::settings {

struct UpdateReminderState {
  std::optional<std::string> pending_since;        // "pendingSince", as stored
  std::optional<std::string> last_prompted_at;     // "lastPromptedAt", as stored
  std::optional<std::string> latest_seen_version;  // "latestSeenVersion", as stored
  std::uint32_t days_since_first_detection = 0;
  bool should_prompt_today = false;
  friend bool operator==(const UpdateReminderState&, const UpdateReminderState&) = default;
};

// The record the pages receive: "enabled" first, then the five members in order.
nlohmann::ordered_json update_reminder_state_json(const UpdateReminderState& state, bool enabled);
// The answer when the updater is not available: enabled false, three nulls, 0 and false.
nlohmann::ordered_json disabled_update_reminder_state_json();

struct UpdateReminderTransition {
  enum class Kind { Unchanged, Started, VersionAdvanced, Cleared };
  Kind kind = Kind::Unchanged;
  // For VersionAdvanced: the version seen before (may be absent).
  std::optional<std::string> previous_version;
  friend bool operator==(const UpdateReminderTransition&, const UpdateReminderTransition&) = default;
};

// The UTC instant as RFC 3339 text with the offset "+00:00" and a fraction only when needed.
std::string format_rfc3339_utc(runtime::UnixNanos instant);

// Pure: the derived members for the record at `now`. The day count comes from elapsed time
// alone; "today" is the local calendar date in `calendar`.
UpdateReminderState compute_update_reminder_state(const AppSettings& settings, runtime::UnixNanos now,
                                                  const runtime::LocalCalendar& calendar);

// The operations below are called with the application state's settings lock held. The two
// writers save their change and only then bring it into force: a failed save answers its error
// and changes nothing, so memory and disk stay alike.
UpdateReminderState update_reminder_state(const SettingsManager& store, const runtime::WallClock& clock,
                                          const runtime::LocalCalendar& calendar);
runtime::Result<std::pair<UpdateReminderState, UpdateReminderTransition>> record_update_availability(
    SettingsManager& store, const std::optional<std::string>& latest_version,
    const runtime::WallClock& clock, const runtime::LocalCalendar& calendar);
runtime::Result<UpdateReminderState> stamp_update_reminder_prompted(SettingsManager& store,
                                                             const runtime::WallClock& clock,
                                                             const runtime::LocalCalendar& calendar);

// The same on the system clock and the process's time zone.
UpdateReminderState update_reminder_state(const SettingsManager& store);
runtime::Result<std::pair<UpdateReminderState, UpdateReminderTransition>> record_update_availability(
    SettingsManager& store, const std::optional<std::string>& latest_version);
runtime::Result<UpdateReminderState> stamp_update_reminder_prompted(SettingsManager& store);

}  // namespace tovrane::settings
