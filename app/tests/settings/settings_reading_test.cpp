// Reading the settings records back from JSON text ("settings.json") and from parsed values
// (command arguments): required keys, defaults, strict value types and the error texts.
#include "settings/settings.h"
#include "settings/settings_json.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

namespace tovrane::settings {
namespace {

// Member texts, not just names: settings_text finds a member by its quoted name at the start of
// the string. The values equal the English defaults, so a change to one of them breaks the cases
// that compare a read of these nine members with the default record.
const std::vector<std::string> kRequired = {
    R"("workDurationMinutes": 25)", R"("shortBreakMinutes": 5)",   R"("longBreakMinutes": 15)",
    R"("breaksUntilLong": 4)",      R"("postureReminderMinutes": 10)", R"("postureReminderEnabled": true)",
    R"("theme": "forest")",         R"("skipBreakEnabled": true)",  R"("snoozeDurationMinutes": 2)",
};

// The separator is put before each member but the first, so an empty list gives "{}" and no
// trailing comma appears.
std::string object(const std::vector<std::string>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + members[i];
  return out + "}";
}

// The nine required members followed by `extra`, with the members named in `drop` left out.
std::string settings_text(std::vector<std::string> extra = {}, std::vector<std::string> drop = {}) {
  std::vector<std::string> members;
  for (const auto& m : kRequired) {
    bool dropped = false;
    // rfind from position 0 can match only at the start, so this is a prefix test. The closing
    // quote belongs to the prefix, so a name that merely begins another one does not match:
    // dropping "theme" looks for "\"theme\"" and leaves longer names alone.
    for (const auto& d : drop) dropped = dropped || m.rfind("\"" + d + "\"", 0) == 0;
    if (!dropped) members.push_back(m);
  }
  // Extra members go last. A required key given here without also being named in `drop` therefore
  // appears twice and is reported as a duplicate; to replace a value, pass the key in both lists.
  // The order of `extra` is also the order in which a text read meets the faults.
  members.insert(members.end(), extra.begin(), extra.end());
  return object(members);
}

// A valid working-hours object with one member replaced (or added).
std::string working_hours(const std::string& mode = R"("simple")",
                          const std::string& advanced = R"({"monday": {"start": "09:00", "end": "18:00"}})",
                          const std::string& days = R"(["monday"])") {
  // The arguments are pasted in as raw JSON, so a string has to bring its own quotes:
  // R"("simple")" gives "mode": "simple", while plain "null" gives a JSON null. This also lets a
  // case pass an array or a number where an object is usual.
  return R"({"enabled": true, "mode": )" + mode + R"(, "simple": {"timeRange": {"start": "09:00", "end": "18:00"}, "activeDays": )" +
         days + R"(}, "advanced": )" + advanced + "}";
}

// One read and its expected outcome. `reason` is compared with the error's reason, which leaves
// out the line and column, so a case does not depend on where in the text the fault lies.
struct ReadCase {
  const char* name;
  std::string text;
  std::string reason;  // empty: the read succeeds
  // Runs only after a successful read, and may be left out when success alone is the point.
  std::function<void(const AppSettings&)> check = nullptr;
};

// Returns void because the ASSERT macros leave the function they stand in with a plain return. A
// failed assertion thus skips the remaining cases of this table and returns to the calling test.
void run_text_cases(const std::vector<ReadCase>& cases) {
  // Held for the whole loop, so the cases are read under one and the same system setup.
  auto env = test::english_system();
  for (const ReadCase& c : cases) {
    // Adds the case name to a failure message; without it the shared assertions below would not
    // tell which row failed.
    SCOPED_TRACE(c.name);
    auto r = parse_settings_text(c.text);
    if (c.reason.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().reason, c.reason);
      EXPECT_NE(r.error().line, 0u) << "a text error carries its position";
    }
  }
}

TEST(SettingsReading, ObjectFormFromText) {
  // The lambda confines its `env` to this one call, so it is gone before run_text_cases creates
  // its own. The record outlives the table, which matters because the checks capture it by
  // reference.
  const AppSettings defaults = [] {
    auto env = test::english_system();
    return default_app_settings();
  }();
  // The rows rest on three distinctions. Absent and null differ: null clears an optional text but
  // is a type error for numbers, switches, strings and lists. Known and unknown keys differ: a
  // second "theme" is refused, while a second "x" is skipped like the first. Numbers are strict
  // for u32, where 25.0 is refused although it is whole, but a float field takes the integer 8.
  // The top of the u32 range is 4294967295; one more is an invalid value.
  run_text_cases({
      {"empty object", "{}", "missing field `workDurationMinutes`"},
      {"only the nine required keys", settings_text(), "",
       [&](const AppSettings& s) { EXPECT_EQ(s, defaults); }},
      {"shortcut null is no shortcut", settings_text({R"("shortcutPauseResume": null)"}), "",
       [](const AppSettings& s) {
         // Only the shortcut set to null is cleared. The skip and settings shortcuts are absent
         // from the text and take their defaults, and the last one is empty by default.
         EXPECT_FALSE(s.shortcut_pause_resume.has_value());
         EXPECT_EQ(s.shortcut_skip_break, "CmdOrCtrl+Shift+S");
         EXPECT_EQ(s.shortcut_open_settings, "CmdOrCtrl+Shift+R");
         EXPECT_FALSE(s.shortcut_no_interruptions.has_value());
       }},
      {"shortcut empty text stays empty", settings_text({R"("shortcutSkipBreak": "")"}), "",
       [](const AppSettings& s) { EXPECT_EQ(s.shortcut_skip_break, ""); }},
      {"background null and absent are nothing", settings_text({R"("customBackgroundPath": null)"}), "",
       [](const AppSettings& s) { EXPECT_FALSE(s.custom_background_path.has_value()); }},
      {"key with another case is unknown",
       settings_text({R"("WorkDurationMinutes": 25)"}, {"workDurationMinutes"}),
       "missing field `workDurationMinutes`"},
      {"unknown keys of any type are skipped",
       settings_text({R"("extra": {"a": [1, {"b": null}]})", R"("more": [true, "x"])", R"("n": -1.5e3)",
                      R"("onboarding_completed": false)"}),
       "", [&](const AppSettings& s) { EXPECT_EQ(s, defaults); }},
      {"repeated key", settings_text({R"("theme": "forest")"}), "duplicate field `theme`"},
      {"repeated unknown key is fine", settings_text({R"("x": 1)", R"("x": 2)"}), ""},
      {"whole number with fraction", settings_text({R"("workDurationMinutes": 25.0)"}, {"workDurationMinutes"}),
       "invalid type: floating point `25.0`, expected u32"},
      {"negative number", settings_text({R"("workDurationMinutes": -1)"}, {"workDurationMinutes"}),
       "invalid value: integer `-1`, expected u32"},
      {"number beyond 32 bits", settings_text({R"("workDurationMinutes": 4294967296)"}, {"workDurationMinutes"}),
       "invalid value: integer `4294967296`, expected u32"},
      {"largest 32-bit number", settings_text({R"("workDurationMinutes": 4294967295)"}, {"workDurationMinutes"}),
       "", [](const AppSettings& s) { EXPECT_EQ(s.work_duration_minutes, 4294967295u); }},
      {"number as string", settings_text({R"("soundVolume": "70")"}),
       R"(invalid type: string "70", expected u32)"},
      {"null number", settings_text({R"("soundVolume": null)"}), "invalid type: null, expected u32"},
      {"switch as number", settings_text({R"("soundEnabled": 1)"}), "invalid type: integer `1`, expected a boolean"},
      {"null text", settings_text({R"("locale": null)"}), "invalid type: null, expected a string"},
      {"null list", settings_text({R"("excludedCameras": null)"}), "invalid type: null, expected a sequence"},
      {"null float", settings_text({R"("dailyWorkLimitHours": null)"}), "invalid type: null, expected f32"},
      {"float from a whole number", settings_text({R"("dailyWorkLimitHours": 8)"}), "",
       [](const AppSettings& s) { EXPECT_EQ(s.daily_work_limit_hours, 8.0f); }},
      {"float beyond 32 bits is infinite", settings_text({R"("dailyWorkLimitHours": 1e39)"}), "",
       [](const AppSettings& s) { EXPECT_TRUE(std::isinf(s.daily_work_limit_hours)); }},
      {"a bad value is met before missing keys",
       settings_text({R"("breakMode": "Fullscreen")"}, {"theme", "workDurationMinutes"}),
       "unknown variant `Fullscreen`, expected `fullscreen` or `light`"},
      {"first fault in document order",
       settings_text({R"("soundVolume": -5)", R"("breakMode": "wide")"}, {}),
       "invalid value: integer `-5`, expected u32"},
  });
}

TEST(SettingsReading, ErrorsFromTextCarryLineAndColumn) {
  auto r = parse_settings_text("{\n  \"workDurationMinutes\": 25,\n  \"workDurationMinutes\": 30\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "duplicate field `workDurationMinutes` at line 3 column 23");
  EXPECT_EQ(r.error().line, 3u);
}

TEST(SettingsReading, WrongTopLevelType) {
  for (const char* text : {"null", "5", "\"x\"", "true"}) {
    auto r = parse_settings_text(text);
    ASSERT_FALSE(r.ok()) << text;
    // The middle of the reason depends on the value given, so only the beginning and the expected
    // type are checked. rfind from position 0 returning 0 means that the reason starts with
    // "invalid type: ".
    EXPECT_NE(r.error().reason.find("expected struct AppSettings"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().reason.rfind("invalid type: ", 0), 0u) << r.error().message;
  }
  // A parsed value has no position in a text, so its message is the bare reason without " at line
  // ... column ...".
  auto v = parse_settings_value(nlohmann::json(nullptr));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "invalid type: null, expected struct AppSettings");
}

// nlohmann::json keeps object members in a sorted map, so the order of the text is lost once it is
// parsed. With two faults in one record, the value read and the text read can therefore report
// different ones.
TEST(SettingsReading, ParsedValueVisitsKeysInByteOrder) {
  // Both values are wrong; "breakMode" sorts before "workDurationMinutes".
  auto value = nlohmann::json::parse(settings_text({R"("workDurationMinutes": "x")", R"("breakMode": "wide")"},
                                                   {"workDurationMinutes"}));
  auto from_value = parse_settings_value(value);
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error().message, "unknown variant `wide`, expected `fullscreen` or `light`");
  EXPECT_EQ(from_value.error().line, 0u);

  // The same text read directly is visited in document order, and there "workDurationMinutes"
  // comes first, so its wrong type is the fault reported.
  auto from_text = parse_settings_text(
      settings_text({R"("workDurationMinutes": "x")", R"("breakMode": "wide")"}, {"workDurationMinutes"}));
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(from_text.error().reason, R"(invalid type: string "x", expected u32)");
}

std::string array_of(std::size_t n) {
  // Position order values of the default record (English), cut to n or padded past 55.
  auto env = test::english_system();
  // ordered_json is needed here: it keeps the members in the order the writer put them, which is
  // the position order of the array form. Plain nlohmann::json would sort them by name and mix up
  // the positions.
  const auto full = nlohmann::ordered_json::parse(write_settings_compact(default_app_settings()));
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  // Stops at `n` elements or at the end of the record, whichever comes first. Only a request for
  // more than the record holds reaches the padding with zeros below.
  for (auto it = full.begin(); it != full.end() && arr.size() < n; ++it) arr.push_back(it.value());
  while (arr.size() < n) arr.push_back(0);
  return arr.dump();
}

TEST(SettingsReading, ArrayForm) {
  auto env = test::english_system();
  const AppSettings defaults = default_app_settings();
  // The two expectations are kept apart because the text and value reads word an array that is too
  // long differently.
  struct Case {
    std::size_t elements;
    std::string text_reason;   // empty: reads
    std::string value_reason;  // empty: reads
  };
  // The number in "invalid length" is the zero-based position of the first absent element that has
  // no default, not always the size of the array. With 13 elements, position 13 is filled from its
  // default and position 14 is missed, hence 14; with 7 elements, positions 7 to 11 are filled and
  // 12 is missed. From 16 elements on, what is left has defaults. With 56, the text read stops
  // after the 55th element and finds more text, while the value read can count the whole array.
  const Case cases[] = {
      {55, "", ""},
      {16, "", ""},
      {15, "invalid length 15, expected struct AppSettings with 55 elements",
       "invalid length 15, expected struct AppSettings with 55 elements"},
      {13, "invalid length 14, expected struct AppSettings with 55 elements",
       "invalid length 14, expected struct AppSettings with 55 elements"},
      {7, "invalid length 12, expected struct AppSettings with 55 elements",
       "invalid length 12, expected struct AppSettings with 55 elements"},
      {0, "invalid length 0, expected struct AppSettings with 55 elements",
       "invalid length 0, expected struct AppSettings with 55 elements"},
      {56, "trailing characters", "invalid length 56, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    const std::string text = array_of(c.elements);
    auto from_text = parse_settings_text(text);
    // Plain nlohmann::json will do here, unlike in array_of, because sorting touches object keys
    // and not the order of array elements.
    auto from_value = parse_settings_value(nlohmann::json::parse(text));
    if (c.text_reason.empty()) {
      ASSERT_TRUE(from_text.ok()) << from_text.error().message;
      EXPECT_EQ(*from_text, defaults);
    } else {
      ASSERT_FALSE(from_text.ok());
      EXPECT_EQ(from_text.error().reason, c.text_reason);
    }
    if (c.value_reason.empty()) {
      ASSERT_TRUE(from_value.ok()) << from_value.error().message;
      EXPECT_EQ(*from_value, defaults);
    } else {
      ASSERT_FALSE(from_value.ok());
      EXPECT_EQ(from_value.error().message, c.value_reason);
    }
  }
}

// Covers values that are easily lost or changed between writing and reading: quotes and
// backslashes, letters outside ASCII, empty against absent, repeated list entries and a fraction
// without an exact binary form.
TEST(SettingsReading, WhatIsWrittenReadsBackEqual) {
  AppSettings s;
  s.theme = "custom";
  s.custom_background_path = "C:\\Users\\x\\bg \"1\".png";
  // Has to be written as an explicit null. If the key were merely left out, the read would fill in
  // the default "CmdOrCtrl+Shift+S" and the records would differ.
  s.shortcut_skip_break.reset();
  // An empty text is a value of its own and must not come back as an absent shortcut.
  s.shortcut_no_interruptions = "";
  s.excluded_microphones = {"mic ü", "mic ü"};
  s.working_hours.enabled = true;
  s.working_hours.mode = WorkingHoursMode::Advanced;
  // The end lies before the start; the range is carried through as it stands, without being
  // swapped or refused.
  s.working_hours.advanced.sunday = TimeRange{"22:00", "06:00"};
  s.working_hours.simple.active_days = {DayOfWeek::Sunday, DayOfWeek::Sunday};
  s.break_mode = BreakMode::Light;
  s.light_break_position = LightBreakPosition::BottomLeft;
  s.wellness_nudge_position = LightBreakPosition::TopRight;
  // An empty list has to survive as an empty list, not as a missing member.
  s.guided_break_categories = {};
  s.wellness_nudge_categories = {WellnessNudgeCategory::Hydration, WellnessNudgeCategory::Hydration};
  s.break_discipline = BreakDiscipline::Strict;
  // 0.1 has no exact binary form, and the record is compared as a whole for equality, so the
  // digits written must lead back to the same float.
  s.daily_work_limit_hours = 0.1f;
  s.update_reminder_pending_since = "2025-01-01T00:00:00+00:00";
  s.locale = "xx";

  // Both layouts go through both readers, so a difference between compact and indented text or
  // between text and parsed value shows up here.
  for (const std::string& text : {write_settings_compact(s), write_settings_pretty(s)}) {
    auto from_text = parse_settings_text(text);
    ASSERT_TRUE(from_text.ok()) << from_text.error().message;
    EXPECT_EQ(*from_text, s);
    auto from_value = parse_settings_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_value.ok()) << from_value.error().message;
    EXPECT_EQ(*from_value, s);
  }
}

TEST(WorkingHoursReading, RecordsInsideTheSettings) {
  // A missing "workingHours" takes the default, but once the object is present its own members are
  // required: {"enabled": true} fails on `mode`. Null is refused for the record as a whole yet
  // accepted for a single day, where it means no range. Times are taken as plain strings, so
  // "9:00" and even "not a time" are read unchanged. The array forms need their full length: six
  // days out of seven are refused.
  run_text_cases({
      {"only enabled", settings_text({R"("workingHours": {"enabled": true})"}), "missing field `mode`"},
      {"null working hours", settings_text({R"("workingHours": null)"}),
       "invalid type: null, expected struct WorkingHoursConfig"},
      {"missing working hours take the default", settings_text(), "",
       [](const AppSettings& s) { EXPECT_EQ(s.working_hours, default_working_hours()); }},
      {"empty advanced schedule", settings_text({R"("workingHours": )" + working_hours(R"("advanced")", "{}")}), "",
       [](const AppSettings& s) {
         // An empty schedule object leaves the seven days without a range, and the writer then
         // spells each one out as null instead of writing "{}" again.
         EXPECT_EQ(s.working_hours.advanced, AdvancedWorkingHours{});
         EXPECT_NE(write_settings_compact(s).find(
                       R"("advanced":{"monday":null,"tuesday":null,"wednesday":null,"thursday":null,"friday":null,"saturday":null,"sunday":null})"),
                   std::string::npos);
       }},
      {"day key with a capital is skipped",
       settings_text({R"("workingHours": )" + working_hours(R"("advanced")", R"({"Monday": {"start": "09:00", "end": "18:00"}})")}),
       "", [](const AppSettings& s) { EXPECT_FALSE(s.working_hours.advanced.monday.has_value()); }},
      {"null day", settings_text({R"("workingHours": )" + working_hours(R"("simple")", R"({"saturday": null})")}), "",
       [](const AppSettings& s) { EXPECT_FALSE(s.working_hours.advanced.saturday.has_value()); }},
      {"no active days", settings_text({R"("workingHours": )" + working_hours(R"("simple")", "{}", "[]")}), "",
       [](const AppSettings& s) { EXPECT_TRUE(s.working_hours.simple.active_days.empty()); }},
      {"day as a number", settings_text({R"("workingHours": )" + working_hours(R"("simple")", "{}", "[1]")}),
       "expected value"},
      {"repeated day is kept",
       settings_text({R"("workingHours": )" + working_hours(R"("simple")", "{}", R"(["monday", "monday"])")}), "",
       [](const AppSettings& s) {
         // Comparing with a vector checks number and order, so a reader that merged repeated days
         // would fail here.
         EXPECT_EQ(s.working_hours.simple.active_days, (std::vector<DayOfWeek>{DayOfWeek::Monday, DayOfWeek::Monday}));
         EXPECT_NE(write_settings_compact(s).find(R"("activeDays":["monday","monday"])"), std::string::npos);
       }},
      {"one-digit hour reads unchanged",
       settings_text({R"("workingHours": )" + working_hours(R"("advanced")", R"({"monday": {"start": "9:00", "end": "not a time"}})")}),
       "", [](const AppSettings& s) { EXPECT_EQ(s.working_hours.advanced.monday, (TimeRange{"9:00", "not a time"})); }},
      {"range as an array",
       settings_text({R"("workingHours": )" + working_hours(R"("advanced")", R"({"friday": ["08:30", "17:00"]})")}), "",
       [](const AppSettings& s) {
         // The array gives start and then end. Writing does not keep the form that was read: the
         // range goes out as an object with named members.
         EXPECT_EQ(s.working_hours.advanced.friday, (TimeRange{"08:30", "17:00"}));
         EXPECT_NE(write_settings_compact(s).find(R"("friday":{"start":"08:30","end":"17:00"})"), std::string::npos);
       }},
      {"schedule of six days",
       settings_text({R"("workingHours": )" + working_hours(R"("advanced")", "[null, null, null, null, null, null]")}),
       "invalid length 6, expected struct AdvancedWorkingHours with 7 elements"},
      {"whole config as an array",
       settings_text({R"("workingHours": [false, "advanced", [["1:00", "2:00"], []], [null, null, null, null, null, null, ["3:00", "4:00"]]])"}),
       "", [](const AppSettings& s) {
         // The array positions are enabled, mode, simple, advanced. Within the last one Sunday is
         // the seventh element, after six nulls, and the simple part holds its time range first
         // and its active days second.
         EXPECT_EQ(s.working_hours.mode, WorkingHoursMode::Advanced);
         EXPECT_EQ(s.working_hours.simple.time_range, (TimeRange{"1:00", "2:00"}));
         EXPECT_EQ(s.working_hours.advanced.sunday, (TimeRange{"3:00", "4:00"}));
       }},
      {"range of one element", settings_text({R"("workingHours": )" + working_hours(R"("advanced")", R"({"friday": ["08:30"]})")}),
       "invalid length 1, expected struct TimeRange with 2 elements"},
      {"mode twice in one object",
       settings_text({R"("workingHours": {"enabled": true, "mode": "simple", "mode": "advanced"})"}),
       "duplicate field `mode`"},
      {"mode with a capital", settings_text({R"("workingHours": )" + working_hours(R"("Simple")")}),
       "unknown variant `Simple`, expected `simple` or `advanced`"},
      {"mode null", settings_text({R"("workingHours": )" + working_hours("null")}), "expected value"},
      {"start as a number",
       settings_text({R"("workingHours": )" + working_hours(R"("advanced")", R"({"friday": {"start": 9, "end": "17:00"}})")}),
       "invalid type: integer `9`, expected a string"},
  });
}

TEST(WorkingHoursReading, FromParsedValues) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  // These rows mirror several text cases but expect other wording: a null or a number in place of
  // an enumeration name gives "invalid type ... expected string or map", where the text read says
  // only "expected value". An object in that place needs exactly one key, so both {} and a two-key
  // object are refused. A range of three elements is too long, while the config without its fourth
  // element is too short.
  const Case cases[] = {
      {R"({"enabled": true})", "missing field `mode`"},
      {R"({"enabled": true, "mode": "simple", "mode": "advanced", "simple": [["9:00", "18:00"], []], "advanced": {}})", nullptr},
      {R"({"enabled": 1, "mode": "simple"})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled": true, "mode": null})", "invalid type: null, expected string or map"},
      {R"({"enabled": true, "mode": {}})", "invalid value: map, expected map with a single key"},
      {R"({"enabled": true, "mode": {"simple": null, "advanced": null}})", "invalid value: map, expected map with a single key"},
      {R"({"enabled": true, "mode": "Simple"})", "unknown variant `Simple`, expected `simple` or `advanced`"},
      {R"({"enabled": true, "mode": "simple", "simple": {"timeRange": ["9:00", "18:00"], "activeDays": [0]}, "advanced": {}})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"enabled": true, "mode": "simple", "simple": {"timeRange": ["9:00", "18:00"], "activeDays": ["funday"]}, "advanced": {}})",
       "unknown variant `funday`, expected one of `monday`, `tuesday`, `wednesday`, `thursday`, `friday`, `saturday`, `sunday`"},
      {R"({"enabled": true, "mode": "simple", "simple": {"timeRange": ["9:00", "18:00", "x"], "activeDays": []}, "advanced": {}})",
       "invalid length 3, expected fewer elements in array"},
      {R"([true, "simple", [["9:00", "18:00"], []]])", "invalid length 3, expected struct WorkingHoursConfig with 4 elements"},
      {R"("simple")", "invalid type: string \"simple\", expected struct WorkingHoursConfig"},
  };
  for (const Case& c : cases) {
    // nlohmann::json::parse accepts a repeated key without complaint, so the second row reaches
    // the reader with a single "mode" and succeeds, whereas the same repetition in a text read is
    // an error.
    auto r = parse_working_hours_value(nlohmann::json::parse(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
  // In a parsed value the last "mode" has replaced the first.
  auto last_wins = parse_working_hours_value(nlohmann::json::parse(cases[1].json));
  ASSERT_TRUE(last_wins.ok());
  EXPECT_EQ(last_wins->mode, WorkingHoursMode::Advanced);
}

TEST(EnumerationReading, NamesAndForms) {
  // An enumeration is read from its exact lower-case name or from an object with that name as its
  // one key and null as the value; any other value there is refused. The list of choices in the
  // error changes with its length: two names are joined by "or", longer lists start with "one of".
  // Guided and nudge categories are separate sets, so "hydration" is valid for nudges only.
  run_text_cases({
      {"capital letter", settings_text({R"("breakMode": "Light")"}),
       "unknown variant `Light`, expected `fullscreen` or `light`"},
      {"unknown discipline", settings_text({R"("breakDiscipline": "moderate")"}),
       "unknown variant `moderate`, expected one of `relaxed`, `balanced`, `strict`"},
      {"one-key object", settings_text({R"("breakMode": {"light": null})"}), "",
       [](const AppSettings& s) {
         EXPECT_EQ(s.break_mode, BreakMode::Light);
         // The object form is accepted on reading only; writing goes back to the plain name.
         EXPECT_NE(write_settings_compact(s).find(R"("breakMode":"light")"), std::string::npos);
       }},
      {"one-key object with a value", settings_text({R"("breakMode": {"light": 1})"}),
       "invalid type: integer `1`, expected unit"},
      {"empty object", settings_text({R"("breakMode": {})"}), "expected value"},
      {"two-key object", settings_text({R"("breakMode": {"light": null, "fullscreen": null})"}), "expected value"},
      {"british spelling", settings_text({R"("lightBreakPosition": "centre")"}),
       "unknown variant `centre`, expected one of `top-left`, `top-right`, `bottom-right`, `bottom-left`, `center`"},
      {"number", settings_text({R"("breakDiscipline": 0)"}), "expected value"},
      {"empty guided list", settings_text({R"("guidedBreakCategories": [])"}), "",
       [](const AppSettings& s) {
         EXPECT_TRUE(s.guided_break_categories.empty());
         EXPECT_NE(write_settings_compact(s).find(R"("guidedBreakCategories":[])"), std::string::npos);
       }},
      {"hydration is not a guided category", settings_text({R"("guidedBreakCategories": ["movement", "hydration"])"}),
       "unknown variant `hydration`, expected one of `movement`, `breathing`, `vision`, `posture`"},
      {"repeated nudge category", settings_text({R"("wellnessNudgeCategories": ["movement", "movement"])"}), "",
       [](const AppSettings& s) {
         EXPECT_EQ(s.wellness_nudge_categories,
                   (std::vector<WellnessNudgeCategory>{WellnessNudgeCategory::Movement, WellnessNudgeCategory::Movement}));
       }},
      {"independent positions",
       settings_text({R"("wellnessNudgePosition": "bottom-left")", R"("lightBreakPosition": "top-right")"}), "",
       [](const AppSettings& s) {
         // The two settings share one enumeration type, so they are given different values here to
         // show that neither read overwrites the other.
         EXPECT_EQ(s.wellness_nudge_position, LightBreakPosition::BottomLeft);
         EXPECT_EQ(s.light_break_position, LightBreakPosition::TopRight);
       }},
  });
}

// Builds a new object on each call, so a test can erase or replace members without affecting the
// next one. It holds the 17 required members and nothing else; taking one out makes the reads that
// expect success fail.
nlohmann::json onboarding_object() {
  return nlohmann::json::parse(R"({
    "workDurationMinutes": 50, "shortBreakMinutes": 10, "longBreakMinutes": 30, "breaksUntilLong": 3,
    "breakDiscipline": "balanced", "postureReminderEnabled": false, "soundEnabled": true,
    "workingHours": {"enabled": true, "mode": "simple",
                     "simple": {"timeRange": {"start": "08:00", "end": "16:00"}, "activeDays": ["monday"]},
                     "advanced": {}},
    "locale": "es-ES", "breakMode": "light", "lightBreakPosition": "top-left", "guidedBreaksEnabled": true,
    "meetingDetectionEnabled": true, "dailyWorkLimitEnabled": false, "dailyWorkLimitHours": 7.5,
    "miniPanelEnabled": true, "wellnessNudgesEnabled": false})");
}

TEST(OnboardingReading, SeventeenRequiredMembers) {
  {
    nlohmann::json v = onboarding_object();
    // Two keys beyond the 17 are added; the read skips them and still succeeds.
    v["theme"] = "ocean";
    v["onboardingCompleted"] = true;
    auto r = parse_onboarding_settings_value(v);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->work_duration_minutes, 50u);
    EXPECT_EQ(r->break_discipline, BreakDiscipline::Balanced);
    EXPECT_EQ(r->break_mode, BreakMode::Light);
    EXPECT_EQ(r->light_break_position, LightBreakPosition::TopLeft);
    EXPECT_EQ(r->daily_work_limit_hours, 7.5f);
    EXPECT_EQ(r->locale, "es-ES");
    EXPECT_EQ(r->working_hours.simple.time_range, (TimeRange{"08:00", "16:00"}));
  }
  struct Case {
    const char* name;
    // Edits a fresh, valid object in place, so each row describes only its difference from a good
    // input.
    std::function<void(nlohmann::json&)> change;
    const char* error;  // nullptr: reads
  };
  // Two orders are at work. Wrong values are met in sorted key order, so "breakMode" is reported
  // before "workDurationMinutes". Missing members are looked for afterwards in declared order:
  // with both "locale" and "breakMode" gone, `locale` is named because it is declared ninth and
  // the other tenth, although sorting by name would put "breakMode" first.
  const Case cases[] = {
      {"no nudges switch", [](nlohmann::json& v) { v.erase("wellnessNudgesEnabled"); },
       "missing field `wellnessNudgesEnabled`"},
      {"locale before break mode", [](nlohmann::json& v) { v.erase("locale"); v.erase("breakMode"); },
       "missing field `locale`"},
      {"declared order decides", [](nlohmann::json& v) { v.erase("soundEnabled"); v.erase("breaksUntilLong"); },
       "missing field `breaksUntilLong`"},
      {"whole number with fraction", [](nlohmann::json& v) { v["workDurationMinutes"] = 25.0; },
       "invalid type: floating point `25.0`, expected u32"},
      {"negative", [](nlohmann::json& v) { v["longBreakMinutes"] = -3; }, "invalid value: integer `-3`, expected u32"},
      {"hours from a whole number", [](nlohmann::json& v) { v["dailyWorkLimitHours"] = 8; }, nullptr},
      {"incomplete working hours", [](nlohmann::json& v) { v["workingHours"].erase("advanced"); },
       "missing field `advanced`"},
      {"capital break mode", [](nlohmann::json& v) { v["breakMode"] = "Fullscreen"; },
       "unknown variant `Fullscreen`, expected `fullscreen` or `light`"},
      {"key order picks the fault",
       [](nlohmann::json& v) { v["workDurationMinutes"] = "50"; v["breakMode"] = "full-screen"; },
       "unknown variant `full-screen`, expected `fullscreen` or `light`"},
      {"null", [](nlohmann::json& v) { v = nullptr; }, "invalid type: null, expected struct OnboardingSettings"},
  };
  for (const Case& c : cases) {
    // A new copy for each row keeps one row's change from leaking into the next.
    nlohmann::json v = onboarding_object();
    c.change(v);
    auto r = parse_onboarding_settings_value(v);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
}

TEST(OnboardingReading, ArrayForm) {
  nlohmann::json object = onboarding_object();
  // The declared order of the members has to be spelled out, because iterating over the object
  // would give them sorted by name. The array form has no names, so a key in the wrong place here
  // hands its value to another member.
  const char* order[] = {"workDurationMinutes", "shortBreakMinutes", "longBreakMinutes", "breaksUntilLong",
                         "breakDiscipline", "postureReminderEnabled", "soundEnabled", "workingHours", "locale",
                         "breakMode", "lightBreakPosition", "guidedBreaksEnabled", "meetingDetectionEnabled",
                         "dailyWorkLimitEnabled", "dailyWorkLimitHours", "miniPanelEnabled", "wellnessNudgesEnabled"};
  nlohmann::json arr = nlohmann::json::array();
  // On a non-const object, operator[] adds a null for a key that is absent, so a misspelled name
  // in the list does not throw but puts a null in the array, and the read below then fails.
  for (const char* key : order) arr.push_back(object[key]);

  auto full = parse_onboarding_settings_value(arr);
  ASSERT_TRUE(full.ok()) << full.error().message;
  // Both forms must give the same record, so the object read serves as the expected value instead
  // of repeating the 17 members.
  EXPECT_EQ(*full, *parse_onboarding_settings_value(object));

  nlohmann::json shorter = arr;
  // Unlike the main settings, where trailing elements can take defaults, this record needs its
  // full length: dropping just the last element leaves 16 and is refused.
  shorter.erase(shorter.end() - 1);
  auto short_read = parse_onboarding_settings_value(shorter);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().message, "invalid length 16, expected struct OnboardingSettings with 17 elements");

  nlohmann::json longer = arr;
  // An element too many is refused as well, even though its value would be valid. The message
  // gives the size of the whole array, 18.
  longer.push_back(true);
  auto long_read = parse_onboarding_settings_value(longer);
  ASSERT_FALSE(long_read.ok());
  EXPECT_EQ(long_read.error().message, "invalid length 18, expected fewer elements in array");
}

}  // namespace
}  // namespace tovrane::settings
