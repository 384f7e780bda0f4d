// What each tray menu item does: the log line and analytics of every click, the action, the
// refresh that follows it (none after "quit").
#include "tray_support.h"
#include "updates/update_tray_item.h"

#include "logging/logging_testing.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

using log::Level;
using nlohmann::json;
using testing::TrayWorld;

constexpr std::int64_t kMonday = 1736121600;  // 2025-01-06T00:00:00Z, a Monday; the calendar is UTC

// Ids must match exactly: a capital letter, a trailing space, the submenu's own id, the resume id
// and the empty string give no duration. The timed ids carry plain seconds, so 30 minutes is 30 *
// 60 = 1800; the two open kinds carry 0.
TEST(TrayPauseDurations, MenuIdsToDurations) {
  using K = TrayPauseDuration::Kind;
  EXPECT_EQ(pause_duration_for_menu_id("pause-indefinitely"), (TrayPauseDuration{K::Indefinitely, 0}));
  EXPECT_EQ(pause_duration_for_menu_id("pause-30min"), (TrayPauseDuration{K::Seconds, 1800}));
  EXPECT_EQ(pause_duration_for_menu_id("pause-1h"), (TrayPauseDuration{K::Seconds, 3600}));
  EXPECT_EQ(pause_duration_for_menu_id("pause-2h"), (TrayPauseDuration{K::Seconds, 7200}));
  EXPECT_EQ(pause_duration_for_menu_id("pause-4h"), (TrayPauseDuration{K::Seconds, 14400}));
  EXPECT_EQ(pause_duration_for_menu_id("pause-rest-of-day"), (TrayPauseDuration{K::RestOfDay, 0}));
  for (const char* other : {"Pause-30min", "pause-30min ", "pause-submenu", "resume", ""}) {
    EXPECT_FALSE(pause_duration_for_menu_id(other)) << other;
  }
}

// Starts each test with a working timer and a menu already refreshed. The recorded tray calls are
// cleared last, so whatever a test finds in them comes from its own clicks. That is what lets the
// quit test read an empty list as "no refresh".
class TrayActions : public ::testing::Test {
 protected:
  TrayActions() {
    EXPECT_TRUE(w.create());
    w.life.state->scheduler->start_working(true);
    EXPECT_TRUE(update_tray_status(w.app));
    w.tray->clear_calls();
  }
  std::optional<runtime::UnixNanos> deadline() const { return w.life.state->scheduler->pause_deadline(); }
  // Counts from the test clock at the moment of the call. The exact comparisons with deadline()
  // hold because the clock stands still between the click and the check.
  runtime::UnixNanos in(std::chrono::seconds s) const { return w.life.clock->now() + runtime::from_unix_seconds(s.count()); }

  // Declared before the world, so it is built first and destroyed last and captures what the world
  // logs while it lives.
  log::testing::CaptureSink logs;
  TrayWorld w;
};

TEST_F(TrayActions, QuitAsksForTheOrderedShutdownAndDoesNotRefresh) {
  w.click("quit");
  // The order matters here: the click is recorded before the event that its action produces.
  EXPECT_EQ(w.analytics.names(), (std::vector<std::string>{"tray_action_clicked", "app_session_ended"}));
  EXPECT_EQ(w.analytics.events()[0].properties, (json{{"action", "quit"}}));
  EXPECT_EQ(w.analytics.events()[1].properties, (json{{"exit_source", "tray_quit"}}));
  EXPECT_EQ(w.shutdowns, (std::vector<std::string>{"tray_quit"}));
  EXPECT_TRUE(w.tray->calls().empty());
  EXPECT_TRUE(logs.contains(Level::Debug, "tovrane_lib::tray", "Tray menu action invoked"));
}

TEST_F(TrayActions, PausesForTheirDurationsAndTheMenuOffersResume) {
  w.click("pause-30min");
  auto s = w.life.state->scheduler->get_state();
  EXPECT_TRUE(s.is_paused);
  EXPECT_EQ(s.pause_reason, PauseReason::Manual);
  EXPECT_EQ(deadline(), in(std::chrono::seconds(1800)));
  // Slot 6 follows four timer lines, the summary and a separator. With neither a meeting line nor
  // a clock-out line showing, it is where the pause entry sits.
  EXPECT_EQ(w.root()[6], "resume");

  w.click("pause-indefinitely");
  EXPECT_TRUE(w.life.state->scheduler->get_state().is_paused);
  EXPECT_FALSE(deadline()) << "an indefinite pause removes the timed one's deadline";
  w.click("pause-1h");
  EXPECT_EQ(deadline(), in(std::chrono::seconds(3600)));
  w.click("pause-4h");
  // A new timed pause replaces the running one and does not add to it: the deadline is 14400 s
  // from now, not 3600 + 14400.
  EXPECT_EQ(deadline(), in(std::chrono::seconds(14400)));

  w.click("resume");
  EXPECT_FALSE(w.life.state->scheduler->get_state().is_paused);
  EXPECT_FALSE(deadline());
  EXPECT_EQ(w.root(), testing::kFirstMenu);
  // Five clicks: 30 minutes, indefinitely, one hour, four hours and resume.
  EXPECT_EQ(w.analytics.named("tray_action_clicked").size(), 5u);
}

struct RestOfDayCase {
  std::string name;
  std::int64_t at_seconds;  // since Monday 00:00 local
  bool working_hours;
  // Counted from the click, not from midnight as at_seconds is.
  std::optional<std::int64_t> expected_seconds;  // none: no pause
};

TEST_F(TrayActions, RestOfDayPausesUntilTheEndOfWorkOrMidnight) {
  // At 17:30 without working hours, midnight is 24:00 - 17:30 = 6 h 30 min away. At 14:00 inside
  // 09:00-17:00, the end of work is 3 h away. At 18:00 that end has passed, so midnight counts
  // again, 6 h away.
  const std::vector<RestOfDayCase> cases = {
      {"no working hours, 17:30", 17 * 3600 + 1800, false, 6 * 3600 + 1800},
      {"inside 09:00-17:00 at 14:00", 14 * 3600, true, 3 * 3600},
      {"after work at 18:00", 18 * 3600, true, 6 * 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the previous case's pause, so its deadline cannot pass for this one's.
    w.life.state->scheduler->resume_from_pause();
    w.life.change_settings([&](settings::AppSettings& s) {
      s.working_hours.enabled = c.working_hours;
      s.working_hours.mode = settings::WorkingHoursMode::Simple;
      s.working_hours.simple.time_range = {"09:00", "17:00"};
      // kMonday is a Monday, so the working hours apply on the day being tested.
      s.working_hours.simple.active_days = {settings::DayOfWeek::Monday};
    });
    w.life.clock->set_seconds(kMonday + c.at_seconds);
    w.click("pause-rest-of-day");
    ASSERT_TRUE(c.expected_seconds);
    EXPECT_EQ(deadline(), in(std::chrono::seconds(*c.expected_seconds)));
  }
}

TEST_F(TrayActions, RestOfDayLessThanASecondBeforeMidnightDoesNotPause) {
  // The clock counts nanoseconds, so this is half a second before Tuesday. The click is still
  // recorded, but no pause starts.
  w.life.clock->set(runtime::from_unix_seconds(kMonday + 86400) - 500'000'000);
  w.click("pause-rest-of-day");
  EXPECT_FALSE(w.life.state->scheduler->get_state().is_paused);
  EXPECT_EQ(w.analytics.names(), (std::vector<std::string>{"tray_action_clicked"}));
}

TEST_F(TrayActions, NoInterruptionsTogglesWithItsEventLabelAndDuration) {
  w.click("no-interruptions");
  EXPECT_TRUE(w.life.state->no_interruptions->load());
  EXPECT_EQ(w.life.emitted("no-interruptions-changed"), (std::vector<json>{true}));
  // The label names what the next click will do, so it reads "Disable" while the mode is on.
  EXPECT_EQ(w.text("no-interruptions"), "Disable No Interruptions");
  EXPECT_TRUE(logs.contains(Level::Info, "tovrane_lib::tray", "No Interruptions Mode toggled from tray"));

  // 90.7 s pass on the monotonic clock and the event reports 90: the fraction is dropped, not
  // rounded up to 91.
  w.life.mono->advance(std::chrono::milliseconds(90'700));
  w.click("no-interruptions");
  EXPECT_FALSE(w.life.state->no_interruptions->load());
  EXPECT_EQ(w.text("no-interruptions"), "Enable No Interruptions");
  const auto toggled = w.analytics.named("no_interruptions_mode_toggled");
  ASSERT_EQ(toggled.size(), 2u);
  // The whole object is compared, so this also proves that switching the mode on sends no
  // duration_seconds.
  EXPECT_EQ(toggled[0].properties, (json{{"enabled", true}, {"source", "tray"}}));
  EXPECT_EQ(toggled[1].properties, (json{{"enabled", false}, {"source", "tray"}, {"duration_seconds", 90}}));
}

TEST_F(TrayActions, SettingsAndTheSummaryOpenTheSettingsWindow) {
  w.click("settings");
  w.click("gamification-summary");
  EXPECT_EQ(w.opened, (std::vector<std::string>{"/settings tray", "/settings?section=statistics tray"}));
  // The section request follows the window's showing.
  std::vector<std::string> order;
  // rfind with position 0 is a prefix test. The "?section" in the first prefix leaves out the
  // window shown for the plain "settings" click.
  for (const auto& c : w.life.host->calls()) {
    if (c.rfind("emit test-settings-window-shown \"/settings?section", 0) == 0 ||
        c.rfind("emit settings-section-requested", 0) == 0) {
      order.push_back(c);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"emit test-settings-window-shown \"/settings?section=statistics\"",
                                             "emit settings-section-requested \"statistics\""}));
}

TEST_F(TrayActions, TheUpdateEntryReportsTheStoredVersionOrNull) {
  w.click("update-available");
  const auto item = w.app.services().update_tray_item->get();
  ASSERT_TRUE(item);
  ASSERT_TRUE(item->report(true, std::string("1.14.0"), "en-US", {}));
  w.click("update-available");
  const auto clicked = w.analytics.named("update_clicked");
  ASSERT_EQ(clicked.size(), 2u);
  // The version key is present with a JSON null before a version is reported, rather than being
  // left out.
  EXPECT_EQ(clicked[0].properties, (json{{"source", "tray"}, {"version", nullptr}}));
  EXPECT_EQ(clicked[1].properties, (json{{"source", "tray"}, {"version", "1.14.0"}}));
  EXPECT_EQ(w.opened, (std::vector<std::string>{"/settings?section=about tray", "/settings?section=about tray"}));
}

TEST_F(TrayActions, AnUnknownIdIsLoggedRecordedAndRefreshedOnly) {
  // This id belongs to a real menu line, but one without an action of its own.
  w.click("timer-short");
  EXPECT_EQ(w.analytics.names(), (std::vector<std::string>{"tray_action_clicked"}));
  EXPECT_TRUE(w.opened.empty());
  EXPECT_FALSE(w.tray->calls().empty()) << "the refresh ran";
}

TEST_F(TrayActions, AFailedRefreshIsAWarning) {
  // The click hands no status back to the test, so the warning in the log is what shows the
  // failure.
  w.tray->fail_next("set_text", "timer-short", "text refused");
  w.click("settings");
  EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::tray", "Failed to update tray status after menu action"));
}

TEST(TrayActionsWithoutState, PausesResumeAndNoInterruptionsDoNothing) {
  // The handle gets no application state, but w.life still owns one. The checks below read it to
  // show that the clicks left it untouched.
  TrayWorld w({}, /*with_state=*/false);
  ASSERT_TRUE(w.create());
  for (const char* id : {"pause-30min", "resume", "no-interruptions"}) w.click(id);
  EXPECT_EQ(w.analytics.names(),
            (std::vector<std::string>{"tray_action_clicked", "tray_action_clicked", "tray_action_clicked"}));
  EXPECT_FALSE(w.life.state->scheduler->get_state().is_paused);
  EXPECT_FALSE(w.life.state->no_interruptions->load());
  EXPECT_TRUE(w.life.emitted("no-interruptions-changed").empty());
}

}  // namespace
}  // namespace tovrane
