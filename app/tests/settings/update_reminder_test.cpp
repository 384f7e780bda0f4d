// Update-reminder bookkeeping: pending periods, the seven-day wait, once per local day, and
// that every operation saves the settings file.
#include "logging/logging_testing.h"
#include "runtime/testing_clocks.h"
#include "settings/settings_json.h"
#include "settings/settings_update_reminder.h"
#include "test_support.h"
#include "named_zone_calendar.h"

#include <gtest/gtest.h>

namespace tovrane::settings {
namespace {

using runtime::LocalDate;
using runtime::UnixNanos;
using runtime::testing::FakeWallClock;
using Kind = UpdateReminderTransition::Kind;

// Seconds, not nanoseconds: the tests pass multiples of it through from_unix_seconds before adding
// them to a clock reading. No clock change falls in the January days used here, so adding whole
// days keeps the local time of day.
constexpr std::int64_t kDay = 86'400;

// Gives each test its own temporary folder, captured log, settable clock and settings manager, so
// no settings or log counts carry over from one test to the next. Local times are Madrid times,
// one hour ahead of UTC in January, which is why expected texts differ by an hour from the times
// set.
class UpdateReminderTest : public ::testing::Test {
 protected:
  // Without persistence no settings file would be written, and the checks on the saved file and on
  // failed saves would mean nothing, so the test stops here if it is off.
  void SetUp() override {
    store_ = std::make_unique<SettingsManager>(init_settings_manager(dir_.path()));
    ASSERT_TRUE(store_->persistence_enabled());
  }
  // The resolved time is dereferenced without a check, so pass only local times that exist. A time
  // skipped by a clock change has no value to dereference.
  UnixNanos local(int y, int mo, int d, int h, int mi) {
    return *calendar_.resolve(LocalDate{y, mo, d}, h, mi);
  }
  // Reads the file itself rather than the manager's copy, to show that an operation reached the
  // disk. A file that does not parse is recorded as a failure and default settings are returned,
  // so the caller can go on without touching an empty result.
  AppSettings on_disk() {
    auto r = parse_settings_text(test::read_file(dir_ / "settings.json"));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : AppSettings{};
  }
  // Counts saves by their log message, so it depends on the exact wording and on the log target.
  // Tests compare two counts instead of expecting a total, because earlier steps may have added
  // messages of their own.
  int saves() {
    int n = 0;
    for (const auto& e : logs_.events_for("tovrane_lib::settings")) n += e.message == "Persisting settings to disk";
    return n;
  }
  // Plants the three stored texts as they are, with no check of their form, which lets a test
  // store times that do not parse. An absent value clears that field.
  void set_fields(std::optional<std::string> pending, std::optional<std::string> prompted,
                  std::optional<std::string> version) {
    store_->with_lock([&](AppSettings& s) {
      s.update_reminder_pending_since = std::move(pending);
      s.update_reminder_last_prompted_at = std::move(prompted);
      s.update_reminder_latest_seen_version = std::move(version);
    });
  }

  // Members are built from top to bottom and destroyed in reverse. The manager comes last so that
  // it goes away first, while its folder and the log capture still exist.
  test::ScopedEnv env_ = test::english_system();
  test::TempDir dir_;
  log::testing::CaptureSink logs_;
  test_support::NamedZoneCalendar calendar_{"Europe/Madrid"};
  FakeWallClock clock_;
  std::unique_ptr<SettingsManager> store_;
};

// 10:00 in Madrid is 09:00 UTC in January, hence the stored text. The period has only just begun,
// so zero days have passed and no prompt is due.
TEST_F(UpdateReminderTest, FirstReportStartsAPendingPeriod) {
  clock_.set(local(2025, 1, 15, 10, 0));
  auto r = record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& [state, transition] = *r;
  EXPECT_EQ(transition.kind, Kind::Started);
  EXPECT_EQ(state.pending_since, "2025-01-15T09:00:00+00:00");
  EXPECT_FALSE(state.last_prompted_at.has_value());
  EXPECT_EQ(state.latest_seen_version, "1.2.0");
  EXPECT_EQ(state.days_since_first_detection, 0u);
  EXPECT_FALSE(state.should_prompt_today);

  const AppSettings saved = on_disk();
  EXPECT_EQ(saved.update_reminder_pending_since, "2025-01-15T09:00:00+00:00");
  EXPECT_EQ(saved.update_reminder_latest_seen_version, "1.2.0");
}

// Half a second gives three digits, .500, while 1,500 nanoseconds need all nine, .000001500. A
// whole second has no fraction at all.
TEST_F(UpdateReminderTest, TimestampsAreUtcWithAFractionOnlyWhenNeeded) {
  EXPECT_EQ(format_rfc3339_utc(runtime::from_unix_seconds(1736154000)), "2025-01-06T09:00:00+00:00");
  EXPECT_EQ(format_rfc3339_utc(runtime::from_unix_seconds(1736154000) + 500'000'000), "2025-01-06T09:00:00.500+00:00");
  EXPECT_EQ(format_rfc3339_utc(runtime::from_unix_seconds(1736154000) + 1'500), "2025-01-06T09:00:00.000001500+00:00");
}

// Days are counted as full 24-hour spans since the first report and rounded down, and the seventh
// day is reached at the very second it completes.
TEST_F(UpdateReminderTest, DueAfterExactlySevenDays) {
  const UnixNanos start = local(2025, 1, 1, 12, 0);
  clock_.set(start);
  ASSERT_TRUE(record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_).ok());

  // 604,799 seconds after the start: one short of seven days, so the count is still 6.
  clock_.set(start + runtime::from_unix_seconds(7 * kDay - 1));
  auto before = update_reminder_state(*store_, clock_, calendar_);
  EXPECT_EQ(before.days_since_first_detection, 6u);
  EXPECT_FALSE(before.should_prompt_today);

  clock_.set(start + runtime::from_unix_seconds(7 * kDay));
  auto due = update_reminder_state(*store_, clock_, calendar_);
  EXPECT_EQ(due.days_since_first_detection, 7u);
  EXPECT_TRUE(due.should_prompt_today);
}

// The wait is long over here, so only the last prompt decides. Twenty minutes after the stamp it
// is still 15 January and nothing is due; twenty minutes later the local date has changed and a
// prompt is due again, although far less than 24 hours have passed.
TEST_F(UpdateReminderTest, AtMostOncePerLocalCalendarDay) {
  // From 7 January 12:00 to 16 January 00:10 is eight days and a little over twelve hours, so the
  // later count is 8.
  set_fields(format_rfc3339_utc(local(2025, 1, 7, 12, 0)), std::nullopt, "1.2.0");
  clock_.set(local(2025, 1, 15, 23, 30));
  // The returned state already includes the new stamp, which is why it says that no further prompt
  // is due today.
  auto stamped = stamp_update_reminder_prompted(*store_, clock_, calendar_);
  ASSERT_TRUE(stamped.ok());
  EXPECT_FALSE(stamped->should_prompt_today);
  EXPECT_EQ(stamped->last_prompted_at, "2025-01-15T22:30:00+00:00");
  EXPECT_EQ(on_disk().update_reminder_last_prompted_at, "2025-01-15T22:30:00+00:00");

  clock_.set(local(2025, 1, 15, 23, 50));
  EXPECT_FALSE(update_reminder_state(*store_, clock_, calendar_).should_prompt_today);
  clock_.set(local(2025, 1, 16, 0, 10));
  auto next_day = update_reminder_state(*store_, clock_, calendar_);
  EXPECT_EQ(next_day.days_since_first_detection, 8u);
  EXPECT_TRUE(next_day.should_prompt_today);
}

// From 5 January 12:00 UTC to 15 January 23:10 UTC is ten full days under either calendar. The
// date comparison differs: in Madrid the stamp lies on the 15th and now on the 16th, while in UTC
// both lie on the 15th. The stored "Z" ending is read just like "+00:00".
TEST_F(UpdateReminderTest, DayCountIgnoresTheZoneButTodayFollowsIt) {
  // Stamped at 23:30 in Madrid (22:30 UTC); asked at 00:10 Madrid time (23:10 UTC).
  set_fields("2025-01-05T12:00:00+00:00", "2025-01-15T22:30:00Z", "1.2.0");
  clock_.set(local(2025, 1, 16, 0, 10));
  runtime::FixedOffsetCalendar utc(0);
  auto madrid = update_reminder_state(*store_, clock_, calendar_);
  // This calendar has a fixed offset of zero, so its local dates are the UTC dates.
  auto london = update_reminder_state(*store_, clock_, utc);
  EXPECT_EQ(madrid.days_since_first_detection, london.days_since_first_detection);
  EXPECT_TRUE(madrid.should_prompt_today);
  EXPECT_FALSE(london.should_prompt_today);
}

// A newer version must not restart the wait, or frequent releases could put the prompt off again
// and again. The start and the last prompt both stay, and only the version changes.
TEST_F(UpdateReminderTest, NewerVersionKeepsThePeriod) {
  const UnixNanos start = local(2025, 1, 1, 12, 0);
  clock_.set(start);
  ASSERT_TRUE(record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_).ok());
  clock_.set(start + runtime::from_unix_seconds(8 * kDay));
  ASSERT_TRUE(stamp_update_reminder_prompted(*store_, clock_, calendar_).ok());
  // Kept for comparison, since the next report must leave this stamp alone.
  const auto prompted = store_->copy().update_reminder_last_prompted_at;

  clock_.set(start + runtime::from_unix_seconds(10 * kDay));
  auto r = record_update_availability(*store_, std::string("1.3.0"), clock_, calendar_);
  ASSERT_TRUE(r.ok());
  // The transition carries the version that was replaced, not the new one; the new one is in the
  // state.
  EXPECT_EQ(r->second, (UpdateReminderTransition{Kind::VersionAdvanced, std::string("1.2.0")}));
  // Ten days from the first report on day 0, not two from the prompt on day 8.
  EXPECT_EQ(r->first.days_since_first_detection, 10u);
  EXPECT_EQ(r->first.last_prompted_at, prompted);
  EXPECT_EQ(r->first.latest_seen_version, "1.3.0");
}

// A report that changes nothing still writes the file exactly once, so the number of saves does
// not tell whether something changed; the transition kind does.
TEST_F(UpdateReminderTest, SameVersionAndNoVersionWhileIdleAreUnchangedButStillSaved) {
  clock_.set(local(2025, 1, 1, 12, 0));
  ASSERT_TRUE(record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_).ok());
  int before = saves();
  auto same = record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->second.kind, Kind::Unchanged);
  EXPECT_EQ(saves(), before + 1);

  // Clears the pending update directly, so that the report of no version below finds nothing to
  // clear. The count is taken again afterwards to leave this step out of the comparison.
  set_fields(std::nullopt, std::nullopt, std::nullopt);
  before = saves();
  auto idle = record_update_availability(*store_, std::nullopt, clock_, calendar_);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle->second.kind, Kind::Unchanged);
  EXPECT_EQ(saves(), before + 1);
}

// Clearing removes the stamp and the version along with the start time. If the old start survived,
// the same version reported again would be due at once, nine days in.
TEST_F(UpdateReminderTest, NoVersionClearsAPendingUpdateAndTheNextReportStartsAfresh) {
  const UnixNanos start = local(2025, 1, 1, 12, 0);
  clock_.set(start);
  ASSERT_TRUE(record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_).ok());
  ASSERT_TRUE(stamp_update_reminder_prompted(*store_, clock_, calendar_).ok());

  clock_.set(start + runtime::from_unix_seconds(9 * kDay));
  auto cleared = record_update_availability(*store_, std::nullopt, clock_, calendar_);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->second.kind, Kind::Cleared);
  // Compares the whole state with a default one, so a field left over from the cleared period
  // would show up here.
  EXPECT_EQ(cleared->first, UpdateReminderState{});
  const AppSettings saved = on_disk();
  EXPECT_FALSE(saved.update_reminder_pending_since || saved.update_reminder_last_prompted_at ||
               saved.update_reminder_latest_seen_version);

  auto again = record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->second.kind, Kind::Started);
  // The clock has not moved since the clearing, so the new period begins at day 9 and not at the
  // original start.
  EXPECT_EQ(again->first.pending_since, format_rfc3339_utc(clock_.now()));
}

// Only an absent version means that there is no update. An empty text is present, so it starts a
// period like any other version.
TEST_F(UpdateReminderTest, EmptyVersionCountsAsAVersion) {
  auto r = record_update_availability(*store_, std::string(""), clock_, calendar_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->second.kind, Kind::Started);
  EXPECT_EQ(r->first.latest_seen_version, "");
}

// The stored times are texts that a user can edit, so each odd form has to give a usable state
// instead of an error.
TEST_F(UpdateReminderTest, StoredTextsThatDoNotParse) {
  clock_.set(local(2025, 1, 20, 12, 0));
  // A pending time in the future: nothing is due yet.
  set_fields("2025-02-01T00:00:00+01:00", std::nullopt, "1.2.0");
  auto future = update_reminder_state(*store_, clock_, calendar_);
  // The start is twelve days ahead; the count stops at zero instead of going negative.
  EXPECT_EQ(future.days_since_first_detection, 0u);
  EXPECT_FALSE(future.should_prompt_today);

  // A hand-edited time that does not parse is reported as it is and never prompts...
  set_fields("last tuesday", std::nullopt, "1.2.0");
  auto junk = update_reminder_state(*store_, clock_, calendar_);
  EXPECT_EQ(junk.pending_since, "last tuesday");
  EXPECT_EQ(junk.days_since_first_detection, 0u);
  EXPECT_FALSE(junk.should_prompt_today);
  // ...a version report keeps it, and only a report of no version removes it.
  auto kept = record_update_availability(*store_, std::string("1.4.0"), clock_, calendar_);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->first.pending_since, "last tuesday");
  EXPECT_EQ(kept->second.kind, Kind::VersionAdvanced);
  // Clearing depends on a stored value being there, not on whether it can be read as a time.
  auto removed = record_update_availability(*store_, std::nullopt, clock_, calendar_);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->second.kind, Kind::Cleared);

  // An unreadable "last prompted" time counts as not prompted today; any offset is accepted.
  set_fields("2025-01-01T10:00:00-05:00", "yesterday-ish", "1.2.0");
  // 10:00 at -05:00 is 15:00 UTC, so by 20 January 11:00 UTC more than 18 days have passed and the
  // wait is over. The unreadable stamp does not hold the prompt back.
  EXPECT_TRUE(update_reminder_state(*store_, clock_, calendar_).should_prompt_today);
}

// Removing the folder after the manager was set up makes the save fail. The settings in memory
// must then stay as they were, or the running program would believe in a period that is gone after
// a restart.
TEST_F(UpdateReminderTest, FailedSaveChangesNothing) {
  std::filesystem::remove_all(dir_.path());
  auto r = record_update_availability(*store_, std::string("1.2.0"), clock_, calendar_);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(store_->copy().update_reminder_latest_seen_version, std::nullopt);
  EXPECT_EQ(store_->copy().update_reminder_pending_since, std::nullopt);
  // Stamping follows the same rule: a prompt that could not be saved is not remembered in memory
  // either.
  auto s = stamp_update_reminder_prompted(*store_, clock_, calendar_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(store_->copy().update_reminder_last_prompted_at, std::nullopt);
}

// Compared as text, so the order of the keys counts as well as the values. An absent time is
// written as null and its key stays.
TEST(UpdateReminderJson, PagesRecordInOrder) {
  // Filled by position: pending start, last prompt, latest version, days, and whether to prompt
  // today.
  UpdateReminderState s{"2025-01-01T00:00:00+00:00", std::nullopt, "1.2.0", 3, false};
  EXPECT_EQ(update_reminder_state_json(s, true).dump(),
            R"({"enabled":true,"pendingSince":"2025-01-01T00:00:00+00:00","lastPromptedAt":null,"latestSeenVersion":"1.2.0","daysSinceFirstDetection":3,"shouldPromptToday":false})");
  // The switched-off record has the same six keys, so the pages can read either record in the same
  // way.
  EXPECT_EQ(disabled_update_reminder_state_json().dump(),
            R"({"enabled":false,"pendingSince":null,"lastPromptedAt":null,"latestSeenVersion":null,"daysSinceFirstDetection":0,"shouldPromptToday":false})");
}

}  // namespace
}  // namespace tovrane::settings
