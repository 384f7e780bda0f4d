// The settings gate: each rule, the order of the rules, what is logged and what is stored.
#include "logging/logging_testing.h"
#include "settings/settings_json.h"
#include "settings/settings_validation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tovrane::settings {
namespace {

using log::Level;
using log::testing::CaptureSink;
// Tests read the captured log through this target, so events logged under other targets cannot
// shift the positions that the tests index.
constexpr const char* kValidationTarget = "tovrane_lib::settings";

// The store starts from AppSettings{}, while most tests build their request from
// default_app_settings(). Results are read back with current_settings, not from a file.
SettingsManager memory_store() { return SettingsManager("/nonexistent/settings.json", AppSettings{}, false); }

// Only the enabled flag and the simple part are replaced; the mode stays whatever
// default_working_hours() gives, and the callers rely on that being the simple one. Times and days
// go in unchecked, so a test can pass malformed ones.
WorkingHoursConfig enabled_simple(std::string start, std::string end, std::vector<DayOfWeek> days) {
  WorkingHoursConfig h = default_working_hours();
  h.enabled = true;
  h.simple.time_range = {std::move(start), std::move(end)};
  h.simple.active_days = std::move(days);
  return h;
}

// One row of the rule table: `change` edits a fresh default record, so a row holds only what
// differs from the defaults.
struct RuleCase {
  const char* name;
  std::function<void(AppSettings&)> change;
  std::optional<std::string> message;  // nullopt: accepted
};

// A row that breaks two rules pins their order, because only the first refusal comes back. With
// work minutes and breaks until long both 0, the duration message must win.
TEST(SettingsValidation, RulesAndTheirOrder) {
  // Limits are tested on both sides of the edge. A reset of 5 min is 300 s, so a pause of 300 s is
  // refused and 299 s passes. With both idle values at 4294967295 the reset in seconds must be
  // computed wider than 32 bits: wrapped, it would be 4294967236, less than the pause, and the row
  // would be refused.
  const RuleCase cases[] = {
      {"defaults", [](AppSettings&) {}, std::nullopt},
      {"zero work minutes", [](AppSettings& s) { s.work_duration_minutes = 0; }, "Duration values must be greater than 0"},
      {"zero long break", [](AppSettings& s) { s.long_break_minutes = 0; }, "Duration values must be greater than 0"},
      {"duration before breaks until long",
       [](AppSettings& s) { s.work_duration_minutes = 0; s.breaks_until_long = 0; }, "Duration values must be greater than 0"},
      {"zero breaks until long", [](AppSettings& s) { s.breaks_until_long = 0; }, "Breaks until long break must be greater than 0"},
      {"flash 49 ms", [](AppSettings& s) { s.posture_flash_duration_ms = 49; },
       "Posture flash duration must be between 50 and 10000 milliseconds"},
      {"flash 50 ms", [](AppSettings& s) { s.posture_flash_duration_ms = 50; }, std::nullopt},
      {"flash 10001 ms", [](AppSettings& s) { s.posture_flash_duration_ms = 10001; },
       "Posture flash duration must be between 50 and 10000 milliseconds"},
      {"warning 0 s", [](AppSettings& s) { s.pre_break_warning_seconds = 0; }, "Pre-break warning seconds must be between 1 and 600"},
      {"warning 601 s", [](AppSettings& s) { s.pre_break_warning_seconds = 601; },
       "Pre-break warning seconds must be between 1 and 600"},
      {"warning 600 s", [](AppSettings& s) { s.pre_break_warning_seconds = 600; }, std::nullopt},
      {"idle pause 0", [](AppSettings& s) { s.idle_pause_after_seconds = 0; }, "Idle pause threshold must be greater than 0"},
      {"idle reset 0", [](AppSettings& s) { s.idle_reset_after_minutes = 0; }, "Idle reset threshold must be greater than 0"},
      {"pause 300 s, reset 5 min", [](AppSettings& s) { s.idle_pause_after_seconds = 300; s.idle_reset_after_minutes = 5; },
       "Idle reset threshold must be longer than pause threshold"},
      {"pause 299 s, reset 5 min", [](AppSettings& s) { s.idle_pause_after_seconds = 299; s.idle_reset_after_minutes = 5; },
       std::nullopt},
      {"reset product beyond 32 bits",
       [](AppSettings& s) { s.idle_pause_after_seconds = 4294967295u; s.idle_reset_after_minutes = 4294967295u; }, std::nullopt},
      {"limit 16", [](AppSettings& s) { s.daily_work_limit_hours = 16.0f; }, std::nullopt},
      {"limit 1", [](AppSettings& s) { s.daily_work_limit_hours = 1.0f; }, std::nullopt},
      {"limit 16.5", [](AppSettings& s) { s.daily_work_limit_hours = 16.5f; }, "Daily work limit must be between 1 and 16 hours"},
      {"limit 0.5", [](AppSettings& s) { s.daily_work_limit_hours = 0.5f; }, "Daily work limit must be between 1 and 16 hours"},
      {"limit off, 0.5", [](AppSettings& s) { s.daily_work_limit_enabled = false; s.daily_work_limit_hours = 0.5f; }, std::nullopt},
      {"limit off, 1000", [](AppSettings& s) { s.daily_work_limit_enabled = false; s.daily_work_limit_hours = 1000.0f; }, std::nullopt},
      {"limit on, infinite",
       [](AppSettings& s) { s.daily_work_limit_hours = std::numeric_limits<float>::infinity(); },
       "Daily work limit must be between 1 and 16 hours"},
      {"nudges every 4 min while off", [](AppSettings& s) { s.wellness_nudges_enabled = false; s.wellness_nudge_frequency_minutes = 4; },
       "Wellness nudge frequency must be between 5 and 180 minutes"},
      {"nudges every 181 min", [](AppSettings& s) { s.wellness_nudge_frequency_minutes = 181; },
       "Wellness nudge frequency must be between 5 and 180 minutes"},
      {"nudge dismiss 61 s", [](AppSettings& s) { s.wellness_nudge_auto_dismiss_seconds = 61; },
       "Wellness nudge auto-dismiss must be between 5 and 60 seconds"},
      {"nudge dismiss 4 s", [](AppSettings& s) { s.wellness_nudge_auto_dismiss_seconds = 4; },
       "Wellness nudge auto-dismiss must be between 5 and 60 seconds"},
      {"unchecked settings pass",
       [](AppSettings& s) {
         // None of these fields has a rule in the gate, so even a volume of 1000 or an empty theme
         // is accepted and must be stored exactly as sent.
         s.posture_reminder_minutes = 0; s.snooze_duration_minutes = 0; s.sound_volume = 1000; s.theme = "";
         s.locale = "xx"; s.shortcut_pause_resume = "P"; s.guided_break_categories.clear();
       },
       std::nullopt},
      // Working hours come before every other rule.
      {"simple: times before days",
       [](AppSettings& s) { s.working_hours = enabled_simple("25:00", "18:00", {}); s.work_duration_minutes = 0; },
       "Hours must be 0-23, minutes 0-59"},
      {"simple: no days", [](AppSettings& s) { s.working_hours = enabled_simple("09:00", "18:00", {}); },
       "At least one day must be selected for working hours"},
      {"simple: end checked after start", [](AppSettings& s) { s.working_hours = enabled_simple("9:00", "18:60", {DayOfWeek::Monday}); },
       "Hours must be 0-23, minutes 0-59"},
      {"simple: one-digit times", [](AppSettings& s) { s.working_hours = enabled_simple("9:5", "+18:+00", {DayOfWeek::Monday}); },
       std::nullopt},
      {"advanced: no day, anything else wrong",
       [](AppSettings& s) {
         // Three things are wrong at once: no advanced day, no simple day and zero breaks until
         // long. The advanced message must win, since the mode selects which working hours are
         // checked and those come before the other rules.
         s.working_hours.enabled = true;
         s.working_hours.mode = WorkingHoursMode::Advanced;
         s.working_hours.advanced = {};
         s.working_hours.simple.active_days.clear();
         s.breaks_until_long = 0;
       },
       "At least one day must be configured in advanced mode"},
      {"advanced: Monday first",
       [](AppSettings& s) {
         // Both days are malformed in different ways, so the message tells which was checked
         // first. Monday's "7:x" gives "Invalid minutes", while Tuesday's "12:60" would give the
         // range message.
         s.working_hours.enabled = true;
         s.working_hours.mode = WorkingHoursMode::Advanced;
         s.working_hours.advanced = {};
         // Tuesday is assigned before Monday on purpose: the checking order follows the week, not
         // the order of assignment.
         s.working_hours.advanced.tuesday = TimeRange{"8:00", "12:60"};
         s.working_hours.advanced.monday = TimeRange{"7:00", "7:x"};
       },
       "Invalid minutes"},
      {"advanced: simple part not looked at",
       [](AppSettings& s) {
         // The advanced days keep their defaults, which must hold at least one valid day for this
         // row to pass. The junk times and the empty day list sit in the simple part, which this
         // mode ignores.
         s.working_hours.enabled = true;
         s.working_hours.mode = WorkingHoursMode::Advanced;
         s.working_hours.simple = {{"junk", "junk"}, {}};
       },
       std::nullopt},
      {"disabled hours accept anything",
       [](AppSettings& s) { s.working_hours = enabled_simple("not a time", "", {}); s.working_hours.enabled = false; },
       std::nullopt},
  };
  // Each row gets its own store and its own record, so a change accepted in one row cannot affect
  // the next.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsManager store = memory_store();
    AppSettings before = current_settings(store);
    AppSettings next = default_app_settings();
    c.change(next);
    // A copy taken before the call, needed to show afterwards that validation left the caller's
    // record alone.
    const AppSettings sent = next;
    // refusal() turns a pass into nullopt, so this one comparison covers accepted and refused rows
    // alike.
    EXPECT_EQ(test::refusal(validate_and_store_settings(store, next)), c.message);
    EXPECT_EQ(next, sent) << "the caller's record is not changed";
    // A refusal must leave the store as it was; there is no partial update with the fields that
    // were valid.
    if (c.message) {
      EXPECT_EQ(current_settings(store), before);
    } else {
      // The stored and sent records are compared through their compact JSON text, so they match
      // when they serialise alike.
      EXPECT_EQ(write_settings_compact(current_settings(store)), write_settings_compact(sent));
    }
  }
}

// The rows fall into three stages. Text that does not split into exactly two parts at the colon is
// a format error, a part that is not an unsigned number is an hours or minutes error, and only
// then are the ranges checked.
TEST(SettingsValidation, TimeOfDay) {
  struct Case {
    const char* text;
    std::optional<std::string> message;
  };
  // The two large hours show the stages apart: 4294967295 still fits 32 bits, so it parses and
  // fails the range, while 4294967296 does not fit and counts as invalid hours. One leading plus
  // is accepted; a minus, a blank or a second plus is not.
  const Case cases[] = {
      {"09:05", std::nullopt},
      {"9:5", std::nullopt},
      {"009:05", std::nullopt},
      {"+8:+05", std::nullopt},
      {"0:0", std::nullopt},
      {"23:59", std::nullopt},
      {"12:30:00", "Invalid time format: 12:30:00"},
      {"1230", "Invalid time format: 1230"},
      {"", "Invalid time format: "},
      {":30", "Invalid hours"},
      {"-1:30", "Invalid hours"},
      {" 9:30", "Invalid hours"},
      {"++9:30", "Invalid hours"},
      {"4294967296:00", "Invalid hours"},
      {"12:", "Invalid minutes"},
      {"12:3a", "Invalid minutes"},
      {"24:00", "Hours must be 0-23, minutes 0-59"},
      {"12:60", "Hours must be 0-23, minutes 0-59"},
      {"4294967295:00", "Hours must be 0-23, minutes 0-59"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::refusal(validate_time_of_day(c.text)), c.message) << c.text;
}

TEST(SettingsValidation, TheRequestIsLoggedFirstWithItsFields) {
  // The sink has to exist before the update is sent, otherwise the first event would be missed.
  CaptureSink logs;
  SettingsManager store = memory_store();
  AppSettings next = default_app_settings();
  // The zero forces a refusal, which supplies the second event; the first must appear even though
  // the request is turned down.
  next.work_duration_minutes = 0;
  // With no path set, the custom_background field must read "none" instead of being left out.
  next.custom_background_path.reset();
  ASSERT_FALSE(validate_and_store_settings(store, next));

  const auto events = logs.events_for(kValidationTarget);
  // An assertion that stops the test, because the lines below index the first two events.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].message, "Applying settings update");
  std::vector<std::string> names;
  for (const auto& [name, value] : events[0].fields) names.push_back(name);
  // The names are compared as an ordered list, so adding, dropping or moving a logged field fails
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "work_minutes", "short_break_minutes", "long_break_minutes", "breaks_until_long",
                       "posture_enabled", "posture_minutes", "posture_flash_ms", "pre_break_warning_seconds",
                       "pre_break_notification_enabled", "cursor_badge_enabled", "autostart_enabled",
                       "mini_panel_enabled", "theme", "custom_background", "locale", "idle_pause_after_seconds",
                       "idle_reset_after_minutes", "pause_breaks_on_activity", "idle_detection_enabled",
                       "force_break_on_meeting_end"}));
  // The logged values come from the request, not from the store: the refused 0 is visible.
  EXPECT_EQ(events[0].field("work_minutes"), 0);
  EXPECT_EQ(events[0].field("posture_enabled"), true);
  EXPECT_EQ(events[0].field("custom_background"), "none");

  EXPECT_EQ(events[1].level, Level::Warn);
  EXPECT_EQ(events[1].message, "Duration values must be greater than 0");
  // The warning carries only the three durations that the rule covers, with the untouched short
  // break at its default of 5.
  EXPECT_EQ(events[1].fields.size(), 3u);
  EXPECT_EQ(events[1].field("short_break_minutes"), 5);
}

// Both requests are refused, but only the missing day is logged as a warning. A malformed time is
// reported to the caller alone.
TEST(SettingsValidation, MalformedTimesAreReturnedWithoutAWarning) {
  CaptureSink logs;
  SettingsManager store = memory_store();
  AppSettings next = default_app_settings();
  next.working_hours = enabled_simple("x", "18:00", {DayOfWeek::Monday});
  EXPECT_EQ(test::refusal(validate_and_store_settings(store, next)), "Invalid time format: x");
  for (const auto& e : logs.events_for(kValidationTarget)) EXPECT_NE(e.level, Level::Warn) << e.message;

  // The same sink goes on collecting, so this second request must come after the loop that expects
  // no warnings.
  next.working_hours = enabled_simple("09:00", "18:00", {});
  EXPECT_EQ(test::refusal(validate_and_store_settings(store, next)), "At least one day must be selected for working hours");
  EXPECT_TRUE(logs.contains(Level::Warn, kValidationTarget, "At least one day must be selected for working hours"));
}

TEST(SettingsValidation, AcceptedRecordIsStoredAndSaved) {
  // Held in a variable so that the language variables stay unset until the test ends; the result
  // then does not depend on the machine's language.
  auto env = test::english_system();
  test::TempDir dir;
  CaptureSink logs;
  SettingsManager store = init_settings_manager(dir.path());
  // Starting from the store's own record means that just the two fields below differ from what it
  // already holds.
  AppSettings next = current_settings(store);
  next.custom_background_path = "/home/u/bg.png";
  next.break_discipline = BreakDiscipline::Strict;
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
  EXPECT_EQ(current_settings(store), next);
  // The update must reach the file as well as memory, and the file must match the pretty JSON text
  // byte for byte.
  EXPECT_EQ(test::read_file(dir / "settings.json"), write_settings_pretty(next));
  const auto events = logs.events_for(kValidationTarget);
  // The event is looked up by its message, so other events logged in between do not matter.
  auto done = std::find_if(events.begin(), events.end(),
                           [](const auto& e) { return e.message == "Settings updated and persisted to disk"; });
  ASSERT_NE(done, events.end());
  EXPECT_EQ(done->level, Level::Info);
  EXPECT_EQ(done->field("path"), (dir / "settings.json").string());
  auto applying = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == "Applying settings update"; });
  // With a path set, the field carries the path itself, the counterpart of "none" in the refused
  // request above.
  EXPECT_EQ(applying->field("custom_background"), "/home/u/bg.png");
}

TEST(SettingsValidation, AnInfiniteLimitWhileOffIsStoredAsTheLargestFloat) {
  SettingsManager store = memory_store();
  AppSettings next = default_app_settings();
  // The limit has to be off for infinity to get past the gate; while it is on, the 1 to 16 range
  // refuses it.
  next.daily_work_limit_enabled = false;
  next.daily_work_limit_hours = std::numeric_limits<float>::infinity();
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
  const float stored = current_settings(store).daily_work_limit_hours;
  EXPECT_TRUE(std::isfinite(stored));
  EXPECT_EQ(stored, std::numeric_limits<float>::max());
  // JSON has no notation for infinity, so the replaced value must survive being written and parsed
  // again.
  auto back = parse_settings_text(write_settings_pretty(current_settings(store)));
  ASSERT_TRUE(back.ok()) << back.error().message;
}

}  // namespace
}  // namespace tovrane::settings
