// The onboarding window's session (opening, readiness, the load watchdog, the close rules) and
// the onboarding commands, from a first start on a fresh data directory to a running timer.
#include "commands/command_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovrane::commands {
namespace {

using nlohmann::json;

class OnboardingTest : public testing::CommandFixture {
 protected:
  // Makes the fake window show `route` as the real shell would report it.
  void window_shows(const std::string& route) {
    // The fixture hands out a const window, hence the cast. The pointer is not checked, so the
    // window must already exist. The full address replaces the bare route that the fake keeps
    // after a navigation, so the session code has to compare the route inside it.
    const_cast<shell::FakeShellHost::FakeWindow*>(host_->window("onboarding"))->url = "tovrane://app" + route;
  }
  shell::WindowEvent close_request() {
    shell::WindowEvent e{shell::WindowEvent::Kind::CloseRequested};
    // The handler answers by changing the event it is given, so the event is returned for the test
    // to read close_prevented.
    onboarding_->handle_window_event(app_, "onboarding", e);
    return e;
  }
  // The watchdog and the shutdown request finish on their own time, so tests poll for them: 200
  // tries 10 ms apart, about 2 s, and then one last check. A passing condition returns at once.
  bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }
  bool was_recorded(const std::string& entry) {
    // Kept in one local so that both iterators belong to the same vector.
    const auto r = recorded();
    return std::find(r.begin(), r.end(), entry) != r.end();
  }
  // A complete and valid request with all seventeen fields. Tests that need a bad one change a
  // copy, so each refusal has a single cause.
  static json choices() {
    return {{"workDurationMinutes", 50},
            {"shortBreakMinutes", 10},
            {"longBreakMinutes", 30},
            {"breaksUntilLong", 3},
            {"breakDiscipline", "balanced"},
            {"postureReminderEnabled", false},
            {"soundEnabled", false},
            {"workingHours",
             {{"enabled", true},
              {"mode", "simple"},
              {"simple", {{"timeRange", {{"start", "08:00"}, {"end", "16:00"}}}, {"activeDays", {"monday", "friday"}}}},
              {"advanced",
               {{"monday", nullptr}, {"tuesday", nullptr}, {"wednesday", nullptr}, {"thursday", nullptr},
                {"friday", nullptr}, {"saturday", nullptr}, {"sunday", nullptr}}}}},
            {"locale", "es-ES"},
            {"breakMode", "light"},
            {"lightBreakPosition", "top-right"},
            {"guidedBreaksEnabled", false},
            {"meetingDetectionEnabled", true},
            {"dailyWorkLimitEnabled", true},
            {"dailyWorkLimitHours", 6.5},
            {"miniPanelEnabled", true},
            {"wellnessNudgesEnabled", true}};
  }
};

// Slashes before the question mark and anything after "#" are ignored, but the query must match as
// text. An extra "x=1" fails, and so do the same two parameters in the other order.
TEST(OnboardingRoutes, AReportMatchesTheRouteOfItsSourceOnly) {
  struct Case {
    OnboardingSource source;
    std::string reported;
    bool matches;
  };
  const std::vector<Case> cases = {
      {OnboardingSource::FirstRun, "/onboarding?source=first_run", true},
      {OnboardingSource::FirstRun, "/onboarding/?source=first_run", true},
      {OnboardingSource::FirstRun, "/onboarding//?source=first_run", true},
      {OnboardingSource::FirstRun, "/onboarding?source=first_run#step-2", true},
      {OnboardingSource::FirstRun, "/onboarding?source=first_run&x=1", false},
      {OnboardingSource::FirstRun, "/onboarding", false},
      {OnboardingSource::FirstRun, "/onboarding?", false},
      {OnboardingSource::FirstRun, "/onboarding?source=settings_repeat&repeat=1", false},
      {OnboardingSource::SettingsRepeat, "/onboarding?source=settings_repeat&repeat=1", true},
      {OnboardingSource::SettingsRepeat, "/onboarding?repeat=1&source=settings_repeat", false},
  };
  for (const Case& c : cases) EXPECT_EQ(onboarding_route_matches(c.source, c.reported), c.matches) << c.reported;
}

// The program's options carry the shutdown start-up gives them.
TEST(OnboardingOptions, TheProgramsOptionsShutDownThroughTheShutdownTheyWereGiven) {
  std::vector<std::string> requests;
  const OnboardingWindow::Options program = program_onboarding_options(
      [&requests](const AppHandle&, std::string_view reason) { requests.emplace_back(reason); });
  // Null handles are enough because the callback uses only the reason. The check is that the given
  // callback is called with that reason unchanged.
  program.request_shutdown(AppHandle(nullptr, nullptr, nullptr), "onboarding_closed_without_frontend");
  EXPECT_EQ(requests, (std::vector<std::string>{"onboarding_closed_without_frontend"}));
}

// The window is created at the plain route and then navigated to the one that carries the source.
// That leaves two page loads that may report readiness, and only the second counts. It is shown
// after the navigation, so a failed one never puts it on screen.
TEST_F(OnboardingTest, AFirstRunOpensTheWizardAndWaitsForItsPage) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"create onboarding /onboarding",
                                                      "navigate onboarding /onboarding?source=first_run",
                                                      "show onboarding", "set_focus onboarding"}));
  const auto* w = host_->window("onboarding");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->config.title, "Welcome to Tovrane");
  EXPECT_EQ(w->config.size, (shell::LogicalSize{800, 680}));
  const OnboardingWindow::Session s = onboarding_->session();
  // The generation starts at 0 and each new session adds one, so 0 means that no session has
  // begun.
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(s.expected_source, OnboardingSource::FirstRun);
  EXPECT_FALSE(s.ready);
  // The watchdog starts separately from open, so its sleep has to be waited for. The 15000 ms
  // match the 15 seconds in its later report.
  EXPECT_TRUE(eventually([&] { return was_recorded("watchdog sleeps 15000"); }));

  // A page left from the first load at "/onboarding" is not the one the session waits for.
  EXPECT_TRUE(call("mark_onboarding_window_ready", {{"route", "/onboarding"}}, "onboarding").ok);
  EXPECT_FALSE(onboarding_->session().ready);
  EXPECT_TRUE(find_log("Ignoring readiness from a superseded onboarding page"));
  // Both reports are answered with success. Whether one was accepted shows only in the session's
  // ready flag.
  EXPECT_TRUE(call("mark_onboarding_window_ready", {{"route", "/onboarding?source=first_run"}}, "onboarding").ok);
  EXPECT_TRUE(onboarding_->session().ready);
}

// An otherwise correct route is not enough: without a session there is nothing to mark ready, and
// the report must not create one.
TEST_F(OnboardingTest, AReadinessReportBeforeAnySessionIsIgnored) {
  EXPECT_TRUE(call("mark_onboarding_window_ready", {{"route", "/onboarding?source=first_run"}}).ok);
  EXPECT_FALSE(onboarding_->session().ready);
  EXPECT_EQ(onboarding_->session().generation, 0u);
}

TEST_F(OnboardingTest, OpeningAtTheRouteItShowsKeepsTheSession) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  // Puts the window at the session's full address. The second open then finds the wanted page
  // already there and skips the navigation, which would reload the wizard and lose its ready
  // state.
  window_shows("/onboarding?source=first_run");
  onboarding_->mark_ready("/onboarding?source=first_run");
  host_->clear_calls();

  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"show onboarding", "set_focus onboarding"}));
  EXPECT_EQ(onboarding_->session().generation, 1u);
  EXPECT_TRUE(onboarding_->session().ready);

  // Another source navigates and begins a new session that waits again.
  ASSERT_TRUE(onboarding_->open(app_, "settings_repeat").ok());
  EXPECT_EQ(onboarding_->session().generation, 2u);
  EXPECT_EQ(onboarding_->session().expected_source, OnboardingSource::SettingsRepeat);
  // Readiness belongs to one session. If the flag carried over, the close rules would rely on a
  // page that has not loaded yet.
  EXPECT_FALSE(onboarding_->session().ready);
}

// Three failures in a row on one fixture. Without a window or a navigation there is no session, so
// the generation stays 0, while a failed focus is only logged because the window is already
// usable.
TEST_F(OnboardingTest, AWindowThatCannotBeBuiltOrShownIsAnError) {
  host_->fail_next("create", "onboarding", "no display");
  EXPECT_EQ(onboarding_->open(app_, "first_run").error(), "no display");
  EXPECT_EQ(onboarding_->session().generation, 0u);

  host_->fail_next("navigate", "onboarding", "refused");
  EXPECT_EQ(onboarding_->open(app_, "first_run").error(), "refused");
  EXPECT_EQ(onboarding_->session().generation, 0u);
  EXPECT_TRUE(find_log("Failed to navigate new onboarding window"));
  // The failed navigation leaves the window built but hidden, and the next open has to cope with
  // finding it there.
  EXPECT_FALSE(host_->window("onboarding")->visible);

  host_->fail_next("set_focus", "onboarding", "no focus");
  EXPECT_TRUE(onboarding_->open(app_, "first_run").ok());
  EXPECT_TRUE(find_log("Failed to focus onboarding window"));
}

// The comparison is exact and case-sensitive. A missing, null or differently written source falls
// back to the repeat route, and of these cases only the last opens the first-run one.
TEST_F(OnboardingTest, ShowOnboardingWindowOpensTheFirstRunRouteOnlyForExactlyFirstRun) {
  struct Case {
    json args;
    std::string route;
  };
  const std::vector<Case> cases = {
      {json::object(), "/onboarding?source=settings_repeat&repeat=1"},
      {{{"source", nullptr}}, "/onboarding?source=settings_repeat&repeat=1"},
      {{{"source", "settings_repeat"}}, "/onboarding?source=settings_repeat&repeat=1"},
      {{{"source", "First_run"}}, "/onboarding?source=settings_repeat&repeat=1"},
      {{{"source", "first_run"}}, "/onboarding?source=first_run"},
  };
  for (const Case& c : cases) {
    const Answer a = call("show_onboarding_window", c.args);
    EXPECT_TRUE(a.ok && a.value.is_null()) << c.args;
    EXPECT_EQ(host_->window("onboarding")->url, c.route) << c.args;
    // Moves the window off the wizard so that the next case has to navigate. Otherwise the repeat
    // cases would find the route left by the case before and pass without doing anything.
    window_shows("/blank");
  }
}

TEST_F(OnboardingTest, AWatchdogReportsAPageThatNeverLoaded) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  // Opening the gate ends the watchdog's sleep, so the test does not wait the real 15 seconds.
  watchdog_gate_->release();
  ASSERT_TRUE(eventually([&] { return find_log("Onboarding window frontend did not load").has_value(); }));
  const auto line = find_log("Onboarding window frontend did not load");
  EXPECT_EQ(line->level, log::Level::Error);
  EXPECT_EQ(line->field("source"), "first_run");
  EXPECT_EQ(line->field("url"), "/onboarding?source=first_run");
  EXPECT_EQ(line->field("timeout_secs"), 15);
  // It only reports: the window stays as it was.
  EXPECT_TRUE(host_->window("onboarding")->visible);
}

TEST_F(OnboardingTest, AWatchdogOfAPageThatLoadedSaysNothing) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  onboarding_->mark_ready("/onboarding?source=first_run");
  // The order matters: the page is ready and the watchdog is known to be asleep before the gate
  // opens, so it wakes to a loaded page.
  ASSERT_TRUE(eventually([&] { return was_recorded("watchdog sleeps 15000"); }));
  watchdog_gate_->release();
  // Something that must not happen cannot be polled for, so the test allows a fixed 100 ms for a
  // wrong report to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(find_log("Onboarding window frontend did not load"));
}

// Once the page has loaded, the decision is its own: the close is held back and the page gets an
// event so it can ask the user. No shutdown is requested.
TEST_F(OnboardingTest, AReadyPageIsAskedInsteadOfClosing) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  onboarding_->mark_ready("/onboarding?source=first_run");
  host_->clear_calls();
  EXPECT_TRUE(close_request().close_prevented);
  EXPECT_EQ(emitted(), std::vector<std::string>{"onboarding-close-requested null"});
  EXPECT_FALSE(was_recorded("shutdown onboarding_closed_without_frontend"));
}

// With no loaded page there is nobody to ask, so the close goes through. On a first run that ends
// the application, since setup was never finished.
TEST_F(OnboardingTest, AFirstRunWindowClosedBeforeItsPageLoadedQuitsTheApplication) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  EXPECT_FALSE(close_request().close_prevented);
  const auto line = find_log("Onboarding window closed before its frontend loaded");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field("source"), "first_run");
  EXPECT_EQ(line->field("url"), "/onboarding?source=first_run");
  ASSERT_TRUE(eventually([&] { return was_recorded("shutdown onboarding_closed_without_frontend"); }));
  const auto r = recorded();
  // The flush must come before the shutdown, or the log line explaining the exit could be lost. If
  // the flush is missing, find returns end, which is not less than the shutdown's position, so the
  // check fails then too.
  EXPECT_LT(std::find(r.begin(), r.end(), "flush 2000"),
            std::find(r.begin(), r.end(), "shutdown onboarding_closed_without_frontend"));
  EXPECT_TRUE(emitted().empty());
}

// Same close and same log line as on a first run, but a repeat was opened from a program already
// in use, so neither a flush nor a shutdown may follow.
TEST_F(OnboardingTest, ARepeatWindowClosedBeforeItsPageLoadedJustCloses) {
  ASSERT_TRUE(onboarding_->open(app_, "settings_repeat").ok());
  EXPECT_FALSE(close_request().close_prevented);
  EXPECT_TRUE(find_log("Onboarding window closed before its frontend loaded"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(was_recorded("flush 2000"));
  EXPECT_FALSE(was_recorded("shutdown onboarding_closed_without_frontend"));
}

TEST_F(OnboardingTest, DuringAShutdownTheWindowClosesWithoutAsking) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  onboarding_->mark_ready("/onboarding?source=first_run");
  // The page is ready, so without this flag the close would be held back. During a shutdown that
  // would keep the program from ending.
  state_->shutdown_requested->store(true);
  host_->clear_calls();
  EXPECT_FALSE(close_request().close_prevented);
  EXPECT_TRUE(emitted().empty());

  // Nor is a second shutdown asked for by a window that never loaded.
  ASSERT_TRUE(onboarding_->open(app_, "settings_repeat").ok());
  // Going through the repeat source and back forces a new first-run session whose page is not
  // ready. Without that detour the session could still be the ready one from above.
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  EXPECT_FALSE(close_request().close_prevented);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(was_recorded("shutdown onboarding_closed_without_frontend"));

  // Other windows and other events are none of its business.
  shell::WindowEvent other{shell::WindowEvent::Kind::CloseRequested};
  // Reset so that the flag cannot be the reason the other window's close is left alone.
  state_->shutdown_requested->store(false);
  onboarding_->handle_window_event(app_, "settings", other);
  EXPECT_FALSE(other.close_prevented);
}

// Destroying skips the close request, so the rules about asking the page or quitting the
// application do not come into play. If the destroy fails, its error text is the answer.
TEST_F(OnboardingTest, CancelDestroysTheWindowWithoutACloseRequest) {
  EXPECT_TRUE(call("cancel_onboarding").ok);  // no window: nothing to do
  ASSERT_TRUE(onboarding_->open(app_, "settings_repeat").ok());
  host_->clear_calls();
  const Answer a = call("cancel_onboarding");
  ASSERT_TRUE(a.ok && a.value.is_null());
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"destroy onboarding"});
  EXPECT_FALSE(host_->has_window("onboarding"));

  ASSERT_TRUE(onboarding_->open(app_, "settings_repeat").ok());
  host_->fail_next("destroy", "onboarding", "still busy");
  EXPECT_EQ(call("cancel_onboarding").value, "still busy");
}

// The expected record is the one from before plus the seventeen choices and the completed flag.
// Comparing whole records means a change to any other setting fails the test, including settings
// added later.
TEST_F(OnboardingTest, ApplyStoresTheSeventeenChoicesAndLeavesEveryOtherSettingAlone) {
  EXPECT_EQ(call("should_show_onboarding").value, true);
  {
    // The inner block releases the settings lock before the reads and commands that follow.
    auto guard = state_->settings->lock();
    guard.store().with_lock([](settings::AppSettings& s) {
      // Three settings the wizard does not offer get values of their own first, so a reset to
      // defaults would show up in the comparison.
      s.shortcut_open_settings = "Alt+O";
      s.sound_volume = 33;
      s.update_reminder_latest_seen_version = "9.9.9";
    });
  }
  const settings::AppSettings before = stored();
  host_->add_window("wellness-nudge", true);

  const Answer a = call("apply_onboarding_settings", {{"onboarding", choices()}}, "onboarding");
  ASSERT_TRUE(a.ok) << a.error();
  const settings::AppSettings after = stored();
  settings::AppSettings expected = before;
  expected.work_duration_minutes = 50;
  expected.short_break_minutes = 10;
  expected.long_break_minutes = 30;
  expected.breaks_until_long = 3;
  expected.break_discipline = settings::BreakDiscipline::Balanced;
  expected.posture_reminder_enabled = false;
  expected.sound_enabled = false;
  // Taken from the result, so the full comparison says nothing about working hours. The separate
  // checks of the enabled flag and the start time cover them.
  expected.working_hours = after.working_hours;
  expected.locale = "es-ES";
  expected.break_mode = settings::BreakMode::Light;
  expected.light_break_position = settings::LightBreakPosition::TopRight;
  expected.guided_breaks_enabled = false;
  expected.meeting_detection_enabled = true;
  expected.daily_work_limit_enabled = true;
  expected.daily_work_limit_hours = 6.5f;
  expected.mini_panel_enabled = true;
  expected.wellness_nudges_enabled = true;
  expected.onboarding_completed = true;
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(after.working_hours.enabled);
  EXPECT_EQ(after.working_hours.simple.time_range.start, "08:00");
  // Checks the settings file as well as the stored record, since the flag has to survive a restart
  // to keep the wizard from opening again.
  EXPECT_EQ(file_json()["onboardingCompleted"], true);
  EXPECT_EQ(call("should_show_onboarding").value, false);

  // In force at once.
  EXPECT_EQ(state_->scheduler->get_config().work_minutes, 50u);
  EXPECT_TRUE(state_->meeting_detector->config().enabled);
  EXPECT_TRUE(was_recorded("mini_panel on"));
  // The nudge switch changed: a card on screen goes.
  EXPECT_FALSE(host_->has_window("wellness-nudge"));
  EXPECT_EQ(emitted_names(), (std::vector<std::string>{"locale-changed", "settings-changed"}));
  EXPECT_EQ(emitted().front(), "locale-changed \"es-ES\"");
  // The pages take the new rhythm from the record they are sent.
  EXPECT_EQ((*emitted_payload("settings-changed"))["workDurationMinutes"], 50);
  EXPECT_EQ((*emitted_payload("settings-changed"))["onboardingCompleted"], true);
  const auto line = find_log("Onboarding settings applied");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field("work"), 50);
  EXPECT_EQ(line->field("discipline"), "balanced");
  EXPECT_EQ(line->field("locale"), "es-ES");
  // The wizard reports for itself; shortcuts and start at sign-in are not touched.
  EXPECT_TRUE(analytics().empty());
  // rfind with position 0 finds the text only at the very start, so this says that no recorded
  // entry begins with "shortcuts".
  for (const auto& r : recorded()) EXPECT_NE(r.rfind("shortcuts", 0), 0u) << r;

  // Applying again with the same locale still tells the pages; the nudge switch is unchanged,
  // so a card on screen stays.
  host_->clear_calls();
  host_->add_window("wellness-nudge", true);
  // The first apply already turned the nudges on, so this one sets the same value and must not
  // close the card.
  ASSERT_TRUE(call("apply_onboarding_settings", {{"onboarding", choices()}}).ok);
  EXPECT_EQ(emitted_names(), (std::vector<std::string>{"locale-changed", "settings-changed"}));
  EXPECT_TRUE(host_->has_window("wellness-nudge"));
}

TEST_F(OnboardingTest, ApplyRefusesAnIncompleteOrInvalidChoice) {
  // The file's text is kept so that the refusals can be shown to have written nothing, not even a
  // reordered copy.
  const std::string before = file_json().dump();
  json missing = choices();
  missing.erase("wellnessNudgesEnabled");
  EXPECT_EQ(call("apply_onboarding_settings", {{"onboarding", missing}}).value,
            "invalid args `onboarding` for command `apply_onboarding_settings`: missing field `wellnessNudgesEnabled`");

  json half_hour = choices();
  // Half an hour is below the minimum of 1, but the range applies only while the limit is enabled.
  // With the limit switched off further down, the same 0.5 is accepted and stored.
  half_hour["dailyWorkLimitHours"] = 0.5;
  EXPECT_EQ(call("apply_onboarding_settings", {{"onboarding", half_hour}}).value,
            "Daily work limit must be between 1 and 16 hours");
  EXPECT_EQ(file_json().dump(), before);
  EXPECT_EQ(call("should_show_onboarding").value, true);
  EXPECT_TRUE(emitted().empty());

  half_hour["dailyWorkLimitEnabled"] = false;
  ASSERT_TRUE(call("apply_onboarding_settings", {{"onboarding", half_hour}}).ok);
  EXPECT_EQ(stored().daily_work_limit_hours, 0.5f);
}

TEST_F(OnboardingTest, FinishingAFirstRunClosesTheWizardAndStartsTheTimer) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  host_->clear_calls();
  // No source is passed, and the event below still names "first_run", so that is the default.
  const Answer a = call("finish_onboarding", json::object(), "onboarding");
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_FALSE(host_->has_window("onboarding"));
  // The window goes first. A failed destroy can then stop the command before the timer or the
  // pages have been changed.
  EXPECT_EQ(host_->calls().front(), "destroy onboarding");
  const TimerState timer = state_->scheduler->get_state();
  EXPECT_EQ(timer.state, TimerPhase::Working);
  // 25 minutes, 1500 seconds, is the work length in force here, as this test applies no choices of
  // its own.
  EXPECT_EQ(timer.remaining_seconds, 25u * 60);
  EXPECT_TRUE(was_recorded("tray_status"));
  EXPECT_TRUE(was_recorded("mini_panel off"));
  EXPECT_EQ(emitted(), std::vector<std::string>{"onboarding-finished {\"source\":\"first_run\"}"});
  EXPECT_TRUE(find_log("Timer started after onboarding"));

  // Any text but "settings_repeat" starts a fresh session and is sent back as it came.
  state_->scheduler->start_break(BreakType::Short);
  host_->clear_calls();
  ASSERT_TRUE(call("finish_onboarding", {{"source", "Settings_Repeat"}}).ok);
  EXPECT_EQ(emitted(), std::vector<std::string>{"onboarding-finished {\"source\":\"Settings_Repeat\"}"});
  // The timer was put into a break beforehand, so Working proves that a new session was started
  // and not that the earlier one was still running.
  EXPECT_EQ(state_->scheduler->get_state().state, TimerPhase::Working);
}

TEST_F(OnboardingTest, FinishingARepeatLeavesTheTimerAsItWas) {
  state_->scheduler->start_break(BreakType::Long);
  const TimerState during = state_->scheduler->get_state();
  ASSERT_TRUE(call("finish_onboarding", {{"source", "settings_repeat"}}).ok);
  // Compares the whole timer state with the copy taken during the break, so a restarted break of
  // the same kind would be noticed if its remaining time differed.
  EXPECT_EQ(state_->scheduler->get_state(), during);
  EXPECT_TRUE(find_log("Timer state preserved after repeat onboarding"));
  EXPECT_EQ(emitted(), std::vector<std::string>{"onboarding-finished {\"source\":\"settings_repeat\"}"});
}

// A failed destroy ends the command at its first step: the timer stays idle, no page hears of a
// finish and the mini panel is not touched.
TEST_F(OnboardingTest, AWizardWindowThatCannotBeDestroyedLeavesEverythingAsItWas) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  host_->fail_next("destroy", "onboarding", "window busy");
  host_->clear_calls();
  EXPECT_EQ(call("finish_onboarding").value, "window busy");
  EXPECT_EQ(state_->scheduler->get_state().state, TimerPhase::Idle);
  EXPECT_TRUE(emitted().empty());
  EXPECT_FALSE(was_recorded("mini_panel off"));
}

// Runs the steps in the order the wizard uses them: open, ready, apply, finish. Apply has to come
// before finish, because the session started by finish takes its length from the stored choices.
TEST_F(OnboardingTest, ANewUserGoesFromTheWizardToARunningWorkSession) {
  ASSERT_TRUE(onboarding_->open(app_, "first_run").ok());
  window_shows("/onboarding?source=first_run");
  ASSERT_TRUE(call("mark_onboarding_window_ready", {{"route", "/onboarding?source=first_run"}}, "onboarding").ok);
  ASSERT_TRUE(call("apply_onboarding_settings", {{"onboarding", choices()}}, "onboarding").ok);
  ASSERT_TRUE(call("finish_onboarding", {{"source", "first_run"}}, "onboarding").ok);
  const TimerState timer = state_->scheduler->get_state();
  EXPECT_EQ(timer.state, TimerPhase::Working);
  // 50 minutes, 3000 seconds, is the applied choice. The 1500 of the default would mean that the
  // timer started from old settings.
  EXPECT_EQ(timer.total_seconds, 50u * 60);
  EXPECT_FALSE(host_->has_window("onboarding"));
  EXPECT_TRUE(file_json()["onboardingCompleted"]);
}

}  // namespace
}  // namespace tovrane::commands
