/*
 * Turns settings, nudge and guided-break facts into the JSON properties that analytics events
 * carry. The wellness events share one base: wellness_settings_properties fills an object, and the
 * event builders then add their own keys to it. Raw numbers travel beside coarse bucket labels,
 * and enumerations go out under their settings::json_name text. The builders keep no state. Only
 * track_guided_break_event hands anything on, passing a name and its properties to the client's
 * track.
 */
#include "diagnostics/analytics_properties.h"

#include <algorithm>

#include "diagnostics/analytics.h"

namespace tovrane::analytics {
namespace {

using settings::WellnessNudgeCategory;

// Linear search for one category; an empty list gives false, so its flag is still reported, as
// false.
bool holds(const std::vector<WellnessNudgeCategory>& list, WellnessNudgeCategory category) {
  return std::find(list.begin(), list.end(), category) != list.end();
}

}  // namespace

// The tests run in ascending order and each upper bound is inclusive, so the first match decides:
// 0 and 15 give "0-15m", 16 gives "16-30m", 120 gives "61-120m" and 121 gives "120m+". Reordering
// the tests would put small values in the wrong bucket.
std::string_view frequency_bucket(std::uint32_t minutes) {
  if (minutes <= 15) return "0-15m";
  if (minutes <= 30) return "16-30m";
  if (minutes <= 60) return "31-60m";
  if (minutes <= 120) return "61-120m";
  return "120m+";
}

// Works like frequency_bucket, with inclusive upper bounds: 10 gives "0-10s", 11 gives "11-20s",
// 40 gives "21-40s" and 41 gives "40s+".
std::string_view auto_dismiss_bucket(std::uint32_t seconds) {
  if (seconds <= 10) return "0-10s";
  if (seconds <= 20) return "11-20s";
  if (seconds <= 40) return "21-40s";
  return "40s+";
}

// Copies each setting under the member's own name, except for the background, the category count
// and the position, which are reduced or converted first.
nlohmann::json settings_snapshot_properties(const settings::AppSettings& s) {
  nlohmann::json p = nlohmann::json::object();
  p["work_duration_minutes"] = s.work_duration_minutes;
  p["short_break_minutes"] = s.short_break_minutes;
  p["long_break_minutes"] = s.long_break_minutes;
  p["breaks_until_long"] = s.breaks_until_long;
  p["posture_reminder_minutes"] = s.posture_reminder_minutes;
  p["posture_reminder_enabled"] = s.posture_reminder_enabled;
  p["posture_flash_duration_ms"] = s.posture_flash_duration_ms;
  p["pre_break_warning_seconds"] = s.pre_break_warning_seconds;
  p["pre_break_notification_enabled"] = s.pre_break_notification_enabled;
  p["cursor_badge_enabled"] = s.cursor_badge_enabled;
  p["autostart_enabled"] = s.autostart_enabled;
  p["theme"] = s.theme;
  // Only whether there is one: the path itself never leaves the machine.
  p["has_custom_background"] = s.custom_background_path.has_value();
  p["skip_break_enabled"] = s.skip_break_enabled;
  p["snooze_duration_minutes"] = s.snooze_duration_minutes;
  p["idle_pause_after_seconds"] = s.idle_pause_after_seconds;
  p["idle_reset_after_minutes"] = s.idle_reset_after_minutes;
  p["pause_breaks_on_activity"] = s.pause_breaks_on_activity;
  p["idle_detection_enabled"] = s.idle_detection_enabled;
  p["meeting_detection_enabled"] = s.meeting_detection_enabled;
  p["force_break_on_meeting_end"] = s.force_break_on_meeting_end;
  p["sound_enabled"] = s.sound_enabled;
  p["shortcuts_enabled"] = s.shortcuts_enabled;
  p["mini_panel_enabled"] = s.mini_panel_enabled;
  p["wellness_nudges_enabled"] = s.wellness_nudges_enabled;
  p["wellness_nudge_frequency_minutes"] = s.wellness_nudge_frequency_minutes;
  p["wellness_nudge_auto_dismiss_seconds"] = s.wellness_nudge_auto_dismiss_seconds;
  // Only the number of categories goes into this snapshot; wellness_settings_properties is the one
  // that lists them by name.
  p["wellness_nudge_category_count"] = s.wellness_nudge_categories.size();
  p["wellness_nudge_position"] = std::string(settings::json_name(s.wellness_nudge_position));
  return p;
}

// Writes with operator[], so a key already in the object is overwritten and unrelated keys stay.
// The object must be a JSON object or null, as nlohmann::json throws on string keys for other
// types.
void wellness_settings_properties(nlohmann::json& p, const settings::AppSettings& s) {
  nlohmann::json names = nlohmann::json::array();
  // Names keep the order of the settings list, and a duplicate would appear twice and count twice
  // in the two counts below.
  for (auto category : s.wellness_nudge_categories) names.push_back(std::string(settings::json_name(category)));
  const auto& list = s.wellness_nudge_categories;
  p["wellness_feature_version"] = 1;
  p["surface"] = "webview";
  p["enabled"] = s.wellness_nudges_enabled;
  p["frequency_minutes"] = s.wellness_nudge_frequency_minutes;
  p["frequency_bucket"] = std::string(frequency_bucket(s.wellness_nudge_frequency_minutes));
  p["auto_dismiss_seconds"] = s.wellness_nudge_auto_dismiss_seconds;
  p["auto_dismiss_bucket"] = std::string(auto_dismiss_bucket(s.wellness_nudge_auto_dismiss_seconds));
  p["category_count"] = list.size();
  p["selected_category_count"] = list.size();
  // The same array goes out under two keys, just as the count does, so a change to one of a pair
  // has to be made to the other as well.
  p["categories"] = names;
  p["selected_categories"] = names;
  p["category_movement_enabled"] = holds(list, WellnessNudgeCategory::Movement);
  p["category_posture_enabled"] = holds(list, WellnessNudgeCategory::Posture);
  p["category_vision_enabled"] = holds(list, WellnessNudgeCategory::Vision);
  p["category_breathing_enabled"] = holds(list, WellnessNudgeCategory::Breathing);
  p["category_hydration_enabled"] = holds(list, WellnessNudgeCategory::Hydration);
  p["position"] = std::string(settings::json_name(s.wellness_nudge_position));
}

// The base keys go in first and the nudge's after them. The nudge's "category" does not collide
// with "categories" or the "category_..." keys.
nlohmann::json wellness_nudge_event_properties(const settings::AppSettings& settings,
                                               const std::optional<NudgeFacts>& nudge) {
  nlohmann::json p = nlohmann::json::object();
  wellness_settings_properties(p, settings);
  // Without a nudge its four keys are left out altogether rather than sent as null.
  if (nudge) {
    p["nudge_id"] = nudge->id;
    p["category"] = std::string(settings::json_name(nudge->category));
    p["selection_nonce"] = nudge->selection_nonce;
    p["is_preview"] = nudge->is_preview;
  }
  return p;
}

nlohmann::json settings_changed_properties(const settings::AppSettings& settings, std::string_view source,
                                           const std::vector<std::string>& changed_fields) {
  nlohmann::json p = nlohmann::json::object();
  wellness_settings_properties(p, settings);
  p["source"] = std::string(source);
  // An empty list is written as an empty array, so the key is present even when nothing changed.
  p["changed_fields"] = changed_fields;
  return p;
}

// The names returned are the property keys that wellness_settings_properties uses, not the
// AppSettings member names, so they can be matched with the values in the same event. Equal
// records give an empty list.
std::vector<std::string> changed_wellness_fields(const settings::AppSettings& before,
                                                 const settings::AppSettings& after) {
  std::vector<std::string> changed;
  if (before.wellness_nudges_enabled != after.wellness_nudges_enabled) changed.emplace_back("enabled");
  if (before.wellness_nudge_frequency_minutes != after.wellness_nudge_frequency_minutes) {
    changed.emplace_back("frequency_minutes");
  }
  if (before.wellness_nudge_auto_dismiss_seconds != after.wellness_nudge_auto_dismiss_seconds) {
    changed.emplace_back("auto_dismiss_seconds");
  }
  if (before.wellness_nudge_categories != after.wellness_nudge_categories) changed.emplace_back("categories");
  if (before.wellness_nudge_position != after.wellness_nudge_position) changed.emplace_back("position");
  return changed;
}

std::string_view guided_break_event_name(bool completed) {
  return completed ? "guided_break_category_completed" : "guided_break_dismissed";
}

nlohmann::json guided_break_properties(const GuidedBreakFacts& experience, std::string_view source) {
  nlohmann::json p = nlohmann::json::object();
  p["experience_id"] = experience.experience_id;
  p["category"] = std::string(settings::json_name(experience.category));
  p["source"] = std::string(source);
  return p;
}

void track_guided_break_event(AnalyticsClient& client, const std::optional<GuidedBreakFacts>& experience,
                              bool completed, std::string_view source) {
  // The dereference below relies on this check.
  if (!experience) return;
  client.track(guided_break_event_name(completed), guided_break_properties(*experience, source));
}

}  // namespace tovrane::analytics
