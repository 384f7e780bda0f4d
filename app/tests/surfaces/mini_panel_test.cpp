/*
 * Checks where the mini panel is placed, when it is shown, and how cards keep out of its way. The
 * geometry tests call pure functions with made-up screens and compare exact coordinates. The
 * fixture tests run the real operations against a fake host that records each request, with a
 * store for saved positions and a captured log. Delayed steps go into a list instead of a timer,
 * so a test can read the delays and then run the steps itself. A show either restores a saved
 * position and checks it later, or uses the bottom-right corner and applies that again later.
 */
#include "surfaces/break_windows_services.h"
#include "surfaces/mini_panel.h"

#include "context/app_context.h"
#include "logging/logging_testing.h"
#include "runtime/executor.h"
#include "shell/fake_host.h"
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovrane {
namespace {

using log::Level;
using shell::FakeShellHost;
using shell::LogicalPoint;
using shell::Monitor;
using shell::PhysicalPoint;
using shell::PhysicalRect;
using namespace std::chrono_literals;

constexpr std::string_view kTray = "tovrane_lib::tray";

// The work area starts out equal to the whole screen, meaning no desktop panel takes up space. Use
// with_work_area to reserve some. Position and size are physical pixels, so a 4K screen at 200 %
// is passed as 3840 by 2160 with scale 2.0.
Monitor screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0, bool primary = true) {
  Monitor m;
  m.name = "screen";
  m.physical = {x, y, w, h};
  m.work_area = m.physical;
  m.scale_factor = scale;
  m.primary = primary;
  return m;
}

Monitor with_work_area(Monitor m, PhysicalRect area) {
  m.work_area = area;
  return m;
}

// --- default corner on the primary screen -----------------------------------------------------

struct FallbackCase {
  const char* name;
  std::optional<Monitor> primary;
  LogicalPoint expected;
  // Physical pixels, like the screens, whereas expected is logical. It defaults to none so that
  // rows without a nudge can leave it out.
  std::optional<PhysicalRect> nudge = std::nullopt;
};

TEST(MiniPanelGeometry, FallbackCornerAppliesTheScaleFactorAndAMargin) {
  // The wellness nudge's default box on a full-HD screen whose bottom panel is 32 px high.
  const PhysicalRect nudge{1536, 794, 360, 230};
  // The corner is worked out in physical pixels and then divided by the scale. At 125 % the panel
  // is 150 by 163 (162.5 rounded up) and the margin 30, so x = (1920 - 150 - 30) / 1.25 = 1392 and
  // y = (1080 - 163 - 30) / 1.25 = 709.6. Without the rounding y would be 710. Negative results
  // become 0, as on the screen left of the origin, where x would be -144. With the nudge in the
  // corner, y = 794 - 130 - 8 = 656.
  const std::vector<FallbackCase> cases = {
      {"full hd", screen(0, 0, 1920, 1080), {1776, 926}},
      {"full hd at 125 %", screen(0, 0, 1920, 1080, 1.25), {1392, 709.6}},
      {"3K at 150 %", screen(0, 0, 2880, 1620, 1.5), {1776, 926}},
      {"QHD at 175 % stays fractional", screen(0, 0, 2560, 1440, 1.75), {1318.857142857143, 668.5714285714286}},
      {"4K at 200 %", screen(0, 0, 3840, 2160, 2.0), {1776, 926}},
      {"primary right of another screen", screen(1920, 0, 2560, 1440), {4336, 1286}},
      {"primary above and left of the origin", screen(-2560, -200, 2560, 1440, 2.0), {0, 466}},
      {"primary entirely left of the origin", screen(-1920, 0, 1920, 1080), {0, 926}},
      {"screen narrower and lower than the panel", screen(0, 0, 130, 140), {0, 0}},
      {"no primary screen", std::nullopt, {0, 0}},
      {"unusable scale factor", screen(0, 0, 0, 0, 0.0), {0, 0}},
      // A bottom panel (the notification area in it) is left out: the panel stays above it.
      {"bottom panel", with_work_area(screen(0, 0, 1920, 1080), {0, 0, 1920, 1048}), {1776, 894}},
      {"panel on the left", with_work_area(screen(0, 0, 1920, 1080), {64, 0, 1856, 1080}), {1776, 926}},
      {"panel on the right", with_work_area(screen(0, 0, 1920, 1080), {0, 0, 1856, 1080}), {1712, 926}},
      // The nudge in the same corner: the panel stands just above it, 8 px apart.
      {"bottom panel, nudge in the corner", with_work_area(screen(0, 0, 1920, 1080), {0, 0, 1920, 1048}), {1776, 656}, nudge},
      {"nudge elsewhere", with_work_area(screen(0, 0, 1920, 1080), {0, 0, 1920, 1048}), {1776, 894},
       PhysicalRect{1536, 24, 360, 230}},
  };
  for (const auto& c : cases) {
    const LogicalPoint p = mini_panel_fallback_position(c.primary, c.nudge);
    // Some rows are fractions such as 1318.857142857143, so the comparison allows for the last
    // bits of rounding in a double.
    EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.name;
  }
}

TEST(MiniPanelGeometry, TheNudgesBoxFollowsItsSettings) {
  const Monitor primary = with_work_area(screen(0, 0, 1920, 1080), {0, 0, 1920, 1048});
  settings::AppSettings s;
  s.wellness_nudges_enabled = false;
  EXPECT_EQ(wellness_nudge_box(primary, s), std::nullopt);
  s.wellness_nudges_enabled = true;
  s.wellness_nudge_position = settings::LightBreakPosition::BottomRight;
  // The box is placed in the work area, not the full screen: x = 1920 - 360 - 24 = 1536 and y =
  // 1048 - 230 - 24 = 794. The fallback corner test uses this same box.
  EXPECT_EQ(wellness_nudge_box(primary, s), (PhysicalRect{1536, 794, 360, 230}));
  s.wellness_nudge_position = settings::LightBreakPosition::TopLeft;
  EXPECT_EQ(wellness_nudge_box(primary, s), (PhysicalRect{24, 24, 360, 230}));
  // The nudge is still enabled at this point, so the missing screen alone is what gives no box.
  EXPECT_EQ(wellness_nudge_box(std::nullopt, s), std::nullopt);
}

// --- overlap with the screens -------------------------------------------------------------------

struct OverlapCase {
  const char* name;
  PhysicalRect window;
  std::vector<Monitor> monitors;
  bool expected;
};

TEST(MiniPanelGeometry, OverlapNeedsOnePixelOnSomeScreen) {
  const Monitor main = screen(0, 0, 1920, 1080);
  const Monitor left = screen(-1920, 0, 1920, 1080, 1.0, false);
  // Right and bottom edges are exclusive. On a screen 1920 wide the last column is 1919, so a
  // window at x = 1919 overlaps by one column and one at 1920 only touches. In the last row, left
  // edge plus width is over six billion, which needs 64-bit sums.
  const std::vector<OverlapCase> cases = {
      {"inside", {1700, 900, 120, 130}, {main}, true},
      {"above and left, no overlap", {-300, -200, 120, 130}, {main}, false},
      {"touches the right edge", {1920, 500, 120, 130}, {main}, false},
      {"one column on screen", {1919, 500, 120, 130}, {main}, true},
      {"touches the bottom edge", {500, 1080, 120, 130}, {main}, false},
      {"on the screen left of the origin", {-200, 900, 120, 130}, {main, left}, true},
      {"that screen is gone", {-200, 900, 120, 130}, {main}, false},
      {"far away", {100000, 100000, 120, 130}, {main, left}, false},
      {"no screens", {0, 0, 120, 130}, {}, false},
      {"sums beyond 32 bits", {std::numeric_limits<std::int32_t>::max() - 10, 0, 4000000000u, 130}, {main}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rect_intersects_any_monitor(c.window, c.monitors), c.expected) << c.name;
}

TEST(MiniPanelGeometry, WindowIsBuiltSmallOnTopAndOutOfTheTaskbar) {
  const shell::WindowConfig c = mini_panel_window_config();
  EXPECT_EQ(c.label, "mini-panel");
  EXPECT_EQ(c.url, "/mini-panel?controls=0");
  EXPECT_EQ(c.title, "Tovrane");
  EXPECT_EQ(c.size, (shell::LogicalSize{120, 130}));
  // The config carries no place. The panel is moved by a separate request after it is created, as
  // the recorded calls of the first show confirm.
  EXPECT_FALSE(c.position.has_value());
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.always_on_top);
  EXPECT_TRUE(c.skip_taskbar);
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.resizable);
  EXPECT_TRUE(c.transparent);
}

// --- the operations against the recording shell -------------------------------------------------

class MiniPanelTest : public ::testing::Test {
 protected:
  // The directory name contains the running test's name, so tests do not read each other's saved
  // positions. The single 1920 by 1080 screen set at the end is what gives the corner 1776,926
  // expected in many tests below.
  MiniPanelTest()
      : host_(std::make_shared<FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        dir_(std::filesystem::temp_directory_path() /
             ("tovrane-mini-panel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(dir_);
    store_ = std::make_shared<shell::WindowStateStore>(dir_ / ".window-state.json",
                                                       [](std::string_view l) { return l == "mini-panel"; });
    ShellServices services = tovrane::testing::with_surface_environments();
    services.window_state = store_;
    app_ = std::make_unique<AppHandle>(host_, executor_, std::make_shared<AppContext>(build_app_context()), services);
    host_->set_monitors({screen(0, 0, 1920, 1080)});
  }
  ~MiniPanelTest() override {
    // The executor is stopped before the directory is removed and before the members go away, so
    // that work running on it cannot outlast what it uses.
    executor_->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Records the delay and the step instead of waiting. The returned function holds this fixture's
  // pointer, so it must not be used after the test has ended.
  MiniPanelDefer defer() {
    return [this](std::chrono::milliseconds d, std::function<void()> step) { deferred_.push_back({d, std::move(step)}); };
  }
  std::vector<std::chrono::milliseconds> delays() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [d, _] : deferred_) out.push_back(d);
    return out;
  }
  // Runs the steps in the order they were requested and ignores their delays. The list is taken
  // out first, so a step that defers another adds to the emptied list and not to the one being
  // looped over; the new step waits for the next call.
  void run_deferred() {
    auto steps = std::move(deferred_);
    deferred_.clear();
    for (auto& [d, step] : steps) step();
  }
  settings::AppSettings enabled(bool on = true) {
    settings::AppSettings s;
    s.mini_panel_enabled = on;
    return s;
  }
  // Gives -1,-1 when there is no panel, so a missing window cannot pass for one placed at the
  // origin, which some tests expect.
  LogicalPoint panel_at() const {
    const auto* w = host_->window("mini-panel");
    return w ? LogicalPoint{w->logical.x, w->logical.y} : LogicalPoint{-1, -1};
  }
  FakeShellHost::FakeWindow& add_panel(double x, double y, double scale = 1.0) {
    auto& w = host_->add_window("mini-panel", true);
    w.logical = {x, y, 120, 130};
    w.scale = scale;
    return w;
  }

  std::shared_ptr<FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  std::filesystem::path dir_;
  std::shared_ptr<shell::WindowStateStore> store_;
  std::unique_ptr<AppHandle> app_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> deferred_;
  log::testing::CaptureSink logs_;
};

TEST_F(MiniPanelTest, PositionerPutsThePanelInTheCornerOfItsScreen) {
  struct Case {
    const char* name;
    Monitor monitor;
    double window_scale;
    PhysicalPoint expected;
  };
  // The expected places are physical pixels, so panel and margin grow with the scale: at 200 %, x
  // = 3840 - 240 - 48 = 3552 and y = 2160 - 260 - 48 = 1852. Unlike the fallback, this path keeps
  // negative coordinates: on the screen left of and above the origin the corner is -144,-154.
  const std::vector<Case> cases = {
      {"full hd", screen(0, 0, 1920, 1080), 1.0, {1776, 926}},
      {"full hd with a bottom panel", with_work_area(screen(0, 0, 1920, 1080), {0, 0, 1920, 1048}), 1.0, {1776, 894}},
      {"4K at 200 %", screen(0, 0, 3840, 2160, 2.0), 2.0, {3552, 1852}},
      {"3K at 150 %", screen(0, 0, 2880, 1620, 1.5), 1.5, {2664, 1389}},
      {"screen left of and above the origin", screen(-1920, -1080, 1920, 1080), 1.0, {-144, -154}},
      {"second screen to the right", screen(1920, 0, 2560, 1440), 1.0, {4336, 1286}},
  };
  for (const auto& c : cases) {
    // A fresh host and app for each row, so no panel, screen or recorded call carries over from
    // the row before.
    host_ = std::make_shared<FakeShellHost>();
    app_ = std::make_unique<AppHandle>(host_, executor_, std::make_shared<AppContext>(build_app_context()));
    host_->set_monitors({c.monitor});
    add_panel(10, 10, c.window_scale);
    position_mini_panel(*app_);
    auto bounds = host_->physical_bounds("mini-panel");
    ASSERT_TRUE(bounds.ok()) << c.name;
    EXPECT_EQ(bounds.value().x, c.expected.x) << c.name;
    EXPECT_EQ(bounds.value().y, c.expected.y) << c.name;
  }
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Positioner moved mini-panel to BottomRight"));
}

TEST_F(MiniPanelTest, PositionerFailureFallsBackToThePrimaryScreen) {
  // The primary screen is second in the list, so the fallback has to go by the flag and not by the
  // order. Its scale of 1.25 gives 1392,709.6, the same numbers as in the geometry table.
  host_->set_monitors({screen(-1920, 0, 1920, 1080, 1.0, false), screen(0, 0, 1920, 1080, 1.25, true)});
  add_panel(10, 10);
  // Makes the positioner's move fail, which is what sends the code to the fallback. The window
  // must still end up placed, with its width unchanged.
  host_->fail_next("set_physical_bounds", "mini-panel", "no move");
  position_mini_panel(*app_);
  EXPECT_EQ(panel_at(), (LogicalPoint{1392, 709.6}));
  EXPECT_EQ(host_->window("mini-panel")->logical.width, 120);
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Positioner failed to move mini-panel, falling back"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Fallback positioned mini-panel"));
}

TEST_F(MiniPanelTest, WithoutAScreenThePanelGoesToTheOrigin) {
  host_->set_monitors({});
  add_panel(500, 500);
  position_mini_panel(*app_);
  EXPECT_EQ(panel_at(), (LogicalPoint{0, 0}));
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Positioner monitor lookup failed for mini-panel"));
}

// The three operations may run when no panel exists, for instance from a late deferred step. They
// send nothing to the host, and a missing window is not treated as one that is off screen. The
// "Reapplied" message is logged even so.
TEST_F(MiniPanelTest, PositioningWithoutAPanelDoesNothing) {
  position_mini_panel(*app_);
  reapply_mini_panel_position(*app_);
  revalidate_mini_panel_position(*app_);
  EXPECT_TRUE(host_->calls().empty());
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Reapplied mini-panel position after delay"));
  EXPECT_FALSE(logs_.contains(Level::Debug, kTray, "Mini-panel offscreen after restore; repositioning"));
}

TEST_F(MiniPanelTest, SettingOffHidesAnExistingPanelAndCreatesNothing) {
  show_mini_panel(*app_, enabled(false), defer());
  EXPECT_TRUE(host_->calls().empty());

  add_panel(100, 100);
  show_mini_panel(*app_, enabled(false), defer());
  // Switching the setting off hides the window but keeps it, so a later show can use it again. The
  // first call above, made with no window, must not create one just to hide it.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"hide mini-panel"}));
  EXPECT_TRUE(host_->has_window("mini-panel"));
  EXPECT_TRUE(deferred_.empty());
}

TEST_F(MiniPanelTest, FirstShowBuildsThePanelInTheCornerAndRaisesItTwice) {
  show_mini_panel(*app_, enabled(), defer());

  const auto* w = host_->window("mini-panel");
  ASSERT_NE(w, nullptr);
  // The app path given in the config appears here as a full address under the app's own scheme,
  // while the recorded create request still has the bare path.
  EXPECT_EQ(w->url, "tovrane://app/mini-panel?controls=0");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_FALSE(w->decorations);
  EXPECT_EQ(w->logical, (shell::LogicalRect{1776, 926, 120, 130}));
  // It never becomes smaller than it is built.
  EXPECT_EQ(w->config.min_size, (shell::LogicalSize{120, 130}));
  EXPECT_FALSE(w->config.resizable);
  // Built visible: no show request of its own.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"create mini-panel /mini-panel?controls=0",
                                                      "set_physical_bounds mini-panel 1776,926",
                                                      "set_always_on_top mini-panel true"}));
  // The 150 ms step places the panel again and the 200 ms step raises it again. The calls recorded
  // after run_deferred() show the two effects in that order.
  EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{150ms, 200ms}));

  // Clears the calls of the show itself, so that the next check sees only what the deferred steps
  // send.
  host_->clear_calls();
  run_deferred();
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"set_physical_bounds mini-panel 1776,926",
                                                      "set_always_on_top mini-panel true"}));
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Reapplied mini-panel position after delay"));
  for (const auto& e : logs_.events()) EXPECT_NE(e.level, Level::Warn) << e.message;
}

TEST_F(MiniPanelTest, LaterShowPlacesAndShowsTheSameWindow) {
  add_panel(40, 40).visible = false;
  show_mini_panel(*app_, enabled(), defer());
  // The size limits are asked for again first, then the placement, the stay-on-top and the show.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"set_min_size mini-panel 120x130", "set_max_size mini-panel none",
                                                      "set_physical_bounds mini-panel 1776,926",
                                                      "set_always_on_top mini-panel true", "show mini-panel"}));
  EXPECT_TRUE(host_->window("mini-panel")->visible);
  EXPECT_EQ(host_->window("mini-panel")->min_size, (shell::LogicalSize{120, 130}));
  EXPECT_FALSE(host_->window("mini-panel")->max_size);
  // Only the placement is repeated for a window that already existed. The second raise at 200 ms
  // belongs to a newly built one.
  EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{150ms}));
}

TEST_F(MiniPanelTest, FailedBuildIsLoggedOnceAndTheNextCallTriesAgain) {
  host_->fail_next("create", "mini-panel", "no web engine");
  show_mini_panel(*app_, enabled(), defer());
  EXPECT_FALSE(host_->has_window("mini-panel"));
  // A failed build must leave no steps behind, as there is no window for them to place or raise.
  EXPECT_TRUE(deferred_.empty());
  std::size_t warnings = 0;
  for (const auto& e : logs_.events()) {
    if (e.level == Level::Warn && e.message == "Failed to show mini panel window") {
      ++warnings;
      EXPECT_EQ(e.field("error"), "no web engine");
    }
  }
  EXPECT_EQ(warnings, 1u);

  // The failure applied to one create request only. This second show succeeds, so the earlier
  // failure has not been remembered in a way that blocks a new attempt.
  show_mini_panel(*app_, enabled(), defer());
  EXPECT_TRUE(host_->has_window("mini-panel"));
}

TEST_F(MiniPanelTest, FailedShowIsLoggedAndSwallowed) {
  add_panel(40, 40);
  host_->fail_next("show", "mini-panel", "no display");
  show_mini_panel(*app_, enabled(), defer());
  // Asserted before the loop, because the loop would check nothing if the message were absent and
  // the test would pass without having seen the error.
  ASSERT_TRUE(logs_.contains(Level::Warn, kTray, "Failed to show mini panel window"));
  for (const auto& e : logs_.events()) {
    if (e.message == "Failed to show mini panel window") {
      EXPECT_EQ(e.field("error"), "no display");
    }
  }
}

TEST_F(MiniPanelTest, SavedPositionOnAScreenIsRestoredAndCheckedAgainLater) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    PhysicalPoint saved;
  };
  // One visible part is enough to keep a saved place. At x = 1900 the panel covers 1900 to 2020,
  // so only 20 of its 120 columns are on the screen, and it is still restored. Negative
  // coordinates are valid when a screen lies there.
  const std::vector<Case> cases = {
      {"top-left of the only screen", {screen(0, 0, 1920, 1080)}, {200, 100}},
      {"half off the right edge", {screen(0, 0, 1920, 1080)}, {1900, 500}},
      {"screen left of the origin", {screen(0, 0, 1920, 1080), screen(-1920, 0, 1920, 1080, 1.0, false)}, {-200, 900}},
      {"second screen above", {screen(0, 0, 1920, 1080), screen(0, -1440, 2560, 1440, 1.0, false)}, {2000, -300}},
  };
  add_panel(40, 40);
  for (const auto& c : cases) {
    host_->set_monitors(c.monitors);
    ASSERT_TRUE(store_->record_position("mini-panel", c.saved));
    deferred_.clear();
    show_mini_panel(*app_, enabled(), defer());
    auto bounds = host_->physical_bounds("mini-panel");
    ASSERT_TRUE(bounds.ok());
    EXPECT_EQ((PhysicalPoint{bounds.value().x, bounds.value().y}), c.saved) << c.name;
    // A restored place gets one check after 300 ms and no 150 ms placement, which would pull the
    // panel back to the corner. There is no 200 ms raise either, since the window already existed.
    EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{300ms})) << c.name;
    // Still on a screen 300 ms later: left alone.
    host_->clear_calls();
    run_deferred();
    EXPECT_TRUE(host_->calls().empty()) << c.name;
  }
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Restored mini-panel position from window-state"));
  EXPECT_FALSE(logs_.contains(Level::Debug, kTray, "Restored mini-panel position is offscreen; falling back"));
}

TEST_F(MiniPanelTest, SavedPositionOffEveryScreenFallsBackToTheCorner) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    PhysicalPoint saved;
  };
  const std::vector<Case> cases = {
      {"above and left", {screen(0, 0, 1920, 1080)}, {-300, -200}},
      {"touching the right edge", {screen(0, 0, 1920, 1080)}, {1920, 500}},
      {"on a screen that is gone", {screen(0, 0, 1920, 1080)}, {-1000, 400}},
      {"on the second screen that was unplugged", {screen(0, 0, 2560, 1440)}, {3000, 200}},
  };
  add_panel(40, 40);
  for (const auto& c : cases) {
    host_->set_monitors(c.monitors);
    ASSERT_TRUE(store_->record_position("mini-panel", c.saved));
    deferred_.clear();
    // The offscreen message is checked in each row, so messages of earlier rows must be gone or
    // they would satisfy the check.
    logs_.clear();
    show_mini_panel(*app_, enabled(), defer());
    auto bounds = host_->physical_bounds("mini-panel");
    ASSERT_TRUE(bounds.ok());
    const Monitor& m = c.monitors.front();
    // The corner is that of the row's own first screen. For the 2560 by 1440 one it is 2560 - 120
    // - 24 = 2416 across and 1440 - 130 - 24 = 1286 down.
    EXPECT_EQ(bounds.value().x, m.physical.x + std::int32_t(m.physical.width) - 120 - 24) << c.name;
    EXPECT_EQ(bounds.value().y, m.physical.y + std::int32_t(m.physical.height) - 130 - 24) << c.name;
    EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Restored mini-panel position is offscreen; falling back")) << c.name;
    // 150 ms instead of 300 ms shows that the rejected position was handled as if none had been
    // saved: the corner is applied again, with no restore check.
    EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{150ms})) << c.name;
  }
}

TEST_F(MiniPanelTest, NothingSavedMeansTheDefaultPlace) {
  show_mini_panel(*app_, enabled(), defer());
  EXPECT_EQ(panel_at(), (LogicalPoint{1776, 926}));
  // With nothing saved, none of the three restore outcomes may be logged: not restored, not
  // offscreen and not failed.
  for (const char* m : {"Restored mini-panel position from window-state",
                        "Restored mini-panel position is offscreen; falling back", "Failed to restore mini-panel position"}) {
    EXPECT_FALSE(logs_.contains(Level::Debug, kTray, m)) << m;
  }
}

// The shell reports a new window's first placement as a move, and the store notes it at once.
class CreationRecordingHost : public FakeShellHost {
 public:
  explicit CreationRecordingHost(std::shared_ptr<shell::WindowStateStore> store) : store_(std::move(store)) {}
  shell::Status create_window(const shell::WindowConfig& config) override {
    shell::Status s = FakeShellHost::create_window(config);
    // Writes 0,0 only after the window was really created. That place lies on the screen, so a
    // show that took it for a saved position would accept it and leave the panel at the origin.
    if (s) store_->record_position(config.label, {0, 0});
    return s;
  }

 private:
  std::shared_ptr<shell::WindowStateStore> store_;
};

TEST_F(MiniPanelTest, TheBuildsOwnFirstPlacementIsNoSavedPosition) {
  auto host = std::make_shared<CreationRecordingHost>(store_);
  host->set_monitors({screen(0, 0, 1920, 1080)});
  ShellServices services = tovrane::testing::with_surface_environments();
  services.window_state = store_;
  AppHandle app(host, executor_, std::make_shared<AppContext>(build_app_context()), services);
  show_mini_panel(app, enabled(), defer());
  EXPECT_EQ(host->window("mini-panel")->logical, (shell::LogicalRect{1776, 926, 120, 130}));
  // 150 ms and 200 ms are the delays of a first show in the corner. A 300 ms entry would mean that
  // the place noted during the build had been restored.
  EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{150ms, 200ms}));
}

TEST_F(MiniPanelTest, FailedRestoreIsLoggedAndFallsBack) {
  ASSERT_TRUE(store_->record_position("mini-panel", {300, 300}));
  add_panel(10, 10);
  // The first move request is the restore, so that one fails and the fallback's own move goes
  // through. The delay of 150 ms confirms that the show continued on the corner path.
  host_->fail_next("set_physical_bounds", "mini-panel", "refused");
  show_mini_panel(*app_, enabled(), defer());
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Failed to restore mini-panel position"));
  EXPECT_EQ(panel_at(), (LogicalPoint{1776, 926}));
  EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{150ms}));
}

TEST_F(MiniPanelTest, RevalidationMovesAPanelThatLeftEveryScreen) {
  ASSERT_TRUE(store_->record_position("mini-panel", {200, 200}));
  show_mini_panel(*app_, enabled(), defer());
  // Both follow-ups appear here: 300 ms for checking the restored place and 200 ms for raising the
  // newly built window.
  ASSERT_EQ(delays(), (std::vector<std::chrono::milliseconds>{300ms, 200ms}));
  // The screen goes away before the check: no current screen and no overlap.
  host_->set_monitors({});
  run_deferred();
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Mini-panel offscreen after restore; repositioning"));
  // With no screen left there is no corner to compute, so repositioning ends at the origin.
  EXPECT_EQ(panel_at(), (LogicalPoint{0, 0}));
}

// A host that knows which screen a window is on from where it is, as a window system does.
class ScreenAwareHost : public FakeShellHost {
 public:
  // Decides by the window's top-left corner alone, with right and bottom edges exclusive. The sums
  // are 64-bit because adding an unsigned width to a negative 32-bit x would wrap: a screen at
  // -1920 with width 1920 must end at 0. A corner that lies on no screen gives a failure, even if
  // part of the window is visible.
  shell::Result<Monitor> current_monitor(std::string_view l) const override {
    auto bounds = physical_bounds(l);
    if (!bounds) return shell::Result<Monitor>::failure(bounds.error());
    for (const Monitor& m : monitors()) {
      const auto& p = m.physical;
      if (bounds.value().x >= p.x && bounds.value().x < p.x + std::int64_t{p.width} && bounds.value().y >= p.y &&
          bounds.value().y < p.y + std::int64_t{p.height}) {
        return m;
      }
    }
    return shell::Result<Monitor>::failure("the window is on no monitor");
  }
};

TEST_F(MiniPanelTest, OnTwoScreensANewPanelGoesToTheCornerOfThePrimaryOne) {
  auto host = std::make_shared<ScreenAwareHost>();
  // The primary screen is the right one; the other holds the origin, where a window system
  // would put a window given no place.
  host->set_monitors({screen(0, 0, 1280, 1024, 1.0, false), screen(1280, 0, 1920, 1080, 1.0, true)});
  AppHandle app(host, executor_, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments());
  show_mini_panel(app, enabled(), defer());
  auto bounds = host->physical_bounds("mini-panel");
  ASSERT_TRUE(bounds);
  // This is 3056,926. Taking the corner of the screen at the origin would give 1280 - 120 - 24 =
  // 1136 and 1024 - 130 - 24 = 870 instead. The log check that follows proves that the positioner
  // chose this place and not the fallback.
  EXPECT_EQ((PhysicalPoint{bounds.value().x, bounds.value().y}), (PhysicalPoint{1280 + 1920 - 120 - 24, 1080 - 130 - 24}));
  EXPECT_TRUE(logs_.contains(Level::Debug, kTray, "Positioner moved mini-panel to BottomRight"));
}

// --- cards beside the panel ------------------------------------------------------------------------

TEST(MiniPanelGeometry, ACardInTheCornerOfThePanelMovesJustPastIt) {
  using P = settings::LightBreakPosition;
  const PhysicalRect panel{1800, 950, 120, 130};
  struct Case {
    const char* name;
    PhysicalRect card;
    P position;
    PhysicalRect expected;
  };
  // Only y changes, and only for a card in a corner that really overlaps. The first card spans
  // 1536 to 1896 and 826 to 1056, so it covers part of the panel and moves to 950 - 230 - 8 = 712.
  // The touching card ends at 1440 + 360 = 1800, exactly where the panel begins, and stays. A
  // centred card stays even though it overlaps.
  const std::vector<Case> cases = {
      {"bottom right, over the panel: above it", {1536, 826, 360, 230}, P::BottomRight, {1536, 950 - 230 - 8, 360, 230}},
      {"bottom left, reaching the panel", {1700, 826, 360, 230}, P::BottomLeft, {1700, 712, 360, 230}},
      {"clear of the panel: stays", {24, 826, 360, 230}, P::BottomLeft, {24, 826, 360, 230}},
      {"only touching the panel: stays", {1440, 826, 360, 230}, P::BottomRight, {1440, 826, 360, 230}},
      {"centred: stays", {1700, 900, 360, 230}, P::Center, {1700, 900, 360, 230}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(card_clear_of_mini_panel(c.card, panel, c.position, 8), c.expected) << c.name;
  }
  // A panel the user moved to the top: a card in a top corner goes below it.
  EXPECT_EQ(card_clear_of_mini_panel({1536, 24, 360, 230}, {1800, 0, 120, 130}, P::TopRight, 8),
            (PhysicalRect{1536, 138, 360, 230}));
}

TEST_F(MiniPanelTest, ANudgeMadeInThePanelsCornerGoesAboveAVisiblePanel) {
  show_mini_panel(*app_, enabled(), defer());
  auto& nudge = host_->add_window("wellness-nudge", false);
  nudge.logical = {1536, 826, 360, 230};
  // The shown panel stands at 1776,926, and the card reaches 1896 across and 1056 down, so they
  // overlap. The card goes up to 926 - 230 - 8 = 688.
  keep_card_clear_of_mini_panel(*app_, "wellness-nudge", settings::LightBreakPosition::BottomRight);
  EXPECT_EQ(host_->window("wellness-nudge")->logical, (shell::LogicalRect{1536, 688, 360, 230}));

  // A hidden panel covers nothing: the card stays in its corner.
  nudge.logical = {1536, 826, 360, 230};
  // The card has just been put back in its corner, so it overlaps the panel's place again. Only
  // the panel's visibility differs from the first half of the test.
  ASSERT_TRUE(host_->hide("mini-panel"));
  keep_card_clear_of_mini_panel(*app_, "wellness-nudge", settings::LightBreakPosition::BottomRight);
  EXPECT_EQ(host_->window("wellness-nudge")->logical, (shell::LogicalRect{1536, 826, 360, 230}));
}

TEST_F(MiniPanelTest, DefaultDeferRunsTheStepOnTheRuntime) {
  std::promise<std::thread::id> ran;
  // Uses the real runtime instead of the recording list. The step reports the thread it ran on,
  // which must differ from the test's own, so deferring neither runs the step inline nor holds up
  // the caller.
  runtime_mini_panel_defer(*app_)(1ms, [&ran] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  // The wait is far longer than the 1 ms delay to allow for a busy machine. It is asserted because
  // get() would block if the step had not run.
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tovrane
