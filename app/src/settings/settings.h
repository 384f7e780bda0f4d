#pragma once
// The user's settings record: 55 fields, their defaults and the deep copy. The JSON form is in
// settings_json.h, the store behind "settings.json" in settings_store.h.
#include "runtime/utf8.h"
#include "settings/languages.h"
#include "settings/settings_enums.h"
#include "settings/working_hours.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::settings {

// Fields in declaration order; the same order is the key order of the JSON object and the
// position order of its array form.
struct AppSettings {
  std::uint32_t work_duration_minutes = 25;                    // 0 "workDurationMinutes"
  std::uint32_t short_break_minutes = 5;                       // 1
  std::uint32_t long_break_minutes = 15;                       // 2
  std::uint32_t breaks_until_long = 4;                         // 3
  std::uint32_t posture_reminder_minutes = 10;                 // 4
  bool posture_reminder_enabled = true;                        // 5
  std::uint32_t posture_flash_duration_ms = 600;               // 6
  std::uint32_t pre_break_warning_seconds = 25;                // 7
  bool pre_break_notification_enabled = true;                  // 8
  bool cursor_badge_enabled = true;                            // 9
  bool autostart_enabled = false;                              // 10
  bool mini_panel_enabled = false;                             // 11
  std::string theme = "forest";                                // 12
  std::optional<std::string> custom_background_path;           // 13
  bool skip_break_enabled = true;                              // 14
  std::uint32_t snooze_duration_minutes = 2;                   // 15
  std::string locale{kFallbackLocale};                         // 16 (default computed)
  std::uint32_t idle_pause_after_seconds = 30;                 // 17
  std::uint32_t idle_reset_after_minutes = 5;                  // 18
  bool pause_breaks_on_activity = true;                        // 19
  bool idle_detection_enabled = true;                          // 20
  bool meeting_detection_enabled = false;                      // 21
  bool force_break_on_meeting_end = false;                     // 22
  std::vector<std::string> excluded_microphones;               // 23
  std::vector<std::string> excluded_cameras;                   // 24
  bool sound_enabled = true;                                   // 25
  std::uint32_t sound_volume = 70;                             // 26
  std::string sound_break_start = "chime";                     // 27
  std::string sound_break_end = "bell";                        // 28
  std::string sound_posture = "ping";                          // 29
  std::string sound_prebreak = "soft";                         // 30
  bool shortcuts_enabled = false;                              // 31
  std::optional<std::string> shortcut_pause_resume = std::string("CmdOrCtrl+Shift+P");    // 32
  std::optional<std::string> shortcut_skip_break = std::string("CmdOrCtrl+Shift+S");      // 33
  std::optional<std::string> shortcut_open_settings = std::string("CmdOrCtrl+Shift+R");   // 34
  std::optional<std::string> shortcut_no_interruptions;        // 35
  WorkingHoursConfig working_hours = default_working_hours();  // 36
  BreakMode break_mode = BreakMode::Fullscreen;                // 37
  LightBreakPosition light_break_position = LightBreakPosition::Center;  // 38
  bool guided_breaks_enabled = true;                           // 39
  std::vector<GuidedBreakCategory> guided_break_categories{
      GuidedBreakCategory::Movement, GuidedBreakCategory::Breathing, GuidedBreakCategory::Vision,
      GuidedBreakCategory::Posture};                           // 40
  bool guided_breaks_allow_suggestions_switch = true;          // 41
  bool wellness_nudges_enabled = false;                        // 42
  std::uint32_t wellness_nudge_frequency_minutes = 45;         // 43
  std::uint32_t wellness_nudge_auto_dismiss_seconds = 15;      // 44
  std::vector<WellnessNudgeCategory> wellness_nudge_categories{
      WellnessNudgeCategory::Movement, WellnessNudgeCategory::Posture, WellnessNudgeCategory::Vision,
      WellnessNudgeCategory::Breathing, WellnessNudgeCategory::Hydration};  // 45
  LightBreakPosition wellness_nudge_position = LightBreakPosition::BottomRight;  // 46
  BreakDiscipline break_discipline = BreakDiscipline::Relaxed; // 47
  bool daily_work_limit_enabled = true;                        // 48
  float daily_work_limit_hours = 8.0f;                         // 49
  std::string sound_clock_out = "bell";                        // 50
  bool onboarding_completed = false;                           // 51
  std::optional<std::string> update_reminder_pending_since;    // 52
  std::optional<std::string> update_reminder_last_prompted_at; // 53
  std::optional<std::string> update_reminder_latest_seen_version;  // 54

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

inline constexpr std::size_t kAppSettingsFieldCount = 55;

// The default record; the locale and the working hours are computed at the call.
AppSettings default_app_settings();
// A deep copy sharing nothing with its source.
AppSettings clone_app_settings(const AppSettings& settings);

// The default UI language, one of kSupportedLocales, from this system's preferred languages.
std::string default_locale();
// The user's preferred UI languages, most preferred first: LANGUAGE (a colon-separated list),
// then the first set of LC_ALL, LC_MESSAGES and LANG. Empty entries are skipped.
std::vector<std::string> preferred_ui_languages();
// The locale for the first preferred language (nullopt when there is none): the supported tag
// its name begins with ("es-ES" for every Spanish name), the fallback for everything else, "C"
// and "POSIX" included.
std::string locale_for_language(const std::optional<std::string>& language);

// Removes Unicode white space from both ends of UTF-8 text.
inline std::string_view trim_unicode_whitespace(std::string_view text) { return utf8::trim_white_space(text); }

// The seventeen choices of the first-run wizard, each with the meaning and JSON key of the
// settings field of the same name. Read from a command argument only; every member required.
struct OnboardingSettings {
  std::uint32_t work_duration_minutes = 0;
  std::uint32_t short_break_minutes = 0;
  std::uint32_t long_break_minutes = 0;
  std::uint32_t breaks_until_long = 0;
  BreakDiscipline break_discipline = BreakDiscipline::Relaxed;
  bool posture_reminder_enabled = false;
  bool sound_enabled = false;
  WorkingHoursConfig working_hours;
  std::string locale;
  BreakMode break_mode = BreakMode::Fullscreen;
  LightBreakPosition light_break_position = LightBreakPosition::Center;
  bool guided_breaks_enabled = false;
  bool meeting_detection_enabled = false;
  bool daily_work_limit_enabled = false;
  float daily_work_limit_hours = 0.0f;
  bool mini_panel_enabled = false;
  bool wellness_nudges_enabled = false;

  friend bool operator==(const OnboardingSettings&, const OnboardingSettings&) = default;
};

}  // namespace tovrane::settings
