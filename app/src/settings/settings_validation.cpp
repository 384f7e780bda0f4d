/*
 * Turns a proposed settings record into the one in force, or refuses it with the text of the first
 * check that fails. The checks only read the proposal and pass their Status straight up, so a
 * refusal leaves both store and file as they were. They run in three passes: sizes, working hours,
 * then numeric rules. A record that passes is copied, adjusted so that it can be written, saved
 * and then swapped in. The caller must hold the writers' lock throughout, since saving and
 * replacing are two separate steps.
 */
#include "settings/settings_validation.h"

#include "logging/logging.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tovrane::settings {
namespace {

using log::Fields;

// The same text goes to the log and to the caller. It is logged first because the return moves it
// away.
runtime::Status reject(std::string message, Fields fields = {}) {
  log::warn(kSettingsLogTarget, message, std::move(fields));
  return runtime::failure(std::move(message));
}

// Checks each end by itself and reports the start first. The two are not compared, so a range from
// "22:00" to "06:00" passes.
runtime::Status check_range(const TimeRange& range) {
  if (auto checked = validate_time_of_day(range.start); !checked) return checked;
  return validate_time_of_day(range.end);
}

runtime::Status check_working_hours(const WorkingHoursConfig& hours) {
  // Switched-off working hours are accepted with whatever times they hold; check_sizes has already
  // bounded their length.
  if (!hours.enabled) return runtime::success();
  // Only the part the mode selects is checked; the simple range and days are not looked at in
  // advanced mode.
  if (hours.mode == WorkingHoursMode::Advanced) {
    bool any_day = false;
    // The cast relies on the seven DayOfWeek values being 0 to 6. All days are scanned for a range
    // first, so an empty week gets its own message.
    for (int d = 0; d < 7; ++d) any_day = any_day || hours.advanced.day(static_cast<DayOfWeek>(d)).has_value();
    if (!any_day) return reject("At least one day must be configured in advanced mode");
    for (int d = 0; d < 7; ++d) {
      const auto& range = hours.advanced.day(static_cast<DayOfWeek>(d));
      // A day without a range is allowed as long as some other day has one.
      if (!range) continue;
      // A malformed time is answered to the page as it is, without a warning.
      if (auto checked = check_range(*range); !checked) return checked;
    }
    return runtime::success();
  }
  // The times come before the days here, so a record with a malformed time and no active day is
  // answered with the time's message.
  if (auto checked = check_range(hours.simple.time_range); !checked) return checked;
  if (hours.simple.active_days.empty()) {
    return reject("At least one day must be selected for working hours");
  }
  return runtime::success();
}

// The limit counts bytes, not characters: with the default of 1024, 512 two-byte characters just
// fit and one more is refused. The warning carries the field and the length, not the oversized
// text.
runtime::Status check_text(std::string_view field, std::string_view text,
                                      std::size_t limit = kMaxSettingsTextBytes) {
  if (text.size() <= limit) return runtime::success();
  return reject(std::string(field) + " must be at most " + std::to_string(limit) + " bytes long",
                {{"field", std::string(field)}, {"bytes", text.size()}});
}

// An absent text has nothing to bound and passes.
runtime::Status check_optional_text(std::string_view field, const std::optional<std::string>& text,
                                               std::size_t limit = kMaxSettingsTextBytes) {
  return text ? check_text(field, *text, limit) : runtime::success();
}

// A template because the lists hold different element types. Duplicates count too, so 257 entries
// are refused even if they are all alike, while 256 pass.
template <class T>
runtime::Status check_count(std::string_view field, const std::vector<T>& list) {
  if (list.size() <= kMaxSettingsListEntries) return runtime::success();
  return reject(std::string(field) + " must have at most " + std::to_string(kMaxSettingsListEntries) + " entries",
                {{"field", std::string(field)}, {"entries", list.size()}});
}

runtime::Status check_texts(std::string_view field, const std::vector<std::string>& list) {
  // The count comes first, so the loop below never walks more than kMaxSettingsListEntries texts.
  if (auto checked = check_count(field, list); !checked) return checked;
  for (const std::string& text : list) {
    // Each entry is reported under the name of its list, so the message does not tell which one
    // was too long.
    if (auto checked = check_text(field, text); !checked) return checked;
  }
  return runtime::success();
}

// Every text and list of the record is bounded, the fields no rule looks at included (a
// disabled working-hours range, a sound name): each of them is written to the file.
runtime::Status check_sizes(const AppSettings& s) {
  // The table holds pointers, so no text is copied. A new text field of AppSettings is bounded
  // only once it is added to one of these tables, and the order of the rows decides which of
  // several long texts is reported.
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"theme", &s.theme},
      {"locale", &s.locale},
      {"soundBreakStart", &s.sound_break_start},
      {"soundBreakEnd", &s.sound_break_end},
      {"soundPosture", &s.sound_posture},
      {"soundPrebreak", &s.sound_prebreak},
      {"soundClockOut", &s.sound_clock_out},
      {"workingHours.simple.timeRange.start", &s.working_hours.simple.time_range.start},
      {"workingHours.simple.timeRange.end", &s.working_hours.simple.time_range.end},
  };
  for (const auto& [field, text] : texts) {
    if (auto checked = check_text(field, *text); !checked) return checked;
  }
  const std::pair<std::string_view, const std::optional<std::string>*> optional_texts[] = {
      {"shortcutPauseResume", &s.shortcut_pause_resume},
      {"shortcutSkipBreak", &s.shortcut_skip_break},
      {"shortcutOpenSettings", &s.shortcut_open_settings},
      {"shortcutNoInterruptions", &s.shortcut_no_interruptions},
      {"updateReminderPendingSince", &s.update_reminder_pending_since},
      {"updateReminderLastPromptedAt", &s.update_reminder_last_prompted_at},
      {"updateReminderLatestSeenVersion", &s.update_reminder_latest_seen_version},
  };
  for (const auto& [field, text] : optional_texts) {
    if (auto checked = check_optional_text(field, *text); !checked) return checked;
  }
  // Handled apart from the table because the path has a larger bound of its own.
  if (auto checked = check_optional_text("customBackgroundPath", s.custom_background_path, kMaxSettingsPathBytes);
      !checked) {
    return checked;
  }
  // Day ranges are measured whether or not advanced mode is on, since they are saved either way.
  for (int d = 0; d < 7; ++d) {
    const auto day = static_cast<DayOfWeek>(d);
    const auto& range = s.working_hours.advanced.day(day);
    if (!range) continue;
    const std::string field = "workingHours.advanced." + std::string(json_name(day));
    // The joined name is a temporary that lives until the call returns, long enough for the
    // string_view parameter.
    if (auto checked = check_text(field + ".start", range->start); !checked) return checked;
    if (auto checked = check_text(field + ".end", range->end); !checked) return checked;
  }
  if (auto checked = check_count("workingHours.simple.activeDays", s.working_hours.simple.active_days); !checked) {
    return checked;
  }
  if (auto checked = check_texts("excludedMicrophones", s.excluded_microphones); !checked) return checked;
  if (auto checked = check_texts("excludedCameras", s.excluded_cameras); !checked) return checked;
  if (auto checked = check_count("guidedBreakCategories", s.guided_break_categories); !checked) return checked;
  return check_count("wellnessNudgeCategories", s.wellness_nudge_categories);
}

// The idle and nudge limits apply even while those features are switched off; only the daily work
// limit depends on its switch.
runtime::Status check_rules(const AppSettings& s) {
  // The three durations share one message, so the warning lists all of them to show which was
  // zero.
  if (s.work_duration_minutes == 0 || s.short_break_minutes == 0 || s.long_break_minutes == 0) {
    return reject("Duration values must be greater than 0",
                  {{"work_minutes", s.work_duration_minutes},
                   {"short_break_minutes", s.short_break_minutes},
                   {"long_break_minutes", s.long_break_minutes}});
  }
  if (s.breaks_until_long == 0) {
    return reject("Breaks until long break must be greater than 0",
                  {{"breaks_until_long", s.breaks_until_long}});
  }
  // Both ends are allowed: 50 and 10000 pass, 49 and 10001 do not. The other ranges below are
  // inclusive as well.
  if (s.posture_flash_duration_ms < 50 || s.posture_flash_duration_ms > 10000) {
    return reject("Posture flash duration must be between 50 and 10000 milliseconds",
                  {{"posture_flash_ms", s.posture_flash_duration_ms}});
  }
  if (s.pre_break_warning_seconds < 1 || s.pre_break_warning_seconds > 600) {
    return reject("Pre-break warning seconds must be between 1 and 600",
                  {{"pre_break_warning_seconds", s.pre_break_warning_seconds}});
  }
  if (s.idle_pause_after_seconds == 0) {
    return reject("Idle pause threshold must be greater than 0",
                  {{"idle_pause_after_seconds", s.idle_pause_after_seconds}});
  }
  if (s.idle_reset_after_minutes == 0) {
    return reject("Idle reset threshold must be greater than 0",
                  {{"idle_reset_after_minutes", s.idle_reset_after_minutes}});
  }
  // Seconds are compared with minutes times 60, in 64 bits so that the product cannot wrap. A
  // pause after 300 seconds with a reset after 5 minutes is refused, as 300 >= 300; 299 seconds
  // pass.
  if (static_cast<std::uint64_t>(s.idle_pause_after_seconds) >=
      static_cast<std::uint64_t>(s.idle_reset_after_minutes) * 60) {
    return reject("Idle reset threshold must be longer than pause threshold",
                  {{"idle_pause_after_seconds", s.idle_pause_after_seconds},
                   {"idle_reset_after_minutes", s.idle_reset_after_minutes}});
  }
  const float hours = s.daily_work_limit_hours;
  // Written as a negated range because every comparison with a NaN is false: `hours < 1 || hours >
  // 16` would let a NaN through.
  if (s.daily_work_limit_enabled && !(hours >= 1.0f && hours <= 16.0f)) {
    return reject("Daily work limit must be between 1 and 16 hours",
                  {{"daily_work_limit_hours", static_cast<double>(hours)}});
  }
  if (s.wellness_nudge_frequency_minutes < 5 || s.wellness_nudge_frequency_minutes > 180) {
    return reject("Wellness nudge frequency must be between 5 and 180 minutes",
                  {{"wellness_nudge_frequency_minutes", s.wellness_nudge_frequency_minutes}});
  }
  if (s.wellness_nudge_auto_dismiss_seconds < 5 || s.wellness_nudge_auto_dismiss_seconds > 60) {
    return reject("Wellness nudge auto-dismiss must be between 5 and 60 seconds",
                  {{"wellness_nudge_auto_dismiss_seconds", s.wellness_nudge_auto_dismiss_seconds}});
  }
  return runtime::success();
}

}  // namespace

runtime::Status validate_time_of_day(std::string_view text) {
  switch (parse_time_of_day(text).status) {
    case TimeOfDayStatus::Ok: return runtime::success();
    // Quotes the text back. In a settings update its length is already bounded, because
    // check_sizes runs before the working hours are checked.
    case TimeOfDayStatus::BadFormat: return runtime::failure("Invalid time format: " + std::string(text));
    case TimeOfDayStatus::BadHours: return runtime::failure("Invalid hours");
    case TimeOfDayStatus::BadMinutes: return runtime::failure("Invalid minutes");
    // Leaves the switch for the return below, which also gives the function a result for a status
    // outside the listed ones.
    case TimeOfDayStatus::OutOfRange: break;
  }
  return runtime::failure("Hours must be 0-23, minutes 0-59");
}

runtime::Status validate_and_store_settings(SettingsManager& store, const AppSettings& next) {
  // Logged ahead of the checks, so a refused update leaves a trace of its values too.
  log::info(kSettingsLogTarget, "Applying settings update",
            {{"work_minutes", next.work_duration_minutes},
             {"short_break_minutes", next.short_break_minutes},
             {"long_break_minutes", next.long_break_minutes},
             {"breaks_until_long", next.breaks_until_long},
             {"posture_enabled", next.posture_reminder_enabled},
             {"posture_minutes", next.posture_reminder_minutes},
             {"posture_flash_ms", next.posture_flash_duration_ms},
             {"pre_break_warning_seconds", next.pre_break_warning_seconds},
             {"pre_break_notification_enabled", next.pre_break_notification_enabled},
             {"cursor_badge_enabled", next.cursor_badge_enabled},
             {"autostart_enabled", next.autostart_enabled},
             {"mini_panel_enabled", next.mini_panel_enabled},
             {"theme", next.theme},
             {"custom_background", next.custom_background_path.value_or("none")},
             {"locale", next.locale},
             {"idle_pause_after_seconds", next.idle_pause_after_seconds},
             {"idle_reset_after_minutes", next.idle_reset_after_minutes},
             {"pause_breaks_on_activity", next.pause_breaks_on_activity},
             {"idle_detection_enabled", next.idle_detection_enabled},
             {"force_break_on_meeting_end", next.force_break_on_meeting_end}});

  // Sizes go first, so the later checks and their messages work on bounded texts and lists.
  if (auto checked = check_sizes(next); !checked) return checked;
  if (auto checked = check_working_hours(next.working_hours); !checked) return checked;
  if (auto checked = check_rules(next); !checked) return checked;

  // The adjustment below is made on a copy; the caller's record stays as it was passed.
  AppSettings stored = clone_app_settings(next);
  // Matters when the daily limit is switched off, since check_rules then accepts any value, an
  // infinity or NaN included. An enabled limit is already within 1 to 16.
  stored.daily_work_limit_hours = storable_daily_work_limit_hours(stored.daily_work_limit_hours);
  // The file first: a record that could not be saved never comes into force, so what runs now is
  // what the next start reads. Writers hold the outer lock, so nobody stores in between.
  if (auto saved = persist_settings_if_readable(store, stored); !saved) return saved;
  store.replace(std::move(stored));
  // With persistence off the save above reports success without writing, so this message would be
  // untrue.
  if (store.persistence_enabled()) {
    log::info(kSettingsLogTarget, "Settings updated and persisted to disk",
              {{"path", store.settings_path().string()}});
  }
  return runtime::success();
}

}  // namespace tovrane::settings
