#pragma once
// Property objects of the analytics events that describe the user's configuration, the guided
// break and the wellness nudge involved, and the sender of the two guided-break end events.
// The builders only read what they are given; capture adds the standard properties.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tovrane::analytics {

// What the builders read of a wellness nudge being handled (the nudge payload's id, category,
// selection nonce and preview flag).
struct NudgeFacts {
  std::string id;
  settings::WellnessNudgeCategory category = settings::WellnessNudgeCategory::Movement;
  std::uint64_t selection_nonce = 0;
  bool is_preview = false;
};

// What the guided-break end event reads of the current guided-break experience.
struct GuidedBreakFacts {
  std::string experience_id;
  settings::GuidedBreakCategory category = settings::GuidedBreakCategory::Movement;
};

// "0-15m", "16-30m", "31-60m", "61-120m" or "120m+".
std::string_view frequency_bucket(std::uint32_t minutes);
// "0-10s", "11-20s", "21-40s" or "40s+".
std::string_view auto_dismiss_bucket(std::uint32_t seconds);

// The 29 keys describing the timer, idle, meeting, sound and nudge configuration.
nlohmann::json settings_snapshot_properties(const settings::AppSettings& settings);
// Inserts the 17 wellness settings keys into `object`.
void wellness_settings_properties(nlohmann::json& object, const settings::AppSettings& settings);
// The wellness settings keys and, when a nudge is given, "nudge_id", "category",
// "selection_nonce" and "is_preview".
nlohmann::json wellness_nudge_event_properties(const settings::AppSettings& settings,
                                               const std::optional<NudgeFacts>& nudge);
// The wellness settings keys, "source" and "changed_fields".
nlohmann::json settings_changed_properties(const settings::AppSettings& settings, std::string_view source,
                                           const std::vector<std::string>& changed_fields);
// The wellness fields that differ between two settings records, in the order "enabled",
// "frequency_minutes", "auto_dismiss_seconds", "categories" (a reordering counts), "position".
std::vector<std::string> changed_wellness_fields(const settings::AppSettings& before,
                                                 const settings::AppSettings& after);

// "guided_break_category_completed" or "guided_break_dismissed".
std::string_view guided_break_event_name(bool completed);
// {"experience_id", "category", "source"}.
nlohmann::json guided_break_properties(const GuidedBreakFacts& experience, std::string_view source);
class AnalyticsClient;
// Captures the guided-break end event with `client` for the experience the caller copied out of
// the application state; does nothing when there is none. Sends in the background.
void track_guided_break_event(AnalyticsClient& client, const std::optional<GuidedBreakFacts>& experience,
                              bool completed, std::string_view source);

}  // namespace tovrane::analytics
