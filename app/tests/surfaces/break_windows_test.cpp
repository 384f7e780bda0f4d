// The break surfaces against the recording shell: overlays per monitor, the light card, routes,
// concealment and reuse, previews and the full break on request.
#include "surfaces/break_windows_support.h"
#include "surfaces/main_thread_queue.h"

#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging_testing.h"

namespace tovrane {
namespace {

using testing::BreakWindowsTest;
using testing::monitor;
using shell::PhysicalRect;
using P = settings::LightBreakPosition;

// --- one overlay per monitor ---------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  // Monitors in the order the shell lists them. That order decides the labels: entry 0 gets
  // overlay-0, entry 1 gets overlay-1.
  std::vector<shell::Monitor> monitors;
};

// Runs full-screen requests over three monitor layouts in one fixture and reads back what the
// recording shell was asked for. Host, route and scheduler outlive a case, so each pass first
// takes them back to a blank state.
TEST_F(BreakWindowsTest, OneOverlayPerMonitorCoversItsExactPhysicalBounds) {
  const std::vector<LayoutCase> cases = {
      {"one monitor", {monitor("a", 0, 0, 1920, 1080, 1.0, true)}},
      {"two, mixed scale, second left of the origin",
       {monitor("a", 0, 0, 3840, 2160, 1.5, true), monitor("b", -1920, 0, 1920, 1080, 1.0)}},
      {"three, negative origins, a scale below 1",
       {monitor("a", 0, 0, 2560, 1440, 1.25, true), monitor("b", -2560, -1440, 2560, 1440, 2.0),
        monitor("c", 2560, 137, 1366, 768, 0.75)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An overlay left from the case before would be reused instead of created, and its
    // configuration would still describe the old monitor.
    for (const auto& label : host->window_labels()) (void)host->destroy(label);
    // With its windows gone, the remembered route would describe pages that no longer exist. The
    // route is part of what decides how an overlay is reused.
    state->overlay_route->set(std::nullopt);
    state->scheduler->stop_and_reset();
    host->set_monitors(c.monitors);
    state->scheduler->full_reset();
    // A surface is opened only for a break of the same kind that is running, so the scheduler has
    // to be on a short break before the request.
    start_break(BreakType::Short);

    auto shown =
        show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, settings::BreakMode::Fullscreen);
    ASSERT_TRUE(shown.ok()) << shown.error();
    ASSERT_TRUE(shown.value().has_value());

    for (std::size_t i = 0; i < c.monitors.size(); ++i) {
      const shell::Monitor& m = c.monitors[i];
      const std::string label = "overlay-" + std::to_string(i);
      const auto* w = host->window(label);
      ASSERT_NE(w, nullptr) << label;
      EXPECT_EQ(host->physical_bounds(label).value(), m.physical) << label;
      // The window is created in logical units, physical divided by scale, and a scale below 1
      // counts as 1. So 3840 at 1.5 gives a width of 2560, an x of -2560 at 2.0 gives -1280, and
      // 1366 at 0.75 stays 1366.
      const double scale = std::max(m.scale_factor, 1.0);
      EXPECT_DOUBLE_EQ(w->config.size.width, m.physical.width / scale) << label;
      EXPECT_DOUBLE_EQ(w->config.size.height, m.physical.height / scale) << label;
      EXPECT_DOUBLE_EQ(w->config.position->x, m.physical.x / scale) << label;
      EXPECT_DOUBLE_EQ(w->config.position->y, m.physical.y / scale) << label;
      EXPECT_TRUE(w->visible && w->always_on_top) << label;
      // `config` is what the window was created with, `visible` above is its present state.
      // Created hidden and shown later, the overlay can be moved to its monitor before it appears.
      EXPECT_FALSE(w->config.visible || w->config.decorations || w->config.resizable) << label;
      EXPECT_TRUE(w->config.skip_taskbar && w->config.focus && w->config.visible_on_all_workspaces) << label;
      EXPECT_TRUE(w->config.freeze_when_hidden) << label;
      // The native background and the colour in the start script are the same, 0F2027, written in
      // two forms. A change to one needs the same change in the other.
      EXPECT_EQ(w->config.background, (shell::Rgba{0x0F, 0x20, 0x27, 0xFF})) << label;
      EXPECT_NE(w->config.initialization_script.find("#0f2027"), std::string::npos) << label;
      EXPECT_EQ(w->config.title, "Tovrane Break");
      // The token ends in the length of the break in seconds: 5 minutes from the fixture's
      // configuration give 300. Its colons arrive as %3A. The request id is read from the result,
      // since a new request gets a new id and the cases share one state.
      EXPECT_EQ(w->config.url, "/overlay?theme=forest&surfaceToken=short%3A0%3A300&surfaceRequestId=" +
                                   std::to_string(shown.value()->request_id));
    }
    // Labels run from 0 without gaps, so the label after the last monitor must be free. This
    // catches an overlay too many.
    EXPECT_FALSE(host->has_window("overlay-" + std::to_string(c.monitors.size())));
    // The remembered route has no leading slash while the window's url has one, hence the
    // `substr(1)`.
    EXPECT_EQ(state->overlay_route->get(), host->window("overlay-0")->config.url.substr(1));
  }
}

// Pins the whole call sequence for two monitors. One overlay is finished, up to its hook script,
// before the next is created, and both load the same route.
TEST_F(BreakWindowsTest, EachNewOverlayIsPlacedThenShownThenSignalled) {
  host->set_monitors({monitor("a", 0, 0, 1920, 1080, 1.0, true), monitor("b", 1920, 0, 1280, 1024)});
  start_break(BreakType::Long);
  // Drops what was recorded during the set-up, so the exact comparison below covers the surface
  // request alone.
  host->clear_calls();
  auto shown = show_break_surface(app, BreakType::Long, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(shown.ok());
  // The long break lasts 15 minutes, so the token ends in 900. The fixture is new for this test,
  // so its first request has id 1.
  const std::string route = "/overlay?theme=forest&surfaceToken=long%3A0%3A900&surfaceRequestId=1";
  const std::string hook(kShowHookScript);
  EXPECT_EQ(window_calls(), (std::vector<std::string>{
                                "create overlay-0 " + route, "set_physical_bounds overlay-0 0,0",
                                "set_always_on_top overlay-0 true", "show overlay-0",
                                "set_always_on_top overlay-0 true", "eval overlay-0 " + hook,
                                "create overlay-1 " + route, "set_physical_bounds overlay-1 1920,0",
                                "set_always_on_top overlay-1 true", "show overlay-1",
                                "set_always_on_top overlay-1 true", "eval overlay-1 " + hook}));
  // The watchdog waits for the acknowledgement.
  ASSERT_TRUE(testing::eventually([&] {
    // The wait is entered on the executor's thread, possibly after the request has returned. So
    // the test polls, and takes the same mutex under which the parked sleep notes its duration.
    std::lock_guard lock(mutex);
    return parked.size() == 1;
  }));
  EXPECT_EQ(parked[0], std::chrono::milliseconds(3000));
}

TEST_F(BreakWindowsTest, ZeroMonitorsFallsBackToTheLightCard) {
  host->set_monitors({});
  // The break itself is valid, so the failure below comes from the missing monitors and not from a
  // request that does not fit the timer.
  start_break(BreakType::Short);
  auto shown =
      show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, settings::BreakMode::Fullscreen);
  // Without a monitor the card has nowhere to go either: both failures are reported.
  ASSERT_FALSE(shown.ok());
  // The two reasons are joined in the order they were tried. Code that matches on this text has to
  // expect both halves.
  EXPECT_EQ(shown.error(),
            "fullscreen overlay failed: No break overlay windows were requested; light fallback failed: No monitors found");
  // The intent stays recorded with the status Failed instead of being cleared, so the failure can
  // still be read afterwards.
  EXPECT_EQ(current_break_surface_intent(*state)->status, BreakSurfaceStatus::Failed);
}

struct CardSeenCase {
  const char* name;
  int drawn_after_looks;  // -1: never
  // The waits expected between looks. There is none before the first look, so a card seen at the
  // third look costs two waits.
  std::vector<std::chrono::milliseconds> waits;
  // The status once the looking has ended. Requested means that the fallback was never confirmed.
  BreakSurfaceStatus status;
};

// The card is a page of the same host as the overlays that failed: it is the fallback once it is
// seen on the screen, not once it is made.
TEST_F(BreakWindowsTest, AFailedOverlayFallsBackToTheLightCardOnceTheCardIsOnScreen) {
  using namespace std::chrono_literals;
  // A look comes first, then a 250 ms wait before the next one. A card that never appears uses up
  // eight waits, 8 x 250 ms = 2 s, after which the looking ends and the status is left as it was.
  const std::vector<CardSeenCase> cases = {
      {"on screen at the first look", 0, {}, BreakSurfaceStatus::FallbackNotified},
      {"on screen at the third look", 2, {250ms, 250ms}, BreakSurfaceStatus::FallbackNotified},
      {"never on screen", -1, std::vector<std::chrono::milliseconds>(8, 250ms), BreakSurfaceStatus::Requested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& label : host->window_labels()) (void)host->destroy(label);
    state->overlay_route->set(std::nullopt);
    state->scheduler->full_reset();
    // The intent of the case before may already be FallbackNotified, which would satisfy the
    // polling below before this case had done anything.
    clear_active_break_surface_intent(app, *state);
    // Drawing starts switched on only where the card is to be seen at the first look. The other
    // cases create the card but keep it off the screen.
    host->set_drawing(c.drawn_after_looks == 0);
    std::vector<BreakSurfaceStatus> while_waiting;
    {
      std::lock_guard lock(mutex);
      // The scripted sleeps take their number from the size of this list, so it must be empty for
      // the first wait of a case to be number 1.
      slept.clear();
    }
    // The action runs inside the wait, before it returns. In the second case drawing is switched
    // on during wait 2, so the look that follows, the third, is the first to find the card.
    script_sleeps([&](int n) {
      while_waiting.push_back(current_break_surface_intent(*state)->status);
      if (n == c.drawn_after_looks) host->set_drawing(true);
    });
    start_break(BreakType::Short);
    // Only the creation of overlay-0 fails. The light card goes through the same host under
    // another label and succeeds.
    host->fail_next("create", "overlay-0", "no display");
    auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
    // The request counts as successful although the overlay failed, because the card was opened in
    // its place. Whether the card is really seen is settled later, on the executor.
    ASSERT_TRUE(shown.ok()) << shown.error();
    ASSERT_TRUE(host->has_window("light-break"));
    // The host already calls the card visible in all three cases, even while nothing is drawn.
    // That flag alone therefore cannot confirm the fallback.
    EXPECT_TRUE(host->window("light-break")->visible);

    // The number of waits is not enough where a card is found: the status is written after the
    // last wait, so it is polled too. In the case without a card the status does not change and
    // only the waits are counted.
    ASSERT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mutex);
      return slept.size() == c.waits.size() &&
             (c.drawn_after_looks < 0 ||
              current_break_surface_intent(*state)->status == BreakSurfaceStatus::FallbackNotified);
    }));
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(slept, c.waits);
    }
    // Each wait noted the status it saw, so this shows that the fallback was not recorded before
    // the look that found the card.
    for (const auto status : while_waiting) EXPECT_EQ(status, BreakSurfaceStatus::Requested);
    const auto intent = current_break_surface_intent(*state);
    // Comparing the names makes a failed check print readable words instead of enum values.
    EXPECT_EQ(intent_status_name(intent->status), intent_status_name(c.status));
    if (c.status == BreakSurfaceStatus::FallbackNotified) {
      // The reason keeps the overlay's own error behind a fixed prefix, so the cause survives even
      // though the card took over.
      EXPECT_EQ(intent->suppression_reason, "fullscreen-request-failed: Failed to create overlay window: no display");
    }
  }
  host->set_drawing(true);
}

// Looking for the card is the main thread's: the worker goes on meanwhile, and nothing is recorded
// before the main thread has seen the card.
TEST_F(BreakWindowsTest, LookingForTheFallbackCardLeavesTheWorkerFree) {
  // This host holds back work posted to the main thread until `run_posted` is called, so the test
  // decides when the look happens.
  auto queued = std::make_shared<testing::QueuedMainThreadHost>();
  queued->set_monitors({monitor("main", 0, 0, 1920, 1080, 1.0, true)});
  // A second handle with another host but the same executor, services and state, so the intent it
  // records is readable through the fixture's `state`.
  AppHandle on_queue(queued, executor, std::make_shared<AppContext>(build_app_context()), app.services());
  on_queue.set_state(state);
  start_break(BreakType::Short);
  queued->fail_next("create", "overlay-0", "no display");
  ASSERT_TRUE(show_break_surface(on_queue, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt).ok());

  // The look is queued for the main thread; the worker runs other work in the meantime.
  ASSERT_TRUE(testing::eventually([&] { return queued->posted() > 0; }));
  EXPECT_TRUE(testing::ends_without_the_main_thread(*executor, *queued, [] {}));
  // The look is still in the queue, so nothing may claim yet that the card was seen.
  EXPECT_EQ(current_break_surface_intent(*state)->status, BreakSurfaceStatus::Requested);

  // Runs the queued look on this thread. The status is then polled, since the worker has to take
  // up the answer before it records it.
  queued->run_posted();
  ASSERT_TRUE(testing::eventually(
      [&] { return current_break_surface_intent(*state)->status == BreakSurfaceStatus::FallbackNotified; }));
}

// A request that does not fit the timer is no error: the result is ok and holds an empty optional.
// Callers have to check both, as `ok()` alone does not mean that a surface is open.
TEST_F(BreakWindowsTest, NothingIsShownForAnotherBreakOrAManualPause) {
  start_break(BreakType::Long);
  auto wrong_kind = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(wrong_kind.ok());
  EXPECT_FALSE(wrong_kind.value().has_value());
  // The kind now matches the running break, so the manual pause is the only thing left that can
  // stop the request.
  state->scheduler->pause_manually();
  auto paused = show_break_surface(app, BreakType::Long, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(paused.ok());
  EXPECT_FALSE(paused.value().has_value());
  EXPECT_TRUE(host->window_labels().empty());
  // Turned down before anything was recorded: there is no intent left that a later acknowledgement
  // or clean-up could act on.
  EXPECT_FALSE(current_break_surface_intent(*state).has_value());
}

// No break is started here, unlike in the tests above. The route carries neither token nor request
// id, so this overlay is not tied to a break.
TEST_F(BreakWindowsTest, TheClockOutOverlayNeedsNoBreak) {
  host->set_monitors({monitor("a", 0, 0, 1920, 1080, 1.0, true), monitor("b", 1920, 0, 1920, 1080)});
  auto shown = show_clock_out_overlay(app);
  ASSERT_TRUE(shown.ok());
  // The value is the number of overlays shown, one per monitor.
  EXPECT_EQ(shown.value(), 2u);
  EXPECT_EQ(host->window("overlay-1")->config.url, "/overlay?type=clockout&theme=clockout");
  EXPECT_TRUE(host->window("overlay-1")->visible);
}

TEST_F(BreakWindowsTest, MonitorListAsThePagesSeeIt) {
  // The first monitor has an empty name and a scale other than 1, to show the substitute name and
  // that sizes are passed on unscaled.
  host->set_monitors({monitor("", -1280, 0, 1280, 1024, 1.25), monitor("DP-1", 0, 0, 2560, 1440, 1.0, true)});
  auto monitors = list_monitors(app);
  ASSERT_TRUE(monitors.ok());
  ASSERT_EQ(monitors.value().size(), 2u);
  // The exact text is compared, so the order of the keys counts too. The size stays at the
  // physical 1280 x 1024 and is not divided by 1.25.
  EXPECT_EQ(monitor_info_json(monitors.value()[0]).dump(),
            R"({"name":"Unknown","size":[1280,1024],"position":[-1280,0],"scaleFactor":1.25})");
  EXPECT_EQ(monitor_info_json(monitors.value()[1]).dump(),
            R"({"name":"DP-1","size":[2560,1440],"position":[0,0],"scaleFactor":1.0})");
}

// --- the light card --------------------------------------------------------------------------------

struct CornerCase {
  const char* name;
  shell::Monitor screen;
  // The setting under test; the expected rectangle below is in physical pixels and includes the
  // monitor's origin.
  P position;
  PhysicalRect expected;
};

// The card is 380 logical units square with a margin of 24, both multiplied by the scale. On a
// plain 1920 x 1080 monitor the bottom-right corner is x = 1920 - 380 - 24 = 1516 and y = 1080 -
// 380 - 24 = 676. Centred it is (1920 - 380) / 2 = 770 and (1080 - 380) / 2 = 350, with no margin.
TEST(LightCardPlacement, CornersSitInsideTheMonitorsWorkArea) {
  shell::Monitor panel = monitor("panel below", 0, 0, 1920, 1080);
  // The panel takes 40 pixels from the work area while the monitor keeps its full height. The
  // card's y becomes 1040 - 380 - 24 = 636 instead of 676.
  panel.work_area = {0, 0, 1920, 1040};
  shell::Monitor right_of_origin = monitor("primary right of another", 1920, 0, 1920, 1080);
  // The origin is added after the corner is worked out: x = -1920 + 24 = -1896 and y = -200 + 1080
  // - 380 - 24 = 476.
  shell::Monitor left_of_origin = monitor("primary left of the origin", -1920, -200, 1920, 1080);
  // At scale 2 the card is 760 and the margin 48, which gives x = 3840 - 760 - 48 = 3032 and y =
  // 2160 - 760 - 48 = 1352.
  shell::Monitor hidpi = monitor("4K at 200 %", 0, 0, 3840, 2160, 2.0);
  // Bottom-right would give x = 100 + 300 - 380 - 24 = -4, left of the work area, so the position
  // is held at its origin, 100 and 50. The size is not reduced, and the card reaches past the far
  // edges.
  shell::Monitor tiny = monitor("smaller than the card", 100, 50, 300, 200);
  const std::vector<CornerCase> cases = {
      {"bottom-right", monitor("m", 0, 0, 1920, 1080), P::BottomRight, {1516, 676, 380, 380}},
      {"center", monitor("m", 0, 0, 1920, 1080), P::Center, {770, 350, 380, 380}},
      {"top-right", monitor("m", 0, 0, 1920, 1080), P::TopRight, {1516, 24, 380, 380}},
      {"top-left", monitor("m", 0, 0, 1920, 1080), P::TopLeft, {24, 24, 380, 380}},
      {"bottom-left", monitor("m", 0, 0, 1920, 1080), P::BottomLeft, {24, 676, 380, 380}},
      {"above a bottom panel", panel, P::BottomRight, {1516, 636, 380, 380}},
      {"origin added", right_of_origin, P::TopLeft, {1944, 24, 380, 380}},
      {"origin added, bottom-right", right_of_origin, P::BottomRight, {3436, 676, 380, 380}},
      {"negative origin", left_of_origin, P::BottomLeft, {-1896, 476, 380, 380}},
      {"scaled", hidpi, P::BottomRight, {3032, 1352, 760, 760}},
      {"clamped to the work area", tiny, P::BottomRight, {100, 50, 380, 380}},
  };
  for (const auto& c : cases) {
    MonitorInfo m;
    m.width = c.screen.physical.width;
    m.height = c.screen.physical.height;
    m.x = c.screen.physical.x;
    m.y = c.screen.physical.y;
    m.scale_factor = c.screen.scale_factor;
    // The whole monitor and its work area are passed separately. If the work area were left out,
    // the case with the panel could not differ from the plain one.
    m.work_area = c.screen.work_area;
    EXPECT_EQ(card_bounds(m, c.position, {380, 380}), c.expected) << c.name;
  }
}

TEST_F(BreakWindowsTest, LightModeShowsTheCardOnThePrimaryMonitorWithoutTakingFocus) {
  // The primary monitor is listed second, so a card that simply took the first entry would land on
  // the left one.
  host->set_monitors({monitor("left", -1920, 0, 1920, 1080), monitor("main", 0, 0, 2560, 1440, 1.0, true)});
  update_settings([](settings::AppSettings& s) {
    s.break_mode = settings::BreakMode::Light;
    s.light_break_position = P::TopRight;
  });
  start_break(BreakType::Short);
  host->clear_calls();
  auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(shown.ok());
  ASSERT_TRUE(shown.value().has_value());
  // The card has its final status as soon as the request returns, whereas an overlay stays
  // Requested until its page answers.
  EXPECT_EQ(shown.value()->status, BreakSurfaceStatus::AcknowledgedVisible);
  // The card is shown by a call that does not activate it, and it is raised once, not again after
  // showing as an overlay is. The x of 2156 is 2560 - 380 - 24.
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"create light-break /light-break?type=short",
                                                      "set_physical_bounds light-break 2156,24",
                                                      "set_always_on_top light-break true",
                                                      "show_without_activating light-break",
                                                      "eval light-break " + std::string(kShowHookScript)}));
  const auto* card = host->window("light-break");
  EXPECT_TRUE(card->config.transparent);
  EXPECT_FALSE(card->config.focus);
  EXPECT_EQ(card->config.background, (shell::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(host->physical_bounds("light-break").value(), (PhysicalRect{2156, 24, 380, 380}));
}

TEST_F(BreakWindowsTest, ALongBreakCardLoadsTheLongCardPage) {
  // The mode comes from the settings here, since the request below passes no mode of its own.
  update_settings([](settings::AppSettings& s) { s.break_mode = settings::BreakMode::Light; });
  start_break(BreakType::Long);
  host->clear_calls();
  auto shown = show_break_surface(app, BreakType::Long, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(shown.ok());
  ASSERT_TRUE(shown.value().has_value());
  EXPECT_EQ(shown.value()->status, BreakSurfaceStatus::AcknowledgedVisible);
  EXPECT_EQ(host->window("light-break")->config.url, "/light-break?type=long");
}

// A card the shell could not put on the screen is a failed surface, never one the user saw.
TEST_F(BreakWindowsTest, ALightCardThatCannotBeShownFailsTheSurface) {
  update_settings([](settings::AppSettings& s) { s.break_mode = settings::BreakMode::Light; });
  start_break(BreakType::Short);
  // The card is created and placed normally; only the step that puts it on the screen fails.
  host->fail_next("show_without_activating", "light-break", "the window manager refused");
  auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
  // With light mode chosen from the start there is no further surface to fall back on, so the
  // shell's error is returned unchanged.
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "the window manager refused");
  const auto intent = current_break_surface_intent(*state);
  ASSERT_TRUE(intent.has_value());
  EXPECT_EQ(intent->status, BreakSurfaceStatus::Failed);
  EXPECT_EQ(intent->suppression_reason, "the window manager refused");
}

TEST_F(BreakWindowsTest, ASecondCardReplacesTheFirstAfterAPause) {
  start_break(BreakType::Short);
  // Calls the window function directly, without a request or an intent, to look at the replacement
  // alone.
  ASSERT_TRUE(create_light_break_window(app, "light-break?type=short", P::Center).ok());
  host->clear_calls();
  ASSERT_TRUE(create_light_break_window(app, "light-break?type=long", P::Center).ok());
  auto calls = window_calls();
  ASSERT_GE(calls.size(), 2u);
  // The old card has to go first because both use the label light-break.
  EXPECT_EQ(calls[0], "close light-break");
  EXPECT_EQ(calls[1], "create light-break /light-break?type=long");
  // Clearing the calls did not clear this list, so a single entry also shows that the first card,
  // with nothing to replace, did not pause.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)}));
  EXPECT_EQ(pause_marks, (std::vector<std::size_t>{1}));  // after the close, before the create
}

// --- routes ------------------------------------------------------------------------------------------

TEST(OverlayRoutes, EveryValueIsPercentEncoded) {
  // Filled in by hand, as the route needs only the token and the request id. In the second theme
  // below, the é is encoded byte by byte from its UTF-8 form, which gives %C3%A9.
  ActiveBreakSurfaceIntent intent;
  intent.token = "short:3:300";
  intent.request_id = 12;
  EXPECT_EQ(overlay_route_for_intent("ocean", intent),
            "overlay?theme=ocean&surfaceToken=short%3A3%3A300&surfaceRequestId=12");
  // A theme text that tries to add its own keys stays one value.
  EXPECT_EQ(overlay_route_for_intent("ocean&surfaceToken=x#y z/é", intent),
            "overlay?theme=ocean%26surfaceToken%3Dx%23y%20z%2F%C3%A9&surfaceToken=short%3A3%3A300&surfaceRequestId=12");
  // Letters, digits and these four marks pass unchanged. The cases above show that a colon, an
  // ampersand, a hash, a space and even a slash are encoded.
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
}

TEST_F(BreakWindowsTest, ARouteRefreshScriptQuotesTheRoute) {
  host->add_window("overlay-0");
  // However many slashes lead the route, one is left. The quote and the backslash are there to
  // break out of the script's string if they were not escaped.
  ASSERT_TRUE(refresh_overlay_route(app, "overlay-0", "///overlay?theme=a\"b\\c").ok());
  // The script compares path and query first, so a page already on the route is not loaded again.
  EXPECT_EQ(host->calls().back(),
            "eval overlay-0 if ((window.location.pathname + window.location.search) !== \"/overlay?theme=a\\\"b\\\\c\") "
            "{ window.location.replace(\"/overlay?theme=a\\\"b\\\\c\"); }");
}

TEST(WindowLabels, OverlayIndexes) {
  EXPECT_EQ(parse_overlay_window_index("overlay-0"), 0u);
  // The largest 64-bit value, 2^64 - 1, is still accepted. One more, in the list below, is
  // rejected instead of wrapping round to 0.
  EXPECT_EQ(parse_overlay_window_index("overlay-18446744073709551615"), 18446744073709551615u);
  // The whole rest of the label must be digits and the prefix is case-sensitive. This also keeps
  // preview windows from being taken for overlays, although their labels begin with overlay- too.
  for (const char* label : {"overlay-", "overlay-1a", "overlay-preview-1", "overlay-18446744073709551616",
                            "overlay-123456789012345678901", "settings", "Overlay-1"}) {
    EXPECT_FALSE(parse_overlay_window_index(label).has_value()) << label;
  }
  // The general form takes the prefix as an argument, which is how preview labels get their index.
  EXPECT_EQ(parse_window_label_index("overlay-preview-2", "overlay-preview-"), 2u);
}

TEST_F(BreakWindowsTest, RandomThemeIsOneOfTheEightAndOtherTextsPassThrough) {
  // The low three bits pick the theme: 0 and 7 are the ends of the table, 8 comes round to 0, and
  // 13 gives 5.
  for (std::uint64_t v : {0u, 7u, 8u, 13u}) {
    random_value = v;
    EXPECT_EQ(resolve_break_theme(app, "random"), kBuiltinBreakThemes[v & 7]);
  }
  // Only the exact lower-case word asks for a random theme. Other texts are returned as they are,
  // without a check against the built-in names.
  EXPECT_EQ(resolve_break_theme(app, "Random"), "Random");
  EXPECT_EQ(resolve_break_theme(app, "custom"), "custom");
}

// --- concealment and reuse --------------------------------------------------------------------------

TEST_F(BreakWindowsTest, ConcealHidesOnlyTheOverlaysAndForgetsTheRoute) {
  std::vector<std::string> crumbs;
  set_breadcrumb_sink([&](const Breadcrumb& b) { crumbs.push_back(b.message); });
  host->add_window("overlay-0", true);
  // Shares the first part of its label with the overlays, so hiding by a plain prefix match would
  // wrongly include it.
  host->add_window("overlay-preview-0", true);
  host->add_window("overlay-1", true);
  state->overlay_route->set(std::string("overlay?x"));
  ASSERT_TRUE(conceal_overlay_windows(app).ok());
  // The sink refers to the local `crumbs`, so it must be removed before the test returns.
  set_breadcrumb_sink(nullptr);
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"hide overlay-0", "hide overlay-1"}));
  EXPECT_TRUE(host->window("overlay-preview-0")->visible);
  // Without a route the next request treats the hidden windows as concealed: it offers them the
  // new route and shows them again.
  EXPECT_FALSE(state->overlay_route->get().has_value());
  EXPECT_EQ(crumbs, (std::vector<std::string>{"overlay-0 hide (conceal_transient_window)",
                                              "overlay-1 hide (conceal_transient_window)"}));
}

TEST_F(BreakWindowsTest, AFailedConcealStopsAndKeepsTheRoute) {
  host->add_window("overlay-0", true);
  host->add_window("overlay-1", true);
  // The first of the two fails, which shows that the second is not even tried.
  host->fail_next("hide", "overlay-0", "gone");
  state->overlay_route->set(std::string("overlay?x"));
  auto s = conceal_overlay_windows(app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "gone");
  EXPECT_TRUE(host->window("overlay-1")->visible);
  // Overlays are still on the screen, so the route they display must stay known.
  EXPECT_TRUE(state->overlay_route->get().has_value());
}

struct ReuseCase {
  const char* name;
  std::optional<std::string> previous_route;  // "same" stands for the route of this request
  std::vector<std::string> expected;          // for overlay-0: A adoption, R the route refresh, H the hook
};

TEST_F(BreakWindowsTest, ExistingOverlaysAreReusedByTheirRouteState) {
  // What happens depends on the remembered route. The same route is shown and signalled again
  // without touching the page; another one only gets the two route scripts, as the window is
  // already up; none at all means the window was hidden and needs both.
  const std::vector<ReuseCase> cases = {
      {"same route, still shown", "same",
       {"set_physical_bounds overlay-0 0,0", "show overlay-0", "set_always_on_top overlay-0 true", "eval overlay-0 H"}},
      {"another route, still shown", "overlay?theme=old",
       {"set_physical_bounds overlay-0 0,0", "eval overlay-0 A", "eval overlay-0 R"}},
      // A page waiting in standby is offered the route in place before the refresh would reload it.
      {"concealed since the last break", std::nullopt,
       {"set_physical_bounds overlay-0 0,0", "eval overlay-0 A", "eval overlay-0 R", "show overlay-0",
        "set_always_on_top overlay-0 true", "eval overlay-0 H"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)host->destroy("overlay-0");
    // The window is visible exactly when a route is remembered, which matches what concealing
    // leaves behind: hidden windows and no route.
    host->add_window("overlay-0", c.previous_route.has_value());
    // Ends the break of the case before, so that each case starts a break of its own.
    state->scheduler->stop_and_reset();
    start_break(BreakType::Short);
    // The route contains the request id, so the intent has to be recorded first to know the route
    // that this request will use.
    const auto intent = record_active_break_surface_intent(app, *state, state->scheduler->get_state(),
                                                           state->scheduler->get_config(), BreakType::Short,
                                                           BreakSurfaceSource::Automatic);
    const std::string route = overlay_route_for_intent("forest", intent);
    // The word "same" is replaced here because the real route, with its new id, does not exist
    // when the table is written.
    state->overlay_route->set(c.previous_route == std::optional<std::string>("same") ? std::optional(route)
                                                                                    : c.previous_route);
    host->clear_calls();
    // Goes below `show_break_surface`, which would record another intent and so change the route
    // under test.
    auto shown = show_break_overlay_windows(app, route);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(shown.value(), 1u);
    std::vector<std::string> expected;
    const std::string script_prefix = "eval overlay-0 if ((window.location.pathname";
    for (const auto& e : c.expected) expected.push_back(e);
    auto calls = window_calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // A, R and H stand for long scripts. For the first two only the telling parts are checked,
      // so the rest of their wording may change; the hook has to match in full.
      if (expected[i] == "eval overlay-0 A") {
        EXPECT_NE(calls[i].find("get('standby') !== '1'"), std::string::npos) << calls[i];
        EXPECT_NE(calls[i].find("history.replaceState(history.state, '', \"/" + route + "\")"), std::string::npos)
            << calls[i];
      } else if (expected[i] == "eval overlay-0 R") {
        EXPECT_EQ(calls[i].rfind(script_prefix, 0), 0u) << calls[i];
        EXPECT_NE(calls[i].find("/" + route), std::string::npos) << calls[i];
      } else if (expected[i] == "eval overlay-0 H") {
        EXPECT_EQ(calls[i], "eval overlay-0 " + std::string(kShowHookScript));
      } else {
        EXPECT_EQ(calls[i], expected[i]);
      }
    }
    // In all three cases the new route is the remembered one afterwards, ready for the next
    // comparison.
    EXPECT_EQ(state->overlay_route->get(), route);
  }
}

// The break ends the moment a new request is recorded, as a skip from another thread may end it
// between the look at the timer and the recording of the request.
TEST_F(BreakWindowsTest, ARequestStaleWhenTakenOpensNothingAndHidesWhatItsBreakShowed) {
  host->set_monitors({monitor("a", 0, 0, 1920, 1080, 1.0, true), monitor("b", 1920, 0, 1920, 1080)});
  // The log serves as a hook: its record for a new intent marks the point between recording the
  // request and opening windows, which is where the break has to end.
  log::testing::CaptureSink logs;
  bool armed = false;
  logs.on_record([&](const log::testing::CapturedEvent& e) {
    if (armed && e.target == "tovrane_lib::break_surface" && e.message == "Active break surface intent requested") {
      // Disarmed before the skip, so that records written during the skip cannot set it off again.
      armed = false;
      state->scheduler->skip_phase(SkipSource::Unknown);
    }
  });
  start_break(BreakType::Short);
  // Runs with the hook unarmed, to have two visible overlays that the stale request must then
  // hide.
  ASSERT_TRUE(show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt).ok());
  ASSERT_TRUE(host->window("overlay-1")->visible);

  for (const auto mode : {settings::BreakMode::Fullscreen, settings::BreakMode::Light}) {
    SCOPED_TRACE(mode == settings::BreakMode::Light ? "light" : "full screen");
    state->scheduler->start_break(BreakType::Short);
    // Set after the break has started and just before the request, so the next intent recorded is
    // the one that ends its break.
    armed = true;
    host->clear_calls();
    auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Manual, mode);
    ASSERT_TRUE(shown.ok()) << shown.error();
    // A request overtaken by the end of its break is treated like one that never fitted: ok, with
    // an empty optional.
    EXPECT_FALSE(shown.value().has_value());
    EXPECT_TRUE(calls_with("create").empty());
    EXPECT_TRUE(calls_with("show").empty());
    EXPECT_FALSE(host->window("overlay-0")->visible);
    // The first pass checks that the shown overlays are hidden; the second that a light request
    // does not bring them back.
    EXPECT_FALSE(host->window("overlay-1")->visible);
    EXPECT_FALSE(current_break_surface_intent(*state).has_value());
  }
}

TEST_F(BreakWindowsTest, StaleCleanUpLeavesTheSurfacesOfANewerRequest) {
  start_break(BreakType::Short);
  // Both requests are for the same running break, so the request id is what tells the old one from
  // the new one.
  const auto old = record_active_break_surface_intent(app, *state, state->scheduler->get_state(),
                                                      state->scheduler->get_config(), BreakType::Short,
                                                      BreakSurfaceSource::Automatic);
  record_active_break_surface_intent(app, *state, state->scheduler->get_state(), state->scheduler->get_config(), BreakType::Short,
                                     BreakSurfaceSource::Automatic);
  host->add_window("overlay-0", true);
  host->add_window("light-break", true);
  host->clear_calls();
  // Asks for a clean-up on behalf of the older request. The windows now belong to the newer one,
  // so nothing may be touched.
  conceal_stale_break_requests(app, {old.token, old.request_id});
  EXPECT_TRUE(window_calls().empty());
  const auto current = current_break_surface_intent(*state);
  EXPECT_NE(current->request_id, old.request_id);

  // Once the break is over, nothing owns them any more.
  state->scheduler->skip_phase(SkipSource::Unknown);
  conceal_stale_break_requests(app, {current->token, current->request_id});
  // The overlay is only hidden and can be reused, while the card is closed for good.
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"hide overlay-0", "close light-break"}));
  EXPECT_FALSE(current_break_surface_intent(*state).has_value());
}

// --- previews ----------------------------------------------------------------------------------------

TEST_F(BreakWindowsTest, OverlayPreviewsOnEveryMonitorAreReusedTheSecondTime) {
  host->set_monitors({monitor("a", 0, 0, 1920, 1080, 1.0, true), monitor("b", -1280, 0, 1280, 1024, 1.25)});
  update_settings([](settings::AppSettings& s) { s.theme = "random"; });
  // Picks entry 1 of the built-in themes, ocean; the second preview uses entry 2, mountains. The
  // change of theme gives the reused windows a new route to load.
  random_value = 1;
  ASSERT_TRUE(show_break_overlay_preview(app).ok());
  for (const char* label : {"overlay-preview-0", "overlay-preview-1"}) {
    const auto* w = host->window(label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->config.url, "/overlay?preview=1&theme=ocean");
    EXPECT_EQ(w->config.title, "Tovrane Break Preview");
    EXPECT_TRUE(w->visible);
  }
  // The physical bounds are those of the monitor, not divided by its scale of 1.25.
  EXPECT_EQ(host->physical_bounds("overlay-preview-1").value(), (PhysicalRect{-1280, 0, 1280, 1024}));
  // A preview records no intent and starts no watchdog.
  EXPECT_FALSE(current_break_surface_intent(*state).has_value());
  EXPECT_TRUE(parked.empty());

  host->clear_calls();
  random_value = 2;
  ASSERT_TRUE(show_break_overlay_preview(app).ok());
  auto creates = calls_with("create ");
  EXPECT_TRUE(creates.empty());
  EXPECT_EQ(calls_with("show overlay-preview-").size(), 2u);
  EXPECT_EQ(calls_with("set_physical_bounds overlay-preview-").size(), 2u);
  // The existing window is given the new theme by its second call, after one call that does not
  // carry it.
  EXPECT_NE(window_calls()[1].find("/overlay?preview=1&theme=mountains"), std::string::npos);
}

TEST_F(BreakWindowsTest, ALightPreviewNeverTouchesTheCardOfARunningBreak) {
  update_settings([](settings::AppSettings& s) {
    s.break_mode = settings::BreakMode::Light;
    s.light_break_position = P::TopLeft;
  });
  start_break(BreakType::Short);
  // Puts the real card on the screen first, so that a preview sharing its label would have to
  // close it.
  ASSERT_TRUE(show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt).ok());
  ASSERT_TRUE(host->has_window("light-break"));
  host->clear_calls();

  ASSERT_TRUE(show_break_overlay_preview(app).ok());
  // Being the very first call, the creation shows that nothing was closed or hidden beforehand.
  // The preview has a label of its own.
  EXPECT_EQ(window_calls().front(), "create light-break-preview /light-break?type=short&preview=true");
  // The prefix also matches light-break-preview, so this rules out closing either of the two
  // cards.
  EXPECT_TRUE(calls_with("close light-break").empty());
  EXPECT_TRUE(calls_with("create overlay-preview-").empty());
  EXPECT_TRUE(host->window("light-break")->visible);
  EXPECT_TRUE(host->window("light-break-preview")->visible);

  // Ends the preview only. Its card is closed, not hidden, and the card of the running break
  // stays.
  conceal_break_overlay_previews(app);
  EXPECT_FALSE(host->has_window("light-break-preview"));
  EXPECT_TRUE(host->has_window("light-break"));
}

// --- full break on request ----------------------------------------------------------------------------

TEST_F(BreakWindowsTest, FullBreakFromALightCardReplacesTheCardByOverlays) {
  update_settings([](settings::AppSettings& s) { s.break_mode = settings::BreakMode::Light; });
  start_break(BreakType::Short);
  ASSERT_TRUE(show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt).ok());
  ASSERT_TRUE(host->has_window("light-break"));

  // The callback that would pass events on does nothing here, as only windows and state are
  // checked.
  auto answer = take_full_break(app, *state, [](std::string_view, nlohmann::json) {});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value());
  EXPECT_FALSE(host->has_window("light-break"));
  ASSERT_TRUE(host->has_window("overlay-0"));
  EXPECT_TRUE(host->window("overlay-0")->visible);
  const auto intent = current_break_surface_intent(*state);
  // The request on demand replaces the automatic one, and its status is open again until the
  // overlay's page answers, although the card had already been acknowledged.
  EXPECT_EQ(intent->source, BreakSurfaceSource::Manual);
  EXPECT_EQ(intent->status, BreakSurfaceStatus::Requested);
  EXPECT_EQ(intent->attempts, 3u);
  EXPECT_EQ(host->window("overlay-0")->config.url,
            "/overlay?theme=forest&surfaceToken=short%3A0%3A300&surfaceRequestId=" + std::to_string(intent->request_id));
  // A break is already running, so there is no new one to hand over to the listener.
  EXPECT_FALSE(state->pending_manual_break->get().has_value());
  EXPECT_EQ(state->scheduler->get_state().state, TimerPhase::ShortBreak);
}

// A work session of `minutes` with the 60 s warning on or off, after `breaks` breaks.
void work(AppState& s, std::uint32_t minutes, bool warning, std::uint32_t breaks = 0) {
  // Starts from the current configuration, so the 60 s warning and the long break after every
  // fourth stay as the fixture set them.
  SchedulerConfig c = s.scheduler->get_config();
  c.work_minutes = minutes;
  c.pre_break_notification_enabled = warning;
  s.scheduler->update_config(c);
  s.scheduler->start_working(true);
  // Each skip counts as one break. After three of them the next is the fourth, which with
  // `breaks_until_long` at 4 is a long one.
  for (std::uint32_t i = 0; i < breaks; ++i) s.scheduler->skip_phase(SkipSource::Unknown);
}

struct FullBreakCase {
  const char* name;
  std::function<void(AppState&)> arrange;
  bool answer;
  std::optional<BreakType> pending_kind;  // what the command leaves for the listener
  // The phase after the command: a refusal must leave the timer where it was.
  TimerPhase after;
};

TEST_F(BreakWindowsTest, FullBreakEligibility) {
  // While working, the command is taken only inside the warning period and only if the warning is
  // on. One minute leaves 60 s, which equals the warning and counts as inside; two minutes leave
  // 120 s and are refused.
  const std::vector<FullBreakCase> cases = {
      {"idle", [](AppState&) {}, false, std::nullopt, TimerPhase::Idle},
      {"working, 60 s left with a 60 s warning (inclusive)", [](AppState& s) { work(s, 1, true); }, true, BreakType::Short,
       TimerPhase::ShortBreak},
      {"working, 120 s left with a 60 s warning", [](AppState& s) { work(s, 2, true); }, false, std::nullopt,
       TimerPhase::Working},
      {"working, 60 s left, warning switched off", [](AppState& s) { work(s, 1, false); }, false, std::nullopt,
       TimerPhase::Working},
      {"working, the fourth break is long", [](AppState& s) { work(s, 1, true, 3); }, true, BreakType::Long,
       TimerPhase::LongBreak},
      {"on a long break", [](AppState& s) { s.scheduler->start_break(BreakType::Long); }, true, std::nullopt, TimerPhase::LongBreak},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also drops breaks counted by an earlier case, which would otherwise move the point where a
    // long break falls.
    state->scheduler->full_reset();
    state->pending_manual_break->set(std::nullopt);
    // Opened even for the cases that are refused, to see that the card is closed there as well.
    host->add_window("light-break", true);
    c.arrange(*state);
    auto answer = take_full_break(app, *state, [](std::string_view, nlohmann::json) {});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), c.answer);
    EXPECT_FALSE(host->has_window("light-break"));  // closed either way
    const auto pending = state->pending_manual_break->get();
    // A kind is left only when the command itself starts the break. On a break that already runs
    // the answer is true but nothing is pending.
    EXPECT_EQ(pending, c.pending_kind);
    EXPECT_EQ(state->scheduler->get_state().state, c.after);
    if (c.answer) {
      EXPECT_TRUE(host->window("overlay-0")->visible);
    }
    (void)conceal_overlay_windows(app);
  }
}

TEST_F(BreakWindowsTest, AFullBreakWhoseCardCannotCloseFailsTheIntent) {
  start_break(BreakType::Short);
  host->add_window("light-break", true);
  // The card cannot be closed, so the change to overlays stops there and the command reports an
  // error instead of answering false.
  host->fail_next("close", "light-break", "stuck");
  auto answer = take_full_break(app, *state, [](std::string_view, nlohmann::json) {});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Failed to close light break: stuck");
  const auto intent = current_break_surface_intent(*state);
  EXPECT_EQ(intent->status, BreakSurfaceStatus::Failed);
  // The intent holds the same text as the returned error, prefix included, so both tell the same
  // story.
  EXPECT_EQ(intent->suppression_reason, "Failed to close light break: stuck");
}

}  // namespace
}  // namespace tovrane
