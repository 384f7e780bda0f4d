// The settings record: its default value, its two written forms and its deep copy.
#include "settings/settings.h"
#include "settings/settings_json.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

namespace tovrane::settings {
namespace {

// Written out independently of the program (with an ordinary JSON library) from the table of
// defaults: the keys in declared order and the default values of an English system.
constexpr const char* kDefaultCompact = R"json({"workDurationMinutes":25,"shortBreakMinutes":5,"longBreakMinutes":15,"breaksUntilLong":4,"postureReminderMinutes":10,"postureReminderEnabled":true,"postureFlashDurationMs":600,"preBreakWarningSeconds":25,"preBreakNotificationEnabled":true,"cursorBadgeEnabled":true,"autostartEnabled":false,"miniPanelEnabled":false,"theme":"forest","customBackgroundPath":null,"skipBreakEnabled":true,"snoozeDurationMinutes":2,"locale":"en-US","idlePauseAfterSeconds":30,"idleResetAfterMinutes":5,"pauseBreaksOnActivity":true,"idleDetectionEnabled":true,"meetingDetectionEnabled":false,"forceBreakOnMeetingEnd":false,"excludedMicrophones":[],"excludedCameras":[],"soundEnabled":true,"soundVolume":70,"soundBreakStart":"chime","soundBreakEnd":"bell","soundPosture":"ping","soundPrebreak":"soft","shortcutsEnabled":false,"shortcutPauseResume":"CmdOrCtrl+Shift+P","shortcutSkipBreak":"CmdOrCtrl+Shift+S","shortcutOpenSettings":"CmdOrCtrl+Shift+R","shortcutNoInterruptions":null,"workingHours":{"enabled":false,"mode":"simple","simple":{"timeRange":{"start":"09:00","end":"18:00"},"activeDays":["monday","tuesday","wednesday","thursday","friday"]},"advanced":{"monday":{"start":"09:00","end":"18:00"},"tuesday":{"start":"09:00","end":"18:00"},"wednesday":{"start":"09:00","end":"18:00"},"thursday":{"start":"09:00","end":"18:00"},"friday":{"start":"09:00","end":"18:00"},"saturday":null,"sunday":null}},"breakMode":"fullscreen","lightBreakPosition":"center","guidedBreaksEnabled":true,"guidedBreakCategories":["movement","breathing","vision","posture"],"guidedBreaksAllowSuggestionsSwitch":true,"wellnessNudgesEnabled":false,"wellnessNudgeFrequencyMinutes":45,"wellnessNudgeAutoDismissSeconds":15,"wellnessNudgeCategories":["movement","posture","vision","breathing","hydration"],"wellnessNudgePosition":"bottom-right","breakDiscipline":"relaxed","dailyWorkLimitEnabled":true,"dailyWorkLimitHours":8.0,"soundClockOut":"bell","onboardingCompleted":false,"updateReminderPendingSince":null,"updateReminderLastPromptedAt":null,"updateReminderLatestSeenVersion":null})json";

// Two spaces of indent per level, empty lists kept as [] on one line, and no newline after the
// last brace, since the raw string closes right there. A default that changes has to be changed in
// both literals; the compact one also serves as the reference for the key order further down.
constexpr const char* kDefaultPretty = R"json({
  "workDurationMinutes": 25,
  "shortBreakMinutes": 5,
  "longBreakMinutes": 15,
  "breaksUntilLong": 4,
  "postureReminderMinutes": 10,
  "postureReminderEnabled": true,
  "postureFlashDurationMs": 600,
  "preBreakWarningSeconds": 25,
  "preBreakNotificationEnabled": true,
  "cursorBadgeEnabled": true,
  "autostartEnabled": false,
  "miniPanelEnabled": false,
  "theme": "forest",
  "customBackgroundPath": null,
  "skipBreakEnabled": true,
  "snoozeDurationMinutes": 2,
  "locale": "en-US",
  "idlePauseAfterSeconds": 30,
  "idleResetAfterMinutes": 5,
  "pauseBreaksOnActivity": true,
  "idleDetectionEnabled": true,
  "meetingDetectionEnabled": false,
  "forceBreakOnMeetingEnd": false,
  "excludedMicrophones": [],
  "excludedCameras": [],
  "soundEnabled": true,
  "soundVolume": 70,
  "soundBreakStart": "chime",
  "soundBreakEnd": "bell",
  "soundPosture": "ping",
  "soundPrebreak": "soft",
  "shortcutsEnabled": false,
  "shortcutPauseResume": "CmdOrCtrl+Shift+P",
  "shortcutSkipBreak": "CmdOrCtrl+Shift+S",
  "shortcutOpenSettings": "CmdOrCtrl+Shift+R",
  "shortcutNoInterruptions": null,
  "workingHours": {
    "enabled": false,
    "mode": "simple",
    "simple": {
      "timeRange": {
        "start": "09:00",
        "end": "18:00"
      },
      "activeDays": [
        "monday",
        "tuesday",
        "wednesday",
        "thursday",
        "friday"
      ]
    },
    "advanced": {
      "monday": {
        "start": "09:00",
        "end": "18:00"
      },
      "tuesday": {
        "start": "09:00",
        "end": "18:00"
      },
      "wednesday": {
        "start": "09:00",
        "end": "18:00"
      },
      "thursday": {
        "start": "09:00",
        "end": "18:00"
      },
      "friday": {
        "start": "09:00",
        "end": "18:00"
      },
      "saturday": null,
      "sunday": null
    }
  },
  "breakMode": "fullscreen",
  "lightBreakPosition": "center",
  "guidedBreaksEnabled": true,
  "guidedBreakCategories": [
    "movement",
    "breathing",
    "vision",
    "posture"
  ],
  "guidedBreaksAllowSuggestionsSwitch": true,
  "wellnessNudgesEnabled": false,
  "wellnessNudgeFrequencyMinutes": 45,
  "wellnessNudgeAutoDismissSeconds": 15,
  "wellnessNudgeCategories": [
    "movement",
    "posture",
    "vision",
    "breathing",
    "hydration"
  ],
  "wellnessNudgePosition": "bottom-right",
  "breakDiscipline": "relaxed",
  "dailyWorkLimitEnabled": true,
  "dailyWorkLimitHours": 8.0,
  "soundClockOut": "bell",
  "onboardingCompleted": false,
  "updateReminderPendingSince": null,
  "updateReminderLastPromptedAt": null,
  "updateReminderLatestSeenVersion": null
})json";

// Compares text rather than parsed values, so key order, the lack of spaces and the form of
// numbers (8.0, not 8) count as much as the defaults themselves.
TEST(SettingsRecord, DefaultRecordWrittenCompactByteForByte) {
  // Held in a named object so that it lives until the test ends: the default record takes its
  // locale from the language variables, and the literal expects en-US.
  auto env = test::english_system();
  EXPECT_EQ(write_settings_compact(default_app_settings()), kDefaultCompact);
}

TEST(SettingsRecord, DefaultRecordWrittenPrettyByteForByte) {
  auto env = test::english_system();
  const std::string pretty = write_settings_pretty(default_app_settings());
  EXPECT_EQ(pretty, kDefaultPretty);
  // Already implied by the equality above, but it gives the no-final-newline rule a failure of its
  // own that is easy to read.
  EXPECT_EQ(pretty.back(), '}');
}

// Gives the record the kinds of value a writer might be tempted to skip, such as empty optionals
// and days without a range, then checks that the sequence of keys is still that of the default
// record.
TEST(SettingsRecord, EveryKeyIsWrittenInOrderWhateverTheValues) {
  auto env = test::english_system();
  AppSettings s = default_app_settings();
  // These three shortcuts have a text by default, so a null in the output can only come from the
  // reset.
  s.shortcut_pause_resume.reset();
  s.shortcut_skip_break.reset();
  s.shortcut_open_settings.reset();
  s.custom_background_path = "/tmp/bg.png";
  // The same name twice on purpose: the list is written as it stands, not reduced to distinct
  // entries.
  s.excluded_cameras = {"cam-1", "cam-1"};
  s.update_reminder_latest_seen_version = "1.2.0";
  // Empties all seven days, including Monday to Friday, which have a range by default.
  s.working_hours.advanced = {};

  // ordered_json keeps the keys in the order of the text. The plain nlohmann::json sorts them by
  // name, and the comparison of order would then prove nothing.
  const auto written = nlohmann::ordered_json::parse(write_settings_compact(s));
  const auto defaults = nlohmann::ordered_json::parse(kDefaultCompact);
  // Has to be an ASSERT: the loop below tests only b against its end, so a written object with too
  // few keys would let a run past its own end.
  ASSERT_EQ(written.size(), kAppSettingsFieldCount);
  auto a = written.begin();
  for (auto b = defaults.begin(); b != defaults.end(); ++a, ++b) EXPECT_EQ(a.key(), b.key());

  EXPECT_TRUE(written["shortcutPauseResume"].is_null());
  EXPECT_EQ(written["customBackgroundPath"], "/tmp/bg.png");
  EXPECT_EQ(written["excludedCameras"], nlohmann::ordered_json::array({"cam-1", "cam-1"}));
  // A day without a range is written as null; no key of the schedule is left out.
  EXPECT_EQ(written["workingHours"]["advanced"].dump(),
            R"({"monday":null,"tuesday":null,"wednesday":null,"thursday":null,"friday":null,"saturday":null,"sunday":null})");
}

// The value must be turned into text as a float. Widened to double first, 0.1f would come out as
// 0.10000000149011612. Whole numbers keep their ".0", and infinity, for which JSON has no number,
// becomes null.
TEST(SettingsRecord, DailyWorkLimitHoursIsWrittenAsTheShortestFloatText) {
  struct Case {
    float hours;
    const char* text;
  };
  for (const Case& c : {Case{7.5f, "7.5"}, Case{8.0f, "8.0"}, Case{0.1f, "0.1"}, Case{16.0f, "16.0"},
                        Case{std::numeric_limits<float>::infinity(), "null"}}) {
    // A plain record is enough here, because only one field is looked at and the locale plays no
    // part.
    AppSettings s;
    s.daily_work_limit_hours = c.hours;
    const std::string text = write_settings_compact(s);
    // The key in front and the comma behind pin the whole number: for 7.5 the text sought is
    // "dailyWorkLimitHours":7.5, and so 7.50 or 7.5001 would not match. The comma is there because
    // soundClockOut follows this key.
    EXPECT_NE(text.find(std::string("\"dailyWorkLimitHours\":") + c.text + ","), std::string::npos)
        << c.text << " in " << text;
  }
}

// Changes the copy at each depth where storage could be shared: a list, a string, a list inside a
// nested record, and the contents of two optionals. The source must still show its defaults
// afterwards.
TEST(SettingsRecord, ACopySharesNothingWithItsSource) {
  AppSettings source = default_app_settings();
  AppSettings copy = clone_app_settings(source);
  copy.excluded_cameras.push_back("cam");
  copy.theme = "ocean";
  copy.working_hours.simple.active_days.push_back(DayOfWeek::Sunday);
  // Dereferenced without a check, which relies on the defaults giving Monday a range; the next
  // line relies in the same way on a default shortcut.
  copy.working_hours.advanced.monday->start = "07:00";
  copy.shortcut_pause_resume->append("X");

  EXPECT_TRUE(source.excluded_cameras.empty());
  EXPECT_EQ(source.theme, "forest");
  // Five is Monday to Friday; the copy holds six after Sunday was added.
  EXPECT_EQ(source.working_hours.simple.active_days.size(), 5u);
  EXPECT_EQ(source.working_hours.advanced.monday->start, "09:00");
  EXPECT_EQ(*source.shortcut_pause_resume, "CmdOrCtrl+Shift+P");

  // The working hours have a clone function of their own, so it gets the same check with a flag
  // and an emptied day.
  WorkingHoursConfig hours = default_working_hours();
  WorkingHoursConfig hours_copy = clone_working_hours_config(hours);
  hours_copy.enabled = true;
  hours_copy.advanced.friday.reset();
  EXPECT_FALSE(hours.enabled);
  EXPECT_TRUE(hours.advanced.friday.has_value());
}

// Two separate calls must agree, so nothing that differs from call to call, such as a time or a
// generated id, may enter the defaults. No language is set up, as both calls see the same
// environment.
TEST(SettingsRecord, TwoDefaultRecordsAreEqual) {
  EXPECT_EQ(default_app_settings(), default_app_settings());
}

TEST(SettingsRecord, DefaultWorkingHours) {
  const WorkingHoursConfig h = default_working_hours();
  EXPECT_FALSE(h.enabled);
  EXPECT_EQ(h.mode, WorkingHoursMode::Simple);
  EXPECT_EQ(h.simple.time_range, (TimeRange{"09:00", "18:00"}));
  // Vectors compare element by element, so the order of the days matters too.
  EXPECT_EQ(h.simple.active_days, (std::vector<DayOfWeek>{DayOfWeek::Monday, DayOfWeek::Tuesday,
                                                          DayOfWeek::Wednesday, DayOfWeek::Thursday,
                                                          DayOfWeek::Friday}));
  for (DayOfWeek d : {DayOfWeek::Monday, DayOfWeek::Tuesday, DayOfWeek::Wednesday, DayOfWeek::Thursday,
                      DayOfWeek::Friday}) {
    // day() picks the range by enumerator. As the five ranges are equal, this shows that each
    // weekday leads to a filled day and not to one of the empty weekend days.
    EXPECT_EQ(h.advanced.day(d), (TimeRange{"09:00", "18:00"}));
  }
  EXPECT_FALSE(h.advanced.saturday.has_value());
  EXPECT_FALSE(h.advanced.sunday.has_value());
}

// Only the start of the tag matters: after trimming, and without regard to case, "es" gives es-ES,
// and other input, including none, gives en-US.
TEST(DefaultLocale, FirstPreferredLanguageDecides) {
  struct Case {
    std::optional<std::string> language;
    const char* locale;
  };
  const Case cases[] = {
      {"es-MX", "es-ES"}, {"ES_es", "es-ES"}, {"  es  ", "es-ES"}, {"\u00a0es_ES.UTF-8", "es-ES"},
      {"fr-FR", "en-US"}, {"en-GB", "en-US"}, {"e", "en-US"},      {"", "en-US"},
      {"   ", "en-US"},   {"C", "en-US"},     {"POSIX", "en-US"},  {std::nullopt, "en-US"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locale_for_language(c.language), c.locale) << c.language.value_or("<none>");
  }
}

// The first source that has a value decides, even if it names a language without a translation;
// later sources are then not asked.
TEST(DefaultLocale, LanguageListThenLocaleVariablesInOrder) {
  struct Case {
    std::optional<std::string> language, lc_all, lc_messages, lang;
    const char* locale;
  };
  // "::es_AR:en" skips the empty entries and takes es_AR. "fr:es" stops at fr, so neither es nor
  // the Spanish LANG counts. An empty LANGUAGE or LC_ALL is passed over like an unset one, whereas
  // LC_ALL=C is a value and ends the search with en-US.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en-US"},
      {"es:en", "en_US.UTF-8", std::nullopt, std::nullopt, "es-ES"},
      {"::es_AR:en", std::nullopt, std::nullopt, std::nullopt, "es-ES"},
      {"fr:es", std::nullopt, std::nullopt, "es_ES.UTF-8", "en-US"},
      {"", "C", std::nullopt, "es_ES.UTF-8", "en-US"},
      {std::nullopt, "", "es_ES.UTF-8", "en_US.UTF-8", "es-ES"},
      {std::nullopt, std::nullopt, std::nullopt, "es_ES.UTF-8", "es-ES"},
      {std::nullopt, std::nullopt, std::nullopt, "POSIX", "en-US"},
  };
  for (const Case& c : cases) {
    // All four variables are given in each round, so the settings of the machine running the test
    // cannot decide a case. The object lives for one round only.
    test::ScopedEnv env{{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages},
                        {"LANG", c.lang}};
    EXPECT_EQ(default_locale(), c.locale) << c.language.value_or("-") << "|" << c.lc_all.value_or("-")
                                          << "|" << c.lc_messages.value_or("-") << "|" << c.lang.value_or("-");
    // Ties the function to the record: the default settings must carry the same locale.
    EXPECT_EQ(default_app_settings().locale, c.locale);
  }
}

TEST(TrimUnicodeWhitespace, TrimsEveryKindOfSpaceAtBothEnds) {
  // ASCII and multi-byte spaces are mixed at both ends, so trimming has to go on across both kinds
  // and cut whole UTF-8 characters, never single bytes.
  EXPECT_EQ(trim_unicode_whitespace(" \t\u3000es-ES\u2029\n"), "es-ES");
  EXPECT_EQ(trim_unicode_whitespace("es ES"), "es ES");
  EXPECT_EQ(trim_unicode_whitespace("\u200b"), "\u200b");  // zero width space is not white space
  // With nothing but spaces, the trim from the front and the one from the back meet; the result is
  // empty.
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

}  // namespace
}  // namespace tovrane::settings
