// A break whose windows are not on screen (their page host stopped or died) is drawn by the shell
// itself after a few seconds, with its time left, until its windows are back or the break is
// over; a request still waiting for its page counts as fallen back only once that was drawn.
#include "surfaces/break_stand_in.h"
#include "surfaces/break_windows_services.h"
#include "surfaces/break_windows_support.h"

#include <gtest/gtest.h>

namespace tovrane::testing {
namespace {

using namespace std::chrono_literals;

class StandInOverlays final : public shell::NativeOverlays {
 public:
  shell::Status show_posture_overlays(const std::vector<shell::NativeOverlayRect>&, std::string_view,
                                      std::uint64_t) override {
    return {};
  }
  bool hide_posture_overlays(std::optional<std::uint64_t>) override { return false; }
  std::size_t posture_overlay_count() const override { return 0; }
  shell::Status start_cursor_badge() override { return {}; }
  void stop_cursor_badge() override {}
  void follow_cursor_badge() override {}
  bool cursor_badge_active() const override { return false; }

  shell::Status show_break_stand_in(const std::vector<shell::NativeOverlayRect>& rects, std::string_view text) override {
    if (fail) return shell::Status::failure("no window");
    shown = true;
    monitors = rects.size();
    texts.emplace_back(text);
    return {};
  }
  bool hide_break_stand_in() override {
    const bool had = shown;
    shown = false;
    ++hides;
    return had;
  }

  bool fail = false;
  bool shown = false;
  std::size_t monitors = 0;
  std::vector<std::string> texts;
  int hides = 0;
};

class BreakStandInTest : public BreakWindowsTest {
 protected:
  BreakStandInTest() {
    ShellServices services = with_surface_environments();
    services.break_windows = env_now;
    services.native_overlays = overlays;
    app = AppHandle(host, executor, std::make_shared<AppContext>(build_app_context()), services);
    app.set_state(state);
    host->set_monitors({monitor("left", 0, 0, 1920, 1080, 1.0, true), monitor("right", 1920, 0, 1280, 1024)});
  }

  // A full-screen break shown as the timer shows it; its request.
  SurfaceRequest break_shown() {
    start_break(BreakType::Short);
    auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
    EXPECT_TRUE(shown.ok() && shown.value());
    return {shown.value()->token, shown.value()->request_id};
  }
  void review_at(std::chrono::milliseconds t, std::optional<std::uint32_t> remaining = std::nullopt) {
    TimerState latest = state->scheduler->get_state();
    if (remaining) latest.remaining_seconds = *remaining;
    stand_in.review(app, latest, runtime::from_unix_seconds(1'000'000) + t.count() * 1'000'000);
  }
  BreakSurfaceStatus status() const { return current_break_surface_intent(*state)->status; }

  std::shared_ptr<StandInOverlays> overlays = std::make_shared<StandInOverlays>();
  BreakStandIn stand_in{3s};
};

TEST_F(BreakStandInTest, ABreakWhoseWindowsStayOffTheScreenIsDrawnWithItsTimeLeftUntilTheyAreBack) {
  const SurfaceRequest request = break_shown();
  review_at(0ms);
  EXPECT_FALSE(overlays->shown) << "on screen: nothing to stand in for";

  // The host stops as the break starts: the overlays should be on screen but are not.
  host->set_drawing(false);
  review_at(1000ms);
  review_at(3999ms);
  EXPECT_FALSE(overlays->shown) << "drawn before the windows had their few seconds";
  EXPECT_EQ(status(), BreakSurfaceStatus::Requested);
  review_at(4000ms);
  ASSERT_TRUE(overlays->shown);
  EXPECT_EQ(overlays->monitors, 2u);
  EXPECT_EQ(overlays->texts, std::vector<std::string>{"Short break: 5:00 left"});
  // Drawn, so the request that waited for its page has fallen back, and says to what.
  EXPECT_EQ(status(), BreakSurfaceStatus::FallbackNotified);
  EXPECT_EQ(current_break_surface_intent(*state)->request_id, request.request_id);
  EXPECT_EQ(current_break_surface_intent(*state)->suppression_reason, "native-stand-in: break windows not on screen");

  // The countdown runs on it.
  review_at(5000ms, 239);
  EXPECT_EQ(overlays->texts.back(), "Short break: 3:59 left");

  // A new host shows the overlays again: the stand-in goes.
  host->set_drawing(true);
  review_at(6000ms);
  EXPECT_FALSE(overlays->shown);
  // Gone again later: a fresh few seconds before it comes back.
  host->set_drawing(false);
  review_at(7000ms);
  review_at(9999ms);
  EXPECT_FALSE(overlays->shown);
  review_at(10000ms);
  EXPECT_TRUE(overlays->shown);
  // The break ends: nothing is left on screen.
  state->scheduler->skip_phase(SkipSource::Unknown);
  review_at(11000ms);
  EXPECT_FALSE(overlays->shown);
}

TEST_F(BreakStandInTest, WhenItCannotBeDrawnNothingIsRecordedAsShown) {
  break_shown();
  host->set_drawing(false);
  overlays->fail = true;
  review_at(0ms);
  review_at(5000ms);
  EXPECT_FALSE(overlays->shown);
  EXPECT_EQ(status(), BreakSurfaceStatus::Requested);
  // Drawn at the next look: recorded then.
  overlays->fail = false;
  review_at(6000ms);
  EXPECT_TRUE(overlays->shown);
  EXPECT_EQ(status(), BreakSurfaceStatus::FallbackNotified);
}

TEST_F(BreakStandInTest, AnAcknowledgedBreakKeepsItsStatusAndAClosedOrHeldBackBreakGetsNoStandIn) {
  const SurfaceRequest request = break_shown();
  acknowledge_active_break_surface_visible(app, *state, "overlay-0", request.token, request.request_id);
  // Stopped in the middle of a break the user saw.
  host->set_drawing(false);
  review_at(0ms);
  review_at(3000ms);
  EXPECT_TRUE(overlays->shown);
  EXPECT_EQ(status(), BreakSurfaceStatus::AcknowledgedVisible);

  // The break's windows were taken down on purpose: nothing to stand in for.
  for (const auto& label : host->window_labels()) (void)host->hide(label);
  review_at(4000ms);
  EXPECT_FALSE(overlays->shown);
  review_at(9000ms);
  EXPECT_FALSE(overlays->shown);

  // Paused by hand: the break is not on screen by the user's wish.
  for (const auto& label : host->window_labels()) (void)host->show(label);
  state->scheduler->pause_manually();
  review_at(10000ms);
  review_at(20000ms);
  EXPECT_FALSE(overlays->shown);
}

TEST_F(BreakStandInTest, ABreakWindowGoneWithItsHostIsDrawnAtOnceAndStaysUntilTheWindowsAreBack) {
  // Not a break's window, or no break: nothing is drawn.
  stand_in.window_left_screen(app, "settings");
  stand_in.window_left_screen(app, "overlay-0");
  EXPECT_FALSE(overlays->shown);

  const SurfaceRequest request = break_shown();
  acknowledge_active_break_surface_visible(app, *state, "overlay-0", request.token, request.request_id);
  review_at(0ms);
  host->set_drawing(false);
  stand_in.window_left_screen(app, "settings");
  EXPECT_FALSE(overlays->shown);
  // The host that drew the overlays dies: no few seconds' wait, and one drawing for all of them.
  stand_in.window_left_screen(app, "overlay-0");
  stand_in.window_left_screen(app, "overlay-1");
  ASSERT_TRUE(overlays->shown);
  EXPECT_EQ(overlays->monitors, 2u);
  EXPECT_EQ(overlays->texts, std::vector<std::string>{"Short break: 5:00 left"});
  EXPECT_EQ(status(), BreakSurfaceStatus::AcknowledgedVisible);

  // The reviews that follow keep it, its countdown running, while the new host has not shown them.
  review_at(500ms, 299);
  EXPECT_TRUE(overlays->shown);
  EXPECT_EQ(overlays->texts.back(), "Short break: 4:59 left");
  review_at(1500ms, 298);
  EXPECT_TRUE(overlays->shown);
  host->set_drawing(true);
  review_at(2500ms);
  EXPECT_FALSE(overlays->shown);

  // Paused by hand: the break is off the screen by the user's wish.
  state->scheduler->pause_manually();
  host->set_drawing(false);
  stand_in.window_left_screen(app, "overlay-0");
  EXPECT_FALSE(overlays->shown);
}

TEST_F(BreakStandInTest, AWindowGoneWithItsHostBeforeItsRequestWasSeenFallsBackAtOnce) {
  const SurfaceRequest request = break_shown();
  host->set_drawing(false);
  stand_in.window_left_screen(app, "overlay-0");
  ASSERT_TRUE(overlays->shown);
  EXPECT_EQ(status(), BreakSurfaceStatus::FallbackNotified);
  EXPECT_EQ(current_break_surface_intent(*state)->request_id, request.request_id);
  // The break ends before the windows come back: nothing is left on screen.
  state->scheduler->skip_phase(SkipSource::Unknown);
  review_at(1000ms);
  EXPECT_FALSE(overlays->shown);
}

}  // namespace
}  // namespace tovrane::testing
