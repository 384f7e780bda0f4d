/*
 * Decides when a pending update is due for a reminder and moves the three stored reminder fields
 * between started, advanced, cleared and prompted. compute_update_reminder_state does the
 * arithmetic for reads and writes alike, from a record, an instant and a calendar handed to it.
 * Both writers take the same path: copy the record, edit the copy, derive the answer from it, save
 * the file, then replace the record in memory. The overloads at the end supply the system clock
 * and calendar.
 */
#include "settings/settings_update_reminder.h"

#include "json/rfc3339.h"

#include <limits>

namespace tovrane::settings {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Compared with >=, so a reminder falls due once seven full days have passed.
constexpr std::uint32_t kDaysBeforeReminder = 7;

// Absent and unreadable text give the same empty result. For pendingSince that means zero days and
// no prompt; for lastPromptedAt it counts as not yet prompted.
std::optional<runtime::UnixNanos> parse_instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = json::rfc3339::parse(*text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

// An absent text becomes an explicit JSON null, so its key is still present in the record.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Swaps a closing "Z" for the numeric offset: "12:00:00Z" becomes "12:00:00+00:00". Text that ends
// otherwise is returned as it came.
std::string format_rfc3339_utc(runtime::UnixNanos instant) {
  std::string text = json::rfc3339::format_utc(instant);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// An ordered_json object keeps insertion order, so the order of these assignments is the order of
// the members in the output.
nlohmann::ordered_json update_reminder_state_json(const UpdateReminderState& state, bool enabled) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = enabled;
  out["pendingSince"] = optional_text(state.pending_since);
  out["lastPromptedAt"] = optional_text(state.last_prompted_at);
  out["latestSeenVersion"] = optional_text(state.latest_seen_version);
  out["daysSinceFirstDetection"] = state.days_since_first_detection;
  out["shouldPromptToday"] = state.should_prompt_today;
  return out;
}

nlohmann::ordered_json disabled_update_reminder_state_json() {
  return update_reminder_state_json(UpdateReminderState{}, false);
}

UpdateReminderState compute_update_reminder_state(const AppSettings& settings, runtime::UnixNanos now,
                                                  const runtime::LocalCalendar& calendar) {
  UpdateReminderState state;
  // The texts are passed on as stored, even when they do not parse; only the two derived members
  // depend on parsing.
  state.pending_since = settings.update_reminder_pending_since;
  state.last_prompted_at = settings.update_reminder_last_prompted_at;
  state.latest_seen_version = settings.update_reminder_latest_seen_version;

  const auto pending = parse_instant(settings.update_reminder_pending_since);
  // A pending instant at or after `now`, as when the clock was set back, leaves the count at 0.
  if (pending && now > *pending) {
    // Whole days, counted towards zero; the difference of two int64 instants may not fit.
    const __int128 elapsed_ns = static_cast<__int128>(now) - *pending;
    // Six days and 23 hours give 6, which is not yet due; 604,800 seconds give exactly 7, which
    // is.
    const __int128 days = elapsed_ns / (static_cast<__int128>(kSecondsPerDay) * runtime::kNanosPerSecond);
    state.days_since_first_detection = days > std::numeric_limits<std::uint32_t>::max()
                                           ? std::numeric_limits<std::uint32_t>::max()
                                           : static_cast<std::uint32_t>(days);
  }

  // Stays true when no earlier prompt can be read.
  bool not_prompted_today = true;
  if (auto prompted = parse_instant(settings.update_reminder_last_prompted_at)) {
    // Calendar dates are compared, not elapsed hours: after a prompt at 23:50 local time, 00:10 is
    // already another day. A stored prompt on a later date also counts as not today.
    not_prompted_today = calendar.date_at(*prompted) != calendar.date_at(now);
  }
  state.should_prompt_today =
      pending.has_value() && state.days_since_first_detection >= kDaysBeforeReminder && not_prompted_today;
  return state;
}

// One copy supplies all three fields, so they belong to the same record even if another thread
// replaces it meanwhile.
UpdateReminderState update_reminder_state(const SettingsManager& store, const runtime::WallClock& clock,
                                          const runtime::LocalCalendar& calendar) {
  const AppSettings settings = store.copy();
  return compute_update_reminder_state(settings, clock.now(), calendar);
}

// A version starts or advances the pending update; no version clears it. The answer pairs the
// state after the change with the transition that led to it.
runtime::Result<std::pair<UpdateReminderState, UpdateReminderTransition>> record_update_availability(
    SettingsManager& store, const std::optional<std::string>& latest_version,
    const runtime::WallClock& clock, const runtime::LocalCalendar& calendar) {
  using Out = runtime::Result<std::pair<UpdateReminderState, UpdateReminderTransition>>;
  // Read once, so the stored stamp and the day count use the same instant: a newly started update
  // has waited 0 days.
  const runtime::UnixNanos now = clock.now();
  // The change is made on a copy and comes into force once the file holds it, so a failed save
  // leaves memory and disk alike. The caller holds the writers' lock: nobody stores in between.
  AppSettings settings = store.copy();
  // Runs at once and edits `settings` by reference. The answer has to be derived here, before the
  // record is moved into the store.
  auto answer = [&] {
    // Taken before the field is overwritten, for the comparison and the transition below.
    const std::optional<std::string> previous = settings.update_reminder_latest_seen_version;
    UpdateReminderTransition transition;
    if (latest_version) {
      if (!settings.update_reminder_pending_since) {
        settings.update_reminder_pending_since = format_rfc3339_utc(now);
        // A prompt left from an earlier update must not count against the new one.
        settings.update_reminder_last_prompted_at.reset();
        settings.update_reminder_latest_seen_version = *latest_version;
        transition.kind = UpdateReminderTransition::Kind::Started;
      } else {
        // pendingSince and lastPromptedAt stay as they are, so a newer version neither restarts
        // the seven days nor allows a second prompt on the same day. Seeing the same version again
        // leaves the kind Unchanged.
        settings.update_reminder_latest_seen_version = *latest_version;
        if (previous != latest_version) {
          transition.kind = UpdateReminderTransition::Kind::VersionAdvanced;
          transition.previous_version = previous;
        }
      }
    } else if (settings.update_reminder_pending_since || settings.update_reminder_last_prompted_at ||
               settings.update_reminder_latest_seen_version) {
      // Any one of the fields is enough to clear all three; with none set the kind stays
      // Unchanged.
      settings.update_reminder_pending_since.reset();
      settings.update_reminder_last_prompted_at.reset();
      settings.update_reminder_latest_seen_version.reset();
      transition.kind = UpdateReminderTransition::Kind::Cleared;
    }
    return std::pair{compute_update_reminder_state(settings, now, calendar), transition};
  }();
  // Saved whatever happened, so the file always matches the record.
  if (auto saved = persist_settings_if_readable(store, settings); !saved) return Out::failure(saved.error());
  // With persistence off the save succeeds without writing, and the change then lives in memory
  // only.
  store.replace(std::move(settings));
  return answer;
}

// Stamps the prompt without checking that an update is pending or due. The answer comes from the
// edited copy, so the date just stamped already holds back another prompt today.
runtime::Result<UpdateReminderState> stamp_update_reminder_prompted(SettingsManager& store,
                                                             const runtime::WallClock& clock,
                                                             const runtime::LocalCalendar& calendar) {
  using Out = runtime::Result<UpdateReminderState>;
  const runtime::UnixNanos now = clock.now();
  AppSettings settings = store.copy();
  settings.update_reminder_last_prompted_at = format_rfc3339_utc(now);
  const UpdateReminderState answer = compute_update_reminder_state(settings, now, calendar);
  if (auto saved = persist_settings_if_readable(store, settings); !saved) return Out::failure(saved.error());
  store.replace(std::move(settings));
  return answer;
}

UpdateReminderState update_reminder_state(const SettingsManager& store) {
  return update_reminder_state(store, *runtime::system_wall_clock(), *runtime::system_local_calendar());
}

runtime::Result<std::pair<UpdateReminderState, UpdateReminderTransition>> record_update_availability(
    SettingsManager& store, const std::optional<std::string>& latest_version) {
  return record_update_availability(store, latest_version, *runtime::system_wall_clock(),
                                    *runtime::system_local_calendar());
}

runtime::Result<UpdateReminderState> stamp_update_reminder_prompted(SettingsManager& store) {
  return stamp_update_reminder_prompted(store, *runtime::system_wall_clock(),
                                        *runtime::system_local_calendar());
}

}  // namespace tovrane::settings
