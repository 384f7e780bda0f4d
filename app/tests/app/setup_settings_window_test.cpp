// Bringing the settings window forward: the show sequence against the recording shell, route
// splitting and navigation, the page-route check, and the page commands that reach it.
#include "commands/groups.h"
#include "commands/program_services.h"
#include "surfaces/break_windows_services.h"
#include "commands/dispatcher.h"
#include "surfaces/settings_window.h"
#include "surfaces/routes.h"
#include "logging/logging_testing.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tovrane {
namespace {

using log::Level;
using nlohmann::json;

// One analytics event as the show sequence handed it to the test's callback. The name arrives as a
// string view and is copied here, so it can be read after the callback has returned.
struct Recorded {
  std::string name;
  json properties;
};

class SettingsWindowTest : public ::testing::Test {
 protected:
  SettingsWindowTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments()) {}
  // This body runs before any member is destroyed, so the executor stops while the handle and the
  // shell still exist.
  ~SettingsWindowTest() override { executor_->stop(); }

  // Runs the show sequence with a callback that appends to events_. There is no lock and no wait,
  // so the checks count on the callback having run by the time this returns. A null route means
  // that no page is asked for.
  void show(std::optional<std::string> route, const std::string& source = "tray") {
    show_settings_window_internal(app_, route, source, [this](std::string_view name, json properties) {
      events_.push_back({std::string(name), std::move(properties)});
    });
  }
  bool logged(Level level, std::string_view message) const { return logs_.contains(level, "tovrane_lib", message); }
  // Counts the recorded calls that start with the prefix; rfind with position 0 can match only at
  // the very start. A prefix takes in longer names too: "show" would also count
  // "show_without_activating posture-0".
  std::size_t count_calls(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& c : host_->calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // Declared first, so it is built before the shell and the application handle and outlives them.
  // host_ and executor_ must stay ahead of app_, whose initialiser reads both.
  log::testing::CaptureSink logs_;
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  std::vector<Recorded> events_;
};

TEST_F(SettingsWindowTest, HiddenWindowFromTheTrayIsShownFocusedAndMovedToTheRoute) {
  // The path is already the requested one and only the query differs, which is enough to make the
  // later navigation necessary.
  host_->add_window("settings").url = "tovrane://app/settings?section=about";
  show(std::string("/settings"));
  // The whole list is compared, so the order is fixed as show, focus, navigate, and one extra
  // recorded call would fail the test.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"show settings", "set_focus settings",
                                                      "navigate settings /settings"}));
  EXPECT_TRUE(logged(Level::Debug, "Settings window navigation initiated"));
  EXPECT_TRUE(logged(Level::Info, "Settings window successfully shown after being hidden"));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "app_opened");
  // Comparing the full object also rules out additional properties. Both "before" flags describe
  // the window as it was when the call came in, not after the show.
  EXPECT_EQ(events_[0].properties, (json{{"source", "tray"},
                                         {"route", "/settings"},
                                         {"was_visible_before", false},
                                         {"was_minimized_before", false}}));
}

TEST_F(SettingsWindowTest, VisibleWindowWithoutRouteKeepsItsPageAndReportsTheSettingsRoute) {
  host_->add_window("settings", true).url = "tovrane://app/settings?section=statistics";
  show(std::nullopt, "frontend");
  // Without a route the page must stay where the user left it, here on the statistics section.
  EXPECT_EQ(count_calls("navigate"), 0u);
  EXPECT_EQ(host_->window("settings")->url, "tovrane://app/settings?section=statistics");
  EXPECT_TRUE(logged(Level::Debug, "Settings window was already visible, focused it"));
  ASSERT_EQ(events_.size(), 1u);
  // With no route given, the event falls back to "/settings"; it does not report the section that
  // is really open.
  EXPECT_EQ(events_[0].properties["route"], "/settings");
  EXPECT_EQ(events_[0].properties["was_visible_before"], true);
  EXPECT_EQ(events_[0].properties["source"], "frontend");
}

TEST_F(SettingsWindowTest, MinimisedWindowIsRestoredBeforeItIsShown) {
  host_->add_window("settings").minimized = true;
  show(std::nullopt);
  // Restoring comes first, ahead of show and focus, and no navigate entry follows because no route
  // was passed.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"unminimize settings", "show settings", "set_focus settings"}));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].properties["was_minimized_before"], true);
}

TEST_F(SettingsWindowTest, TheSameRouteTwiceDoesNotReloadThePage) {
  // Held by reference so the test can change the address between the two shows.
  auto& window = host_->add_window("settings");
  show(std::string("/settings?section=statistics"));
  // The engine reports the loaded page at its full address.
  window.url = "tovrane://app/settings?section=statistics";
  // The request is a bare route while the window now holds a full address. They count as equal
  // because both come down to path /settings and query section=statistics.
  show(std::string("/settings?section=statistics"));
  EXPECT_EQ(count_calls("navigate"), 1u);
  EXPECT_TRUE(logged(Level::Debug, "Settings window already at requested route"));
  ASSERT_EQ(events_.size(), 2u);
  // The second show records its own event with the requested route, although nothing was
  // navigated.
  EXPECT_EQ(events_[1].properties["route"], "/settings?section=statistics");
}

TEST_F(SettingsWindowTest, MissingWindowLogsOneErrorAndNothingElse) {
  // No window was added to the shell, so the lookup of "settings" finds nothing.
  show(std::string("/settings"));
  EXPECT_TRUE(host_->calls().empty());
  EXPECT_TRUE(events_.empty());
  // logged() only proves that a matching line exists, so the errors are counted here to show that
  // there is exactly one.
  std::size_t errors = 0;
  for (const auto& e : logs_.events_for("tovrane_lib")) errors += e.level == Level::Error ? 1 : 0;
  EXPECT_EQ(errors, 1u);
  EXPECT_TRUE(logged(Level::Error,
                     "Settings window not found! This indicates a critical issue - the window may have been destroyed "
                     "unexpectedly"));
}

TEST_F(SettingsWindowTest, FailedShowIsLoggedRecordsNoEventAndTheRestStillRuns) {
  host_->add_window("settings");
  // Each call arms a failure for one operation on one window, so both show and set_focus fail
  // during the same sequence.
  host_->fail_next("show", "settings", "bad state");
  host_->fail_next("set_focus", "settings", "no focus");
  show(std::string("/settings?section=about"));
  EXPECT_TRUE(logged(Level::Error, "Failed to show settings window - this may indicate a corrupted window state"));
  EXPECT_TRUE(logged(Level::Warn, "Failed to focus settings window"));
  // Navigation is still carried out after both failures; a failed step does not end the sequence.
  EXPECT_EQ(count_calls("navigate"), 1u);
  // app_opened stands for a window that was really shown, so a failed show must leave the list
  // empty.
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(logged(Level::Debug, "Settings window show requested but is_visible() is still false"));
}

TEST(SplitRoute, FragmentFirstThenQuery) {
  EXPECT_EQ(split_route("/settings?section=timers#top"),
            (SplitRoute{"/settings", std::string_view("section=timers"), std::string_view("top")}));
  // The fragment is cut off before the query is looked for, so a question mark behind the hash
  // belongs to the fragment: "overlay#a?b" has no query and the fragment "a?b".
  EXPECT_EQ(split_route("overlay#a?b"), (SplitRoute{"overlay", std::nullopt, std::string_view("a?b")}));
  EXPECT_EQ(split_route("onboarding"), (SplitRoute{"onboarding", std::nullopt, std::nullopt}));
  // A question mark with nothing after it gives a query that is present but blank, which is not
  // the same as the null query of "onboarding" above.
  EXPECT_EQ(split_route("/x?"), (SplitRoute{"/x", std::string_view(""), std::nullopt}));
}

TEST(NavigateWindowToRoute, ComparesPathQueryAndFragment) {
  shell::FakeShellHost host;
  host.add_window("w").url = "tovrane://app/settings?section=about#top";
  EXPECT_EQ(navigate_window_to_route(host, "w", "/settings?section=about#top").value(), Navigation::AlreadyThere);
  // The leading slash of a route is optional in the comparison.
  EXPECT_EQ(navigate_window_to_route(host, "w", "settings?section=about#top").value(), Navigation::AlreadyThere);
  // Leaving out only the fragment makes it a different place, so this navigates even though path
  // and query agree.
  EXPECT_EQ(navigate_window_to_route(host, "w", "/settings?section=about").value(), Navigation::Navigated);
  // The fake shell stores the route text as it was given and does not expand it to a full address.
  EXPECT_EQ(host.window("w")->url, "/settings?section=about");
}

TEST(NavigateWindowToRoute, BlankOrUnreadablePageIsAlwaysNavigated) {
  shell::FakeShellHost host;
  host.add_window("w").url = "about:blank";
  // A blank page never counts as being at "/", so even the shortest route causes a navigation.
  EXPECT_EQ(navigate_window_to_route(host, "w", "/").value(), Navigation::Navigated);
  // An unknown window label comes back as an error result, which callers must check before they
  // read the value.
  auto missing = navigate_window_to_route(host, "gone", "/settings");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "window not found: gone");
}

TEST(CheckPageRoute, OnlyPathsOfOurOwnPagesWithAnOptionalQuery) {
  // A known path may be followed by a query, and "/settings#general" shows that a fragment is
  // accepted too.
  for (const char* ok : {"/", "/settings", "/settings?section=statistics",
                         "/settings?section=about&updateReminder=1&updateReminderSource=startup_check",
                         "/onboarding?source=settings_repeat&repeat=1", "/overlay", "/light-break", "/prebreak",
                         "/mini-panel", "/wellness-nudge", "/posture", "/cursor-badge", "/settings#general"}) {
    EXPECT_TRUE(check_page_route(ok)) << ok;
  }
  // The path must match exactly: another letter case, a trailing slash, a leading space or a
  // parent step is refused. So are full addresses, including the application's own scheme, and a
  // query holding a space or a line break.
  for (const char* refused : {"", "settings", "/Settings", "/settings/", "/settings/../etc", "/unknown",
                              "https://example.com/", "//example.com/settings", "javascript:alert(1)",
                              "tovrane://app/settings", "file:///etc/passwd", " /settings", "/settings?a=1 2",
                              "/settings?x=\n", "/_app/immutable/x.js", "/404"}) {
    auto checked = check_page_route(refused);
    // Stops here if the route was accepted, because the next line reads an error that would not
    // exist.
    ASSERT_FALSE(checked) << refused;
    EXPECT_EQ(checked.error().rfind("Not a page route of the application: ", 0), 0u) << checked.error();
  }
  // The control character is printed as a question mark, so raw bytes from the page do not end up
  // in the message.
  EXPECT_EQ(check_page_route("/nope\x01").error(),
            "Not a page route of the application: \"/nope?\" (expected one of its page paths such as "
            "\"/settings\", optionally with a query)");
}

// The page commands, through the program's own command table.
class WindowCommandsTest : public SettingsWindowTest {
 protected:
  // Sends one page call from the "settings" window and returns its outcome. It suits only commands
  // that answer before invoke_dispatcher returns: nothing waits, and the responder writes to
  // locals of this function by reference.
  std::pair<bool, std::string> call(const std::string& name, json args) {
    std::mutex m;
    std::optional<std::pair<bool, std::string>> answer;
    shell::PageCall c;
    c.label = "settings";
    c.name = name;
    c.args.value = std::move(args);
    // A refusal travels as a JSON string; the page sees the plain text.
    c.responder = std::make_shared<shell::Responder>([&](bool ok, std::string text) {
      std::lock_guard lock(m);
      // A successful answer stays raw JSON text, so a null result reads "null" and a string result
      // keeps its quotes.
      answer.emplace(ok, ok ? std::move(text) : json::parse(text).get<std::string>());
    });
    EXPECT_TRUE(commands::invoke_dispatcher(table_, app_, std::move(c))) << name;
    std::lock_guard lock(m);
    // A call that was not answered becomes a failure with a recognisable text, so the comparison
    // in the test shows what happened.
    return answer.value_or(std::pair<bool, std::string>{false, "<no answer>"});
  }
  // Looks for the event in the log, where the properties are one string of JSON text. The fragment
  // is matched as a plain substring, so it has to be written in compact form with its quotes, such
  // as "source":"frontend".
  bool analytics_logged(std::string_view event, std::string_view fragment) const {
    for (const auto& e : logs_.events_for("tovrane_lib::analytics")) {
      if (e.message != "Analytics event (local log)" || e.field("event") != json(event)) continue;
      if (e.field("properties")->get<std::string>().find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  commands::CommandTable table_ = commands::build_command_table(testing::program_command_services_for_test());
};

TEST_F(WindowCommandsTest, ShowSettingsWindowShowsItWherePageItHad) {
  host_->add_window("settings").url = "tovrane://app/settings?section=timers";
  EXPECT_EQ(call("show_settings_window", json::object()), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_TRUE(host_->window("settings")->visible);
  // This command takes no route, so the window comes forward on the section it already had.
  EXPECT_EQ(host_->window("settings")->url, "tovrane://app/settings?section=timers");
  EXPECT_TRUE(logged(Level::Debug, "show_settings_window command invoked from frontend"));
  EXPECT_TRUE(analytics_logged("app_opened", "\"source\":\"frontend\""));
}

TEST_F(WindowCommandsTest, ShowSettingsWindowForRouteNavigatesToOurOwnPage) {
  host_->add_window("settings");
  // The braces form a JSON object, because every inner list is a pair that starts with a string.
  EXPECT_EQ(call("show_settings_window_for_route", {{"route", "/onboarding?source=settings_repeat&repeat=1"}}),
            (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(host_->window("settings")->url, "/onboarding?source=settings_repeat&repeat=1");
  EXPECT_TRUE(analytics_logged("app_opened", "\"route\":\"/onboarding?source=settings_repeat&repeat=1\""));
}

TEST_F(WindowCommandsTest, ShowSettingsWindowForRouteRefusesAnyOtherText) {
  host_->add_window("settings");
  auto [ok, text] = call("show_settings_window_for_route", {{"route", "https://example.com/phish"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.rfind("Not a page route of the application: \"https://example.com/phish\"", 0), 0u) << text;
  // The route is checked before the shell is touched, so a refusal leaves the window hidden and on
  // its old page.
  EXPECT_TRUE(host_->calls().empty()) << "the window is neither shown nor navigated";
  EXPECT_TRUE(logged(Level::Warn, "Refused to show the settings window at a route that is not a page of the application"));
}

TEST_F(WindowCommandsTest, ValidateShortcutCommand) {
  // A missing shortcut and an explicit null both mean that none is set, and both are accepted with
  // a null answer.
  EXPECT_EQ(call("validate_shortcut", json::object()), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(call("validate_shortcut", {{"shortcut", nullptr}}), (std::pair<bool, std::string>{true, "null"}));
  // Surrounding spaces are trimmed, and the answer is the trimmed text as a JSON string.
  EXPECT_EQ(call("validate_shortcut", {{"shortcut", "  Ctrl+Shift+K "}}),
            (std::pair<bool, std::string>{true, "\"Ctrl+Shift+K\""}));
  EXPECT_EQ(call("validate_shortcut", {{"shortcut", "K"}}),
            (std::pair<bool, std::string>{false, "Shortcut must include at least one modifier key"}));
  // The modifier is fine here, so the message names the part that could not be read.
  auto [ok, text] = call("validate_shortcut", {{"shortcut", "Ctrl+Nope"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Invalid shortcut format: unknown key \"Nope\"");
}

}  // namespace
}  // namespace tovrane
