// The pre-break countdown window and the cursor-badge follower.
#include "surfaces/break_windows_support.h"

#include <atomic>

namespace tovrane {
namespace {

using testing::BreakWindowsTest;
using testing::monitor;
using namespace std::chrono_literals;

class PrebreakTest : public BreakWindowsTest {
 protected:
  TimerState working(std::uint32_t remaining, std::uint32_t breaks_completed) {
    TimerState t;
    t.state = TimerPhase::Working;
    t.remaining_seconds = remaining;
    t.total_seconds = 1500;
    t.breaks_completed = breaks_completed;
    return t;
  }
  std::optional<BreakType> kind;
  std::optional<runtime::UnixNanos> deadline;
};

TEST_F(PrebreakTest, TheCountdownWindowEventAndCells) {
  update_settings([](settings::AppSettings& s) {
    s.cursor_badge_enabled = false;
    s.sound_prebreak = "bell";
  });
  show_prebreak_warning(app, working(30, 3), kind, deadline);

  EXPECT_EQ(kind, BreakType::Long);  // the fourth break
  EXPECT_EQ(deadline, clock->now() + runtime::from_unix_seconds(30));
  EXPECT_EQ(sounds, std::vector<std::string>{"bell"});
  const auto* w = host->window("prebreak");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->config.url, "/prebreak?type=long");
  EXPECT_EQ(w->config.title, "Break Incoming");
  EXPECT_TRUE(w->config.transparent && w->config.always_on_top && w->config.skip_taskbar);
  EXPECT_FALSE(w->config.visible || w->config.focus || w->config.decorations || w->config.resizable);
  EXPECT_TRUE(w->visible);
  // Flush in the top-right corner of its monitor, shown without taking the focus.
  EXPECT_EQ(host->physical_bounds("prebreak").value(), (shell::PhysicalRect{1560, 0, 360, 240}));
  auto calls = window_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show_without_activating prebreak"), calls.end());
  EXPECT_EQ(calls.back(), R"(emit pre-break-warning {"kind":"long","remainingSeconds":30})");
  // The re-placement waits 150 ms on its own task.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return !parked.empty();
  }));
  EXPECT_EQ(parked.front(), 150ms);
}

TEST_F(PrebreakTest, PlacementFollowsTheMonitorScaleAndItsWorkArea) {
  shell::Monitor hidpi = monitor("hidpi", 0, 0, 2560, 1440, 2.0, true);
  host->set_monitors({hidpi});
  update_settings([](settings::AppSettings& s) { s.cursor_badge_enabled = false; });
  show_prebreak_warning(app, working(20, 0), kind, deadline);
  // 360 x 240 logical at scale 2, flush with the top-right corner.
  EXPECT_EQ(host->physical_bounds("prebreak").value(), (shell::PhysicalRect{1840, 0, 720, 480}));
  EXPECT_EQ(kind, BreakType::Short);
  EXPECT_EQ(host->window("prebreak")->config.url, "/prebreak?type=short");

  // A panel along the top and one along the right: the corner is the work area's.
  hidpi.work_area = {0, 64, 2500, 1376};
  host->set_monitors({hidpi});
  show_prebreak_warning(app, working(20, 0), kind, deadline);
  EXPECT_EQ(host->physical_bounds("prebreak").value(), (shell::PhysicalRect{1780, 64, 720, 480}));
}

TEST_F(PrebreakTest, WithoutThePositionerThePrimaryMonitorsCornerLessSixteen) {
  update_settings([](settings::AppSettings& s) { s.cursor_badge_enabled = false; });
  // The work area's corner cannot be taken: placed by hand in logical pixels, 16 in from the
  // primary monitor's full bounds (2560 physical at scale 2: 1280 - 376 = 904).
  host->set_monitors({monitor("left", -1920, 0, 1920, 1080), monitor("hidpi", 0, 0, 2560, 1440, 2.0, true)});
  host->fail_next("set_physical_bounds", "prebreak", "no positioner");
  show_prebreak_warning(app, working(20, 0), kind, deadline);
  EXPECT_EQ(host->logical_bounds("prebreak").value(), (shell::LogicalRect{904, 16, 360, 240}));
  // A primary monitor narrower than the card: x stays at 0.
  host->set_monitors({monitor("narrow", 0, 0, 300, 600, 1.0, true)});
  host->fail_next("set_physical_bounds", "prebreak", "no positioner");
  show_prebreak_warning(app, working(20, 0), kind, deadline);
  EXPECT_EQ(host->logical_bounds("prebreak").value(), (shell::LogicalRect{0, 16, 360, 240}));
  // No monitor at all: the desktop's origin.
  host->set_monitors({});
  show_prebreak_warning(app, working(20, 0), kind, deadline);
  EXPECT_EQ(host->logical_bounds("prebreak").value(), (shell::LogicalRect{0, 0, 360, 240}));
}

TEST_F(PrebreakTest, TheBreaksOverlayWindowsGetAPageBeforeTheBreak) {
  update_settings([](settings::AppSettings& s) { s.cursor_badge_enabled = false; });
  host->set_monitors({monitor("left", 0, 0, 1920, 1080, 1.0, true), monitor("right", 1920, 0, 2560, 1440)});
  // One monitor's window is left from an earlier break, hidden at that break's route.
  shell::WindowConfig earlier;
  earlier.label = "overlay-1";
  earlier.url = "/overlay?theme=forest&surfaceToken=short:0:300&surfaceRequestId=4";
  earlier.visible = false;
  ASSERT_TRUE(host->create_window(earlier).ok());
  host->clear_calls();
  show_prebreak_warning(app, working(30, 0), kind, deadline);
  // Made hidden at the overlay page in standby with the settings' theme, or moved there, and
  // given a script (which makes its page now); the break's route comes with the break.
  const auto* made = host->window("overlay-0");
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->visible);
  EXPECT_EQ(made->config.url, "/overlay?standby=1&theme=forest");
  EXPECT_EQ(host->window("overlay-1")->url, "/overlay?standby=1&theme=forest");
  EXPECT_EQ(calls_with("eval overlay-"), (std::vector<std::string>{"eval overlay-0 void 0;", "eval overlay-1 void 0;"}));
  // A random theme is drawn at the break, and a custom picture is the page's to find: no
  // picture is expected ahead of them.
  for (const char* theme : {"random", "custom"}) {
    update_settings([&](settings::AppSettings& s) { s.theme = theme; });
    show_prebreak_warning(app, working(30, 0), kind, deadline);
    EXPECT_EQ(host->window("overlay-0")->url, "/overlay?standby=1") << theme;
  }
  update_settings([](settings::AppSettings& s) { s.theme = "ocean"; });
  show_prebreak_warning(app, working(30, 0), kind, deadline);
  EXPECT_EQ(host->window("overlay-0")->url, "/overlay?standby=1&theme=ocean");

  // A light break needs no overlay; a window on screen is left as it is.
  host->clear_calls();
  (void)host->show("overlay-0");
  show_prebreak_warning(app, working(30, 0), kind, deadline);
  EXPECT_TRUE(calls_with("eval overlay-0").empty());
  EXPECT_TRUE(calls_with("navigate overlay-0").empty());
  update_settings([](settings::AppSettings& s) { s.break_mode = settings::BreakMode::Light; });
  host->clear_calls();
  show_prebreak_warning(app, working(30, 0), kind, deadline);
  EXPECT_TRUE(calls_with("eval overlay-").empty());
  EXPECT_TRUE(calls_with("create overlay-").empty());
}

TEST_F(PrebreakTest, ASecondWarningReplacesTheWindowAfterAPause) {
  update_settings([](settings::AppSettings& s) { s.cursor_badge_enabled = false; });
  show_prebreak_warning(app, working(30, 0), kind, deadline);
  host->clear_calls();
  pauses.clear();
  pause_marks.clear();
  show_prebreak_warning(app, working(25, 0), kind, deadline);
  auto calls = window_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "close prebreak");
  EXPECT_EQ(calls[1], "create prebreak /prebreak?type=short");
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{50ms});
  EXPECT_EQ(pause_marks, std::vector<std::size_t>{1});
}

TEST_F(PrebreakTest, SwitchedOffNothingHappens) {
  update_settings([](settings::AppSettings& s) { s.pre_break_notification_enabled = false; });
  show_prebreak_warning(app, working(30, 3), kind, deadline);
  EXPECT_TRUE(host->calls().empty());
  EXPECT_TRUE(sounds.empty());
  EXPECT_FALSE(kind.has_value());
  EXPECT_FALSE(deadline.has_value());
}

TEST_F(PrebreakTest, AWindowThatCannotBeBuiltStillWarnsButSetsNoDeadline) {
  update_settings([](settings::AppSettings& s) { s.cursor_badge_enabled = false; });
  host->fail_next("create", "prebreak", "no display");
  show_prebreak_warning(app, working(30, 0), kind, deadline);
  EXPECT_EQ(kind, BreakType::Short);
  EXPECT_FALSE(deadline.has_value());
  EXPECT_EQ(host->calls().back(), R"(emit pre-break-warning {"kind":"short","remainingSeconds":30})");
}

TEST_F(PrebreakTest, HidingClosesTheWindowsAndStopsTheNativeBadge) {
  std::vector<std::string> native;
  BreakWindowsEnvironment env = environment();
  env.stop_native_cursor_badge = [&] { native.push_back("stop"); };
  env.hide_native_prebreak_toast = [&] { native.push_back("hide toast"); };
  set_environment(env);
  host->add_window("prebreak", true);
  host->add_window("cursor-badge", true);
  hide_prebreak_ui(app);
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"close prebreak", "close cursor-badge"}));
  EXPECT_EQ(native, (std::vector<std::string>{"stop", "hide toast"}));
  // Nothing open: still succeeds and still stops the badge.
  host->clear_calls();
  hide_prebreak_ui(app);
  EXPECT_TRUE(host->calls().empty());
  EXPECT_EQ(native.size(), 4u);
}

// --- cursor badge follower ------------------------------------------------------------------------------

TEST_F(PrebreakTest, TheBadgeFollowsThePointerEvery33msWhileItExists) {
  host->add_window("cursor-badge", true);
  host->set_cursor_position({500, 300});
  script_sleeps([&](int n) {
    if (n == 3) (void)host->close("cursor-badge");
  });
  testing::run(*executor, run_cursor_badge_task(app));
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{33ms, 33ms, 33ms}));
  EXPECT_EQ(calls_with("show_without_activating cursor-badge").size(), 3u);
  EXPECT_EQ(calls_with("set_logical_bounds cursor-badge").size(), 3u);
}

TEST_F(PrebreakTest, TheBadgeIsPlacedBelowRightOfThePointer) {
  host->add_window("cursor-badge", true);
  host->set_cursor_position({500, 300});
  shell::LogicalRect placed;
  script_sleeps([&](int) {
    placed = host->logical_bounds("cursor-badge").value();
    (void)host->destroy("cursor-badge");
  });
  testing::run(*executor, run_cursor_badge_task(app));
  EXPECT_DOUBLE_EQ(placed.x, 512);
  EXPECT_DOUBLE_EQ(placed.y, 316);
  EXPECT_EQ(slept.size(), 1u);
}

TEST_F(PrebreakTest, TheNativeBadgeIsMovedOnTheMainThreadUntilItStops) {
  std::atomic<int> follows{0};
  std::atomic<bool> active{true};
  BreakWindowsEnvironment env = environment();
  env.native_cursor_badge_active = [&] { return active.load(); };
  env.follow_native_cursor_badge = [&] { ++follows; };
  set_environment(env);
  script_sleeps([&](int n) {
    if (n == 4) active = false;
  });
  testing::run(*executor, run_cursor_badge_task(app));
  EXPECT_EQ(follows.load(), 4);
  EXPECT_EQ(slept.size(), 4u);
  EXPECT_TRUE(host->calls().empty());
}

TEST_F(PrebreakTest, NoBadgeAtAllEndsAtOnce) {
  script_sleeps({});
  testing::run(*executor, run_cursor_badge_task(app));
  EXPECT_TRUE(slept.empty());
  EXPECT_TRUE(host->calls().empty());
}

}  // namespace
}  // namespace tovrane
