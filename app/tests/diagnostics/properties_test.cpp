/*
 * Pins down the exact keys and values of the analytics events built from the application's
 * settings. Most tests fill an AppSettings, pass it to one of the property builders and compare
 * the JSON, often with its key count, so that an added or lost key fails the test. The wellness
 * keys form a common base of 17, which the nudge and settings-changed events extend. The last test
 * goes one step further and follows a guided-break event through the client into the captured log.
 */
#include "diagnostics/analytics_properties.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "diagnostics/analytics.h"
#include "logging/logging_testing.h"

namespace tovrane::analytics {
namespace {

using settings::AppSettings;
using settings::LightBreakPosition;
using W = settings::WellnessNudgeCategory;

// nlohmann::json keeps object keys sorted, so the names come back in alphabetical order whatever
// order they were inserted in.
std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(Buckets, FrequencyAndAutoDismissBoundaries) {
  // The upper end of each range belongs to it: 15 minutes is still "0-15m" and 16 is the first of
  // "16-30m". Each boundary is tested from both sides, and 0 and a very large value cover the open
  // ends.
  const std::pair<std::uint32_t, std::string_view> frequency[] = {
      {0, "0-15m"},   {15, "0-15m"},   {16, "16-30m"},  {30, "16-30m"}, {31, "31-60m"},
      {60, "31-60m"}, {61, "61-120m"}, {120, "61-120m"}, {121, "120m+"}, {100000, "120m+"},
  };
  for (const auto& [minutes, bucket] : frequency) EXPECT_EQ(frequency_bucket(minutes), bucket) << minutes;
  // The same inclusive upper ends apply to the seconds: 10 falls in "0-10s", 11 in "11-20s", and
  // everything from 41 up in "40s+".
  const std::pair<std::uint32_t, std::string_view> dismiss[] = {
      {0, "0-10s"}, {10, "0-10s"}, {11, "11-20s"}, {20, "11-20s"}, {21, "21-40s"}, {40, "21-40s"}, {41, "40s+"},
  };
  for (const auto& [seconds, bucket] : dismiss) EXPECT_EQ(auto_dismiss_bucket(seconds), bucket) << seconds;
}

TEST(SettingsSnapshot, TwentyNineKeysWithValuesFromTheSettings) {
  AppSettings s;
  s.work_duration_minutes = 50;
  s.theme = "ocean";
  s.custom_background_path = "/home/me/secret.png";
  // Vision is listed twice on purpose: the count reported below is 3, the length of the list, not
  // the 2 distinct categories.
  s.wellness_nudge_categories = {W::Vision, W::Vision, W::Hydration};
  s.wellness_nudge_position = LightBreakPosition::TopLeft;
  s.mini_panel_enabled = true;
  const nlohmann::json p = settings_snapshot_properties(s);
  EXPECT_EQ(p.size(), 29u);
  EXPECT_EQ(p["work_duration_minutes"], 50);
  // This value and the flash duration below are not set by the test, so they check that defaults
  // are reported too.
  EXPECT_EQ(p["short_break_minutes"], 5);
  EXPECT_EQ(p["theme"], "ocean");
  EXPECT_EQ(p["has_custom_background"], true);
  EXPECT_EQ(p["posture_flash_duration_ms"], 600);
  EXPECT_EQ(p["mini_panel_enabled"], true);
  EXPECT_EQ(p["wellness_nudge_category_count"], 3);
  // Enum values are reported as lower-case text with a hyphen, not as numbers.
  EXPECT_EQ(p["wellness_nudge_position"], "top-left");
  // The path never leaves the machine, nor do the settings outside the snapshot.
  EXPECT_EQ(p.dump().find("secret"), std::string::npos);
  // The key count alone would not show that one setting had taken another's place, so these are
  // looked for by name.
  for (const char* absent : {"locale", "sound_volume", "break_mode", "daily_work_limit_hours", "working_hours"}) {
    EXPECT_FALSE(p.contains(absent)) << absent;
  }

  // The flag says whether a path is set at all, not whether it has any text: an empty string still
  // counts as a background, and only the reset optional gives false.
  s.custom_background_path = "";
  EXPECT_EQ(settings_snapshot_properties(s)["has_custom_background"], true);
  s.custom_background_path.reset();
  s.wellness_nudge_categories.clear();
  EXPECT_EQ(settings_snapshot_properties(s)["has_custom_background"], false);
  EXPECT_EQ(settings_snapshot_properties(s)["wellness_nudge_category_count"], 0);
}

TEST(WellnessSettings, SeventeenKeysFlagsAndRepeatedCategories) {
  struct Case {
    std::vector<W> categories;
    nlohmann::json names;
    bool movement, posture, vision, breathing, hydration;
  };
  // The empty case spells out json::array() because bare braces would make a null value. A list of
  // plain strings such as {"movement", "movement"} becomes a JSON array, since its elements are
  // not key and value pairs.
  const Case cases[] = {
      {{}, nlohmann::json::array(), false, false, false, false, false},
      {{W::Movement, W::Movement}, {"movement", "movement"}, true, false, false, false, false},
      {{W::Hydration, W::Breathing, W::Vision, W::Posture, W::Movement},
       {"hydration", "breathing", "vision", "posture", "movement"}, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.wellness_nudges_enabled = true;
    // 121 minutes is the first value of the last bucket and 40 seconds the last value of its own,
    // so the expected bucket names below also check the boundaries.
    s.wellness_nudge_frequency_minutes = 121;
    s.wellness_nudge_auto_dismiss_seconds = 40;
    s.wellness_nudge_position = LightBreakPosition::Center;
    s.wellness_nudge_categories = c.categories;
    // The builder adds to an object its caller owns, so the test has to start it as an empty
    // object.
    nlohmann::json p = nlohmann::json::object();
    wellness_settings_properties(p, s);
    // Counts and lists appear under two names each with the same content. Repeats and order are
    // kept: two Movement entries give a count of 2 and two names, but one flag set to true.
    const nlohmann::json expected = {
        {"wellness_feature_version", 1},
        {"surface", "webview"},
        {"enabled", true},
        {"frequency_minutes", 121},
        {"frequency_bucket", "120m+"},
        {"auto_dismiss_seconds", 40},
        {"auto_dismiss_bucket", "21-40s"},
        {"category_count", c.categories.size()},
        {"selected_category_count", c.categories.size()},
        {"categories", c.names},
        {"selected_categories", c.names},
        {"category_movement_enabled", c.movement},
        {"category_posture_enabled", c.posture},
        {"category_vision_enabled", c.vision},
        {"category_breathing_enabled", c.breathing},
        {"category_hydration_enabled", c.hydration},
        {"position", "center"},
    };
    // Compares whole objects, so an unexpected extra key fails as surely as a wrong value.
    EXPECT_EQ(p, expected);
  }
}

TEST(WellnessNudgeEvent, NudgeKeysOnlyWhenANudgeIsGiven) {
  AppSettings s;
  const nlohmann::json without = wellness_nudge_event_properties(s, std::nullopt);
  // Without a nudge only the 17 common wellness keys are there; a nudge adds the four checked
  // below, which makes 21.
  EXPECT_EQ(without.size(), 17u);
  EXPECT_FALSE(without.contains("nudge_id"));

  // The nonce is the largest 64-bit unsigned value, 2^64 - 1. It would not survive a signed
  // integer or a double on the way, so it shows that the number stays unsigned.
  const NudgeFacts nudge{"hydration-02", W::Hydration, 18446744073709551615ull, true};
  const nlohmann::json with = wellness_nudge_event_properties(s, nudge);
  EXPECT_EQ(with.size(), 21u);
  EXPECT_EQ(with["nudge_id"], "hydration-02");
  EXPECT_EQ(with["category"], "hydration");  // replaces nothing: the settings keys have no "category"
  EXPECT_EQ(with["selection_nonce"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(with["is_preview"], true);
}

TEST(SettingsChanged, SourceChangedFieldsAndTheFieldComparison) {
  AppSettings before;
  AppSettings after = before;
  EXPECT_TRUE(changed_wellness_fields(before, after).empty());

  // Only the order differs, and that alone counts as a change: the lists are compared element by
  // element, not as sets.
  after.wellness_nudge_categories = {W::Posture, W::Movement, W::Vision, W::Breathing, W::Hydration};  // reordered
  EXPECT_EQ(changed_wellness_fields(before, after), std::vector<std::string>{"categories"});

  after.wellness_nudges_enabled = !before.wellness_nudges_enabled;
  after.wellness_nudge_frequency_minutes = 90;
  after.wellness_nudge_auto_dismiss_seconds = 5;
  after.wellness_nudge_position = LightBreakPosition::TopRight;
  const auto changed = changed_wellness_fields(before, after);
  // The names come in a fixed order, not in the order of the edits: categories was changed first
  // above but is listed fourth.
  EXPECT_EQ(changed, (std::vector<std::string>{"enabled", "frequency_minutes", "auto_dismiss_seconds", "categories",
                                               "position"}));

  // Set after the list of changes was computed, so it bears only on the properties below: they
  // stay at 19, the 17 common keys plus source and changed_fields.
  after.work_duration_minutes = 10;  // not a wellness field
  const nlohmann::json p = settings_changed_properties(after, "onboarding", changed);
  EXPECT_EQ(p.size(), 19u);
  EXPECT_EQ(p["source"], "onboarding");
  EXPECT_EQ(p["changed_fields"], nlohmann::json(changed));
  // The buckets are worked out from the new settings: 90 minutes falls in "61-120m" and 5 seconds
  // in "0-10s".
  EXPECT_EQ(p["frequency_bucket"], "61-120m");
  EXPECT_EQ(p["auto_dismiss_bucket"], "0-10s");
}

TEST(GuidedBreakEvent, NameAndPropertiesByOutcomeAndNothingWithoutAnExperience) {
  EXPECT_EQ(guided_break_event_name(true), "guided_break_category_completed");
  EXPECT_EQ(guided_break_event_name(false), "guided_break_dismissed");
  const GuidedBreakFacts experience{"breathing-box-4", settings::GuidedBreakCategory::Breathing};
  const nlohmann::json p = guided_break_properties(experience, "natural_end");
  // Sorted order, as keys_of returns it; the check also proves that there are no other keys.
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"category", "experience_id", "source"}));
  EXPECT_EQ(p, (nlohmann::json{{"experience_id", "breathing-box-4"}, {"category", "breathing"}, {"source", "natural_end"}}));

  // Only the local line is looked at: nothing may be sent from a test.
  if (!std::string_view(TOVRANE_POSTHOG_API_KEY).empty()) GTEST_SKIP() << "built with an analytics key";
  // Removed before the client is made, so that a key in the environment of whoever runs the tests
  // cannot reach it.
  unsetenv("POSTHOG_API_KEY");
  // Has to exist before the first tracked event, since the checks below look only at what it
  // captured.
  log::testing::CaptureSink logs;
  const auto client = program_analytics_client();
  // With no experience the call must leave no line at all for this log target, not even one with
  // empty properties.
  track_guided_break_event(*client, std::nullopt, true, "natural_end");
  EXPECT_TRUE(logs.events_for(kLogTarget).empty());

  track_guided_break_event(*client, experience, false, "interrupted");
  // Without this flag the loop would pass when no matching line was logged, because its checks
  // would never run.
  bool seen = false;
  for (const auto& e : logs.events_for(kLogTarget)) {
    if (e.message != "Analytics event (local log)") continue;
    seen = true;
    EXPECT_EQ(e.field("event"), "guided_break_dismissed");
    // The properties are logged as JSON text inside a string field, so they have to be parsed
    // before single values can be compared.
    const auto props = nlohmann::json::parse(e.field("properties")->get<std::string>());
    EXPECT_EQ(props["source"], "interrupted");
    EXPECT_EQ(props["experience_id"], "breathing-box-4");
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tovrane::analytics
