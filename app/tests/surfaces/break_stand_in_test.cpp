// A break whose windows are not on screen (their page host stopped, died or has not shown them)
// is drawn by the shell itself, with its time left, until its windows are back or the break is
// over: within a second of the break asking for them, at once where no page host answers, a few
// seconds after windows that were on screen left it. A request still waiting for its page counts
// as fallen back only once that was drawn. The looks and the drawing are the main thread's; the
// runtime's worker never waits for them.
#include "surfaces/break_stand_in.h"
#include "surfaces/break_windows_services.h"
#include "surfaces/break_windows_support.h"
#include "surfaces/main_thread_queue.h"
#include "surfaces/surface_ops.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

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
    drawn_on = std::this_thread::get_id();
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
  std::thread::id drawn_on;
  std::size_t monitors = 0;
  std::vector<std::string> texts;
  int hides = 0;
};

// The stand-in's waits on virtual time: each ends at a time of the test's wall clock, and runs
// when the test moves the clock past it.
class VirtualWaits {
 public:
  explicit VirtualWaits(std::shared_ptr<runtime::testing::FakeWallClock> clock) : clock_(std::move(clock)) {}

  BreakStandInTimer timer() {
    return [this](std::chrono::milliseconds wait, std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      due_.emplace(clock_->now() + std::chrono::nanoseconds(wait).count(), std::move(fn));
    };
  }
  // Moves the clock on by `d`; every wait that ends meanwhile runs at its end.
  void pass(std::chrono::milliseconds d) {
    const runtime::UnixNanos until = clock_->now() + std::chrono::nanoseconds(d).count();
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (due_.empty() || due_.begin()->first > until) break;
        clock_->set(due_.begin()->first);
        fn = std::move(due_.begin()->second);
        due_.erase(due_.begin());
      }
      fn();
    }
    clock_->set(until);
  }

 private:
  std::shared_ptr<runtime::testing::FakeWallClock> clock_;
  std::mutex mutex_;
  std::multimap<runtime::UnixNanos, std::function<void()>> due_;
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

  // The break's windows asked for as the timer listener asks for them, through the program's
  // break windows; `answering`: whether a page host answers as it does.
  void break_asked_for(SurfaceOps& ops, bool drawing, bool answering) {
    for (const auto& label : host->window_labels()) (void)host->destroy(label);
    state->overlay_route->set(std::nullopt);
    state->scheduler->full_reset();
    clear_active_break_surface_intent(app, *state);
    overlays->hide_break_stand_in();
    overlays->texts.clear();
    host->set_drawing(drawing);
    host->set_pages_answering(answering);
    start_break(BreakType::Short);
    ASSERT_TRUE(ops.show_automatic_break_surface(app, BreakType::Short).ok());
  }

  std::shared_ptr<StandInOverlays> overlays = std::make_shared<StandInOverlays>();
  VirtualWaits waits{clock};
  BreakStandIn stand_in{waits.timer(), 3s};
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

struct FirstSecondCase {
  const char* name;
  settings::BreakMode mode;
  bool drawing;    // the page host draws the windows it is asked for
  bool answering;  // the page host is there and answers
  std::optional<std::chrono::milliseconds> drawn_at;  // none: never drawn
  BreakSurfaceStatus status;
};

// Nothing but the break's own start and the watch's clock: no timer tick comes to look (the
// worker may be held up), and the break is on screen in some form from its first second.
TEST_F(BreakStandInTest, ABreakIsOnScreenInSomeFormFromItsFirstSecond) {
  using S = BreakSurfaceStatus;
  using M = settings::BreakMode;
  const std::vector<FirstSecondCase> cases = {
      {"overlays the host never draws", M::Fullscreen, false, true, 1000ms, S::FallbackNotified},
      {"overlays, no host answering", M::Fullscreen, false, false, 0ms, S::FallbackNotified},
      {"the light card the host never draws", M::Light, false, true, 1000ms, S::AcknowledgedVisible},
      {"the light card, no host answering", M::Light, false, false, 0ms, S::AcknowledgedVisible},
      {"overlays that come", M::Fullscreen, true, true, std::nullopt, S::Requested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_settings([&](settings::AppSettings& s) { s.break_mode = c.mode; });
    const auto ops = make_break_window_ops(waits.timer());
    break_asked_for(*ops, c.drawing, c.answering);
    if (c.drawn_at == 0ms) {
      EXPECT_TRUE(overlays->shown) << "a host that does not answer is not waited for";
    } else {
      waits.pass(999ms);
      EXPECT_FALSE(overlays->shown) << "drawn before the windows had their second";
      EXPECT_NE(current_break_surface_intent(*state)->status, S::FallbackNotified);
      waits.pass(1ms);
      EXPECT_EQ(overlays->shown, c.drawn_at.has_value());
      waits.pass(10s);
      EXPECT_EQ(overlays->shown, c.drawn_at.has_value());
    }
    if (c.drawn_at) EXPECT_EQ(overlays->texts.front(), "Short break: 5:00 left");
    EXPECT_EQ(intent_status_name(current_break_surface_intent(*state)->status), intent_status_name(c.status));
    // The windows come: the stand-in goes.
    host->set_drawing(true);
    host->set_pages_answering(true);
    ops->keep_break_on_screen(app, state->scheduler->get_state(), clock->now());
    EXPECT_FALSE(overlays->shown);
    // Whatever this break's watch still has to look at, it looks at before the next case.
    waits.pass(10s);
    EXPECT_FALSE(overlays->shown);
  }
}

TEST_F(BreakStandInTest, WindowsThatWereOnScreenAreNotWaitedForOnceNoPageHostAnswers) {
  break_shown();
  review_at(0ms);
  // The host went; the new one is not ready yet.
  host->set_drawing(false);
  host->set_pages_answering(false);
  review_at(100ms);
  EXPECT_TRUE(overlays->shown);
  EXPECT_EQ(status(), BreakSurfaceStatus::FallbackNotified);
}

// The worker asks for the looks and the drawing and goes on; the main thread does them when it
// gets to them, and what is recorded follows what was drawn there.
TEST_F(BreakStandInTest, NeitherTheWatchNorItsDrawingMakesTheWorkerWaitForTheMainThread) {
  auto queued = std::make_shared<QueuedMainThreadHost>();
  queued->set_monitors({monitor("left", 0, 0, 1920, 1080, 1.0, true)});
  ShellServices services = with_surface_environments();
  services.break_windows = env_now;
  services.native_overlays = overlays;
  AppHandle on_queue(queued, executor, std::make_shared<AppContext>(build_app_context()), services);
  on_queue.set_state(state);
  start_break(BreakType::Short);
  ASSERT_TRUE(show_break_surface(on_queue, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt).ok());
  queued->run_posted();
  queued->set_drawing(false);

  EXPECT_TRUE(ends_without_the_main_thread(*executor, *queued, [&] {
    stand_in.arm(on_queue);
    stand_in.review(on_queue, state->scheduler->get_state(), clock->now());
  }));
  EXPECT_GT(queued->posted(), 0u);
  queued->run_posted();
  EXPECT_FALSE(overlays->shown);

  // The watch's second is over: its look is the main thread's too.
  waits.pass(1s);
  EXPECT_FALSE(overlays->shown) << "drawn before the main thread got to it";
  EXPECT_EQ(status(), BreakSurfaceStatus::Requested);
  queued->run_posted();
  ASSERT_TRUE(overlays->shown);
  EXPECT_EQ(overlays->drawn_on, std::this_thread::get_id());
  EXPECT_EQ(status(), BreakSurfaceStatus::FallbackNotified);

  // Ticks that come faster than the main thread gets to them leave it one look, at the newest.
  EXPECT_TRUE(ends_without_the_main_thread(*executor, *queued, [&] {
    TimerState latest = state->scheduler->get_state();
    for (std::uint32_t left : {299u, 298u, 297u}) {
      latest.remaining_seconds = left;
      stand_in.review(on_queue, latest, clock->now());
    }
  }));
  EXPECT_EQ(queued->posted(), 1u);
  queued->run_posted();
  EXPECT_EQ(overlays->texts.back(), "Short break: 4:57 left");

  // The break ends: taken down by the main thread, still without a wait on the worker.
  state->scheduler->skip_phase(SkipSource::Unknown);
  EXPECT_TRUE(ends_without_the_main_thread(*executor, *queued, [&] {
    stand_in.review(on_queue, state->scheduler->get_state(), clock->now());
  }));
  EXPECT_TRUE(overlays->shown);
  queued->run_posted();
  EXPECT_FALSE(overlays->shown);
}

}  // namespace
}  // namespace tovrane::testing
