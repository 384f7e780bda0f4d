// Bodies of the read-only settings commands.
#include "runtime/testing_clocks.h"
#include "commands/settings_commands.h"
#include "settings/settings_json.h"
#include "settings/test_support.h"

#include <gtest/gtest.h>

namespace tovrane::settings::commands {
namespace {

// Calls the read-only settings functions directly, without the command table or an application
// around them. Each test fills an `AppSettings`, wraps it in a guarded store through this helper,
// and compares the function's answer. The store gets its record ready-made along with a path under
// a folder that should not exist, so no settings file is needed. Clocks and the calendar are
// passed in, which keeps the working-hours results fixed.
GuardedSettingsStore store_with(AppSettings settings) {
  return GuardedSettingsStore(SettingsManager("/nonexistent/settings.json", std::move(settings), false));
}

TEST(SettingsCommands, GetSettingsAnswersTheStoredRecordInDeclaredOrder) {
  AppSettings s;
  s.theme = "space";
  s.daily_work_limit_hours = 7.5f;
  auto guarded = store_with(s);
  const nlohmann::ordered_json answer = get_settings(guarded);
  EXPECT_EQ(answer.size(), kAppSettingsFieldCount);
  // `ordered_json` keeps keys in the order they were inserted, so the first key shows that the
  // declared order is followed and not an alphabetical one.
  EXPECT_EQ(answer.begin().key(), "workDurationMinutes");
  EXPECT_EQ(answer["theme"], "space");
  EXPECT_EQ(answer.dump(), write_settings_compact(s));
}

TEST(SettingsCommands, GetLocaleAnswersTheTextAsStored) {
  AppSettings s;
  s.locale = " xx_YY ";
  auto guarded = store_with(s);
  EXPECT_EQ(get_locale(guarded), " xx_YY ");
}

TEST(SettingsCommands, IsWithinWorkingHours) {
  AppSettings s;
  s.working_hours.enabled = false;
  auto off = store_with(s);
  runtime::FixedOffsetCalendar utc;
  // Saturday 2025-01-11 03:00 UTC.
  runtime::testing::FakeWallClock saturday_night(runtime::from_unix_seconds(1736564400));
  // With working hours switched off every moment counts as inside, even this Saturday night.
  EXPECT_EQ(is_within_working_hours(off, saturday_night, utc), true);

  s.working_hours.enabled = true;
  // The helper takes the settings by value, so this is a second store and `off` keeps its earlier
  // record.
  auto on = store_with(s);
  EXPECT_EQ(is_within_working_hours(on, saturday_night, utc), false);
  runtime::testing::FakeWallClock monday_morning;  // Monday 2025-01-06 09:00 UTC
  EXPECT_EQ(is_within_working_hours(on, monday_morning, utc), true);
}

TEST(SettingsCommands, ReminderCopyOverridesUnderPageKeys) {
  advanced_customization::AdvancedCustomizationResult customization;
  customization.copy.default_texts = {{"action.skip", "Skip it"}, {"posture.label", "Sit up"},
                                      {"prebreak.short.message", "Break in {mmss}"}};
  customization.copy.locales["es-ES"] = {{"action.skip", "Saltar"}};

  // The locale is trimmed before the lookup. The Spanish text wins for `action.skip`, and the
  // label missing there falls back to the default. One source key fills two page keys, and the
  // pre-break message is not passed on.
  EXPECT_EQ(get_reminder_copy_overrides(customization, "  es-ES ").dump(),
            R"({"posture.flash":"Sit up","prebreak.skip":"Saltar","overlay.skipBreak":"Saltar"})");
  EXPECT_EQ(get_reminder_copy_overrides(customization, "en-US").dump(),
            R"({"posture.flash":"Sit up","prebreak.skip":"Skip it","overlay.skipBreak":"Skip it"})");
  // Locale names are matched with their letter case, so `es-es` misses the `es-ES` table and gets
  // the default text.
  EXPECT_EQ(get_reminder_copy_overrides(customization, "es-es")["prebreak.skip"], "Skip it");
  EXPECT_EQ(get_reminder_copy_overrides(advanced_customization::AdvancedCustomizationResult{}, "en-US"),
            nlohmann::ordered_json::object());
}

}  // namespace
}  // namespace tovrane::settings::commands
