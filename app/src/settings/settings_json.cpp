/*
 * Each settings record is tied to its JSON form by one table, which pairs a key with a member and
 * a rule for a missing key. The same table serves writing and reading, so a key changed here
 * changes both directions at once. Nested records go through their own tables: the settings hold
 * the working hours, which hold the simple and advanced forms, which hold time ranges. The
 * functions at the end choose the record type, the input kind and the layout, and leave the work
 * to the json layer. The order of the field calls is part of the format, because it sets the
 * written key order and the positions of the array form.
 */
#include "settings/settings_json.h"

namespace tovrane::json {

using namespace tovrane::settings;

// Both ends are required, so a range with a start alone fails the read of whatever record contains
// it. In the array form the start comes first.
Record<TimeRange> Codec<TimeRange>::describe() {
  return Record<TimeRange>("TimeRange")
      .field("start", &TimeRange::start, required)
      .field("end", &TimeRange::end, required);
}

// The nested range is read through the TimeRange table, so a fault inside it fails this record
// too. Neither member has a fallback: leaving out the active days is an error, not a week without
// work.
Record<SimpleWorkingHours> Codec<SimpleWorkingHours>::describe() {
  return Record<SimpleWorkingHours>("SimpleWorkingHours")
      .field("timeRange", &SimpleWorkingHours::time_range, required)
      .field("activeDays", &SimpleWorkingHours::active_days, required);
}

// The days run from Monday to Sunday, in step with the numbers of DayOfWeek. Swapping two lines
// would leave the object form readable but assign array elements to the wrong days. An object with
// "monday" alone is accepted and leaves the other six days without a range.
Record<AdvancedWorkingHours> Codec<AdvancedWorkingHours>::describe() {
  // A day left out of the object has no range; the array form needs all seven elements.
  return Record<AdvancedWorkingHours>("AdvancedWorkingHours")
      .field("monday", &AdvancedWorkingHours::monday, default_when_absent)
      .field("tuesday", &AdvancedWorkingHours::tuesday, default_when_absent)
      .field("wednesday", &AdvancedWorkingHours::wednesday, default_when_absent)
      .field("thursday", &AdvancedWorkingHours::thursday, default_when_absent)
      .field("friday", &AdvancedWorkingHours::friday, default_when_absent)
      .field("saturday", &AdvancedWorkingHours::saturday, default_when_absent)
      .field("sunday", &AdvancedWorkingHours::sunday, default_when_absent);
}

// Both schedules are required whichever mode is chosen and even when working hours are disabled:
// an object in "simple" mode without an "advanced" key is refused. A record that was read
// therefore holds the data for either mode.
Record<WorkingHoursConfig> Codec<WorkingHoursConfig>::describe() {
  return Record<WorkingHoursConfig>("WorkingHoursConfig")
      .field("enabled", &WorkingHoursConfig::enabled, required)
      .field("mode", &WorkingHoursConfig::mode, required)
      .field("simple", &WorkingHoursConfig::simple, required)
      .field("advanced", &WorkingHoursConfig::advanced, required);
}

// The lines must stay in the declaration order of AppSettings, since a field inserted in the
// middle shifts every later position of the array form. Nine keys are required although their
// members have initialisers, so an empty object fails instead of giving the defaults. A new field
// should be marked defaulted, or files saved before it existed would no longer load, and
// kAppSettingsFieldCount has to grow with it.
Record<AppSettings> Codec<AppSettings>::describe() {
  using S = AppSettings;
  // Missing keys take the default record's values, computed at each read (locale, working
  // hours). The three shortcuts with an accelerator default keep it when the key is absent
  // and hold nothing when it is null, which is what a defaulted optional does here.
  return Record<S>("AppSettings")
      .defaults([] { return default_app_settings(); })
      .field("workDurationMinutes", &S::work_duration_minutes, required)
      .field("shortBreakMinutes", &S::short_break_minutes, required)
      .field("longBreakMinutes", &S::long_break_minutes, required)
      .field("breaksUntilLong", &S::breaks_until_long, required)
      .field("postureReminderMinutes", &S::posture_reminder_minutes, required)
      .field("postureReminderEnabled", &S::posture_reminder_enabled, required)
      .field("postureFlashDurationMs", &S::posture_flash_duration_ms, defaulted)
      .field("preBreakWarningSeconds", &S::pre_break_warning_seconds, defaulted)
      .field("preBreakNotificationEnabled", &S::pre_break_notification_enabled, defaulted)
      .field("cursorBadgeEnabled", &S::cursor_badge_enabled, defaulted)
      .field("autostartEnabled", &S::autostart_enabled, defaulted)
      .field("miniPanelEnabled", &S::mini_panel_enabled, defaulted)
      .field("theme", &S::theme, required)
      .field("customBackgroundPath", &S::custom_background_path, defaulted)
      .field("skipBreakEnabled", &S::skip_break_enabled, required)
      .field("snoozeDurationMinutes", &S::snooze_duration_minutes, required)
      .field("locale", &S::locale, defaulted)
      .field("idlePauseAfterSeconds", &S::idle_pause_after_seconds, defaulted)
      .field("idleResetAfterMinutes", &S::idle_reset_after_minutes, defaulted)
      .field("pauseBreaksOnActivity", &S::pause_breaks_on_activity, defaulted)
      .field("idleDetectionEnabled", &S::idle_detection_enabled, defaulted)
      .field("meetingDetectionEnabled", &S::meeting_detection_enabled, defaulted)
      .field("forceBreakOnMeetingEnd", &S::force_break_on_meeting_end, defaulted)
      .field("excludedMicrophones", &S::excluded_microphones, defaulted)
      .field("excludedCameras", &S::excluded_cameras, defaulted)
      .field("soundEnabled", &S::sound_enabled, defaulted)
      .field("soundVolume", &S::sound_volume, defaulted)
      .field("soundBreakStart", &S::sound_break_start, defaulted)
      .field("soundBreakEnd", &S::sound_break_end, defaulted)
      .field("soundPosture", &S::sound_posture, defaulted)
      .field("soundPrebreak", &S::sound_prebreak, defaulted)
      .field("shortcutsEnabled", &S::shortcuts_enabled, defaulted)
      .field("shortcutPauseResume", &S::shortcut_pause_resume, defaulted)
      .field("shortcutSkipBreak", &S::shortcut_skip_break, defaulted)
      .field("shortcutOpenSettings", &S::shortcut_open_settings, defaulted)
      .field("shortcutNoInterruptions", &S::shortcut_no_interruptions, defaulted)
      .field("workingHours", &S::working_hours, defaulted)
      .field("breakMode", &S::break_mode, defaulted)
      .field("lightBreakPosition", &S::light_break_position, defaulted)
      .field("guidedBreaksEnabled", &S::guided_breaks_enabled, defaulted)
      .field("guidedBreakCategories", &S::guided_break_categories, defaulted)
      .field("guidedBreaksAllowSuggestionsSwitch", &S::guided_breaks_allow_suggestions_switch, defaulted)
      .field("wellnessNudgesEnabled", &S::wellness_nudges_enabled, defaulted)
      .field("wellnessNudgeFrequencyMinutes", &S::wellness_nudge_frequency_minutes, defaulted)
      .field("wellnessNudgeAutoDismissSeconds", &S::wellness_nudge_auto_dismiss_seconds, defaulted)
      .field("wellnessNudgeCategories", &S::wellness_nudge_categories, defaulted)
      .field("wellnessNudgePosition", &S::wellness_nudge_position, defaulted)
      .field("breakDiscipline", &S::break_discipline, defaulted)
      .field("dailyWorkLimitEnabled", &S::daily_work_limit_enabled, defaulted)
      .field("dailyWorkLimitHours", &S::daily_work_limit_hours, defaulted)
      .field("soundClockOut", &S::sound_clock_out, defaulted)
      .field("onboardingCompleted", &S::onboarding_completed, defaulted)
      .field("updateReminderPendingSince", &S::update_reminder_pending_since, defaulted)
      .field("updateReminderLastPromptedAt", &S::update_reminder_last_prompted_at, defaulted)
      .field("updateReminderLatestSeenVersion", &S::update_reminder_latest_seen_version, defaulted);
}

// Positions differ from those of AppSettings: "breakDiscipline" is element 4 here and element 47
// there, so arrays of the two records are not interchangeable. Objects match by key, and a full
// settings object would be accepted here, its other 38 keys being skipped.
Record<OnboardingSettings> Codec<OnboardingSettings>::describe() {
  using O = OnboardingSettings;
  // No defaults are given, so a missing key is an error and the zeros in the struct never stand in
  // for a choice.
  return Record<O>("OnboardingSettings")
      .field("workDurationMinutes", &O::work_duration_minutes, required)
      .field("shortBreakMinutes", &O::short_break_minutes, required)
      .field("longBreakMinutes", &O::long_break_minutes, required)
      .field("breaksUntilLong", &O::breaks_until_long, required)
      .field("breakDiscipline", &O::break_discipline, required)
      .field("postureReminderEnabled", &O::posture_reminder_enabled, required)
      .field("soundEnabled", &O::sound_enabled, required)
      .field("workingHours", &O::working_hours, required)
      .field("locale", &O::locale, required)
      .field("breakMode", &O::break_mode, required)
      .field("lightBreakPosition", &O::light_break_position, required)
      .field("guidedBreaksEnabled", &O::guided_breaks_enabled, required)
      .field("meetingDetectionEnabled", &O::meeting_detection_enabled, required)
      .field("dailyWorkLimitEnabled", &O::daily_work_limit_enabled, required)
      .field("dailyWorkLimitHours", &O::daily_work_limit_hours, required)
      .field("miniPanelEnabled", &O::mini_panel_enabled, required)
      .field("wellnessNudgesEnabled", &O::wellness_nudges_enabled, required);
}

}  // namespace tovrane::json

namespace tovrane::settings {

std::string write_settings_compact(const AppSettings& settings) {
  return json::to_text(settings, json::Style::compact);
}

// Differs from the compact form in white space alone, so parse_settings_text reads either one.
std::string write_settings_pretty(const AppSettings& settings) {
  return json::to_text(settings, json::Style::pretty);
}

json::Result<AppSettings> parse_settings_text(std::string_view text) {
  return json::read_text<AppSettings>(text);
}

// The first fault reported can differ from that of the text reader: with both "theme" and
// "breaksUntilLong" wrong, this one names "breaksUntilLong" even if "theme" was written first. A
// repeated key cannot be noticed, because the parsed object holds one entry per key.
json::Result<AppSettings> parse_settings_value(const nlohmann::json& value) {
  return json::read_value<AppSettings>(value);
}

// Reads the working hours on their own, under the same rules as when they are nested in the
// settings.
json::Result<WorkingHoursConfig> parse_working_hours_value(const nlohmann::json& value) {
  return json::read_value<WorkingHoursConfig>(value);
}

// The result is a separate record; putting the choices into an AppSettings is left to the caller.
json::Result<OnboardingSettings> parse_onboarding_settings_value(const nlohmann::json& value) {
  return json::read_value<OnboardingSettings>(value);
}

// Going through the text keeps the key order and the number spelling of the written form: a limit
// of 7.6 hours stays 7.6, where widening the float directly would give 7.599999904632568. The
// parse call throws on malformed text, so it relies on the writer producing valid JSON.
nlohmann::ordered_json settings_to_json(const AppSettings& settings) {
  return nlohmann::ordered_json::parse(write_settings_compact(settings));
}

}  // namespace tovrane::settings
