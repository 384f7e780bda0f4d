// The acknowledgement watchdog of a full-screen show, its waits scripted: what happens during
// each 3-second wait decides whether the overlays stay, are shown again or give way to the
// light card.
#include "surfaces/break_windows_support.h"

namespace tovrane {
namespace {

using testing::BreakWindowsTest;
using namespace std::chrono_literals;

enum class During { Nothing, Acknowledge, StaleAcknowledge, SkipBreak, PauseByHand, NewerRequest, Shutdown };

struct WatchCase {
  const char* name;
  During first_wait;
  During second_wait;
  std::vector<std::string> fail;  // "op label error" for the recording shell, armed after the first show
  std::vector<std::chrono::milliseconds> waits;
  std::optional<BreakSurfaceStatus> status;  // of the request's intent at the end; none: cleared
  std::optional<std::string> reason;
  bool overlays_shown_again;
  bool light_card;
};

class AckTimeoutTest : public BreakWindowsTest {
 protected:
  void act(During what) {
    switch (what) {
      case During::Nothing: break;
      case During::Acknowledge:
        acknowledge_active_break_surface_visible(app, *state, "overlay-0", request.token, request.request_id);
        break;
      case During::StaleAcknowledge:
        acknowledge_active_break_surface_visible(app, *state, "overlay-0", request.token, request.request_id + 99);
        break;
      case During::SkipBreak: state->scheduler->skip_phase(SkipSource::Unknown); break;
      case During::PauseByHand: state->scheduler->pause_manually(); break;
      case During::NewerRequest:
        record_active_break_surface_intent(app, *state, state->scheduler->get_state(), state->scheduler->get_config(),
                                           BreakType::Short, BreakSurfaceSource::Automatic);
        break;
      case During::Shutdown: state->shutdown_requested->store(true); break;
    }
  }
  // A short break started afresh and asked for on screen, after which the page host draws
  // nothing; the overlay route asked for, empty when no request was taken.
  std::string ask_for_a_break_the_host_will_not_draw() {
    for (const auto& label : host->window_labels()) (void)host->destroy(label);
    state->overlay_route->set(std::nullopt);
    state->scheduler->full_reset();
    clear_active_break_surface_intent(app, *state);
    park_sleeps();
    host->set_drawing(true);
    start_break(BreakType::Short);
    auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
    if (!shown.ok() || !shown.value()) {
      ADD_FAILURE() << "no break surface request was taken";
      return {};
    }
    request = {shown.value()->token, shown.value()->request_id};
    host->set_drawing(false);
    {
      std::lock_guard lock(mutex);
      slept.clear();
    }
    return *state->overlay_route->get();
  }
  SurfaceRequest request;
};

TEST_F(AckTimeoutTest, TheWatchdogActsOnlyOnAnUnacknowledgedCurrentRequest) {
  const std::string retry_error = "Failed to set physical size for overlay-0: asleep";
  const std::vector<WatchCase> cases = {
      {"acknowledged within 3 s", During::Acknowledge, During::Nothing, {}, {3000ms},
       BreakSurfaceStatus::AcknowledgedVisible, std::nullopt, false, false},
      {"never acknowledged", During::Nothing, During::Nothing, {}, {3000ms, 3000ms},
       BreakSurfaceStatus::FallbackNotified, "fullscreen-ack-timeout", true, true},
      {"acknowledged after the retry", During::Nothing, During::Acknowledge, {}, {3000ms, 3000ms},
       BreakSurfaceStatus::AcknowledgedVisible, std::nullopt, true, false},
      {"an old request's acknowledgement does not count", During::StaleAcknowledge, During::Nothing, {},
       {3000ms, 3000ms}, BreakSurfaceStatus::FallbackNotified, "fullscreen-ack-timeout", true, true},
      {"break skipped during the wait", During::SkipBreak, During::Nothing, {}, {3000ms},
       BreakSurfaceStatus::Requested, std::nullopt, false, false},
      {"break paused by hand during the wait", During::PauseByHand, During::Nothing, {}, {3000ms},
       BreakSurfaceStatus::Requested, std::nullopt, false, false},
      {"break skipped during the second wait", During::Nothing, During::SkipBreak, {}, {3000ms, 3000ms},
       BreakSurfaceStatus::Retrying, "fullscreen-ack-timeout", true, false},
      {"a newer request took over", During::NewerRequest, During::Nothing, {}, {3000ms}, std::nullopt, std::nullopt,
       false, false},
      {"shutdown during the wait", During::Shutdown, During::Nothing, {}, {3000ms}, BreakSurfaceStatus::Requested,
       std::nullopt, false, false},
      {"shutdown during the second wait", During::Nothing, During::Shutdown, {}, {3000ms, 3000ms},
       BreakSurfaceStatus::Retrying, "fullscreen-ack-timeout", true, false},
      {"the retry fails", During::Nothing, During::Nothing, {"set_physical_bounds overlay-0 asleep"}, {3000ms},
       BreakSurfaceStatus::FallbackNotified, "fullscreen-retry-failed: " + retry_error, false, true},
      {"the retry and the card fail", During::Nothing, During::Nothing,
       {"set_physical_bounds overlay-0 asleep", "create light-break no room"}, {3000ms},
       BreakSurfaceStatus::Failed,
       "fullscreen-retry-failed: " + retry_error + "; light-fallback-failed: Failed to create light break window: no room",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& label : host->window_labels()) (void)host->destroy(label);
    state->shutdown_requested->store(false);
    state->overlay_route->set(std::nullopt);
    state->scheduler->full_reset();
    clear_active_break_surface_intent(app, *state);  // the listener's part at the end of a break
    park_sleeps();
    start_break(BreakType::Short);
    auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
    ASSERT_TRUE(shown.ok() && shown.value()) << c.name;
    request = {shown.value()->token, shown.value()->request_id};
    const std::string route = *state->overlay_route->get();
    for (const auto& f : c.fail) {
      const auto a = f.find(' '), b = f.find(' ', a + 1);
      host->fail_next(f.substr(0, a), f.substr(a + 1, b - a - 1), f.substr(b + 1));
    }
    {
      std::lock_guard lock(mutex);
      slept.clear();
    }
    script_sleeps([&](int n) { act(n == 1 ? c.first_wait : c.second_wait); });
    host->clear_calls();

    testing::run(*executor, fullscreen_ack_timeout(app, request, route, BreakType::Short));

    EXPECT_EQ(slept, c.waits);
    const auto intent = current_break_surface_intent(*state);
    if (c.status) {
      ASSERT_TRUE(intent.has_value());
      if (c.first_wait != During::NewerRequest) {
        EXPECT_EQ(intent->request_id, request.request_id);
      }
      EXPECT_EQ(intent_status_name(intent->status), intent_status_name(*c.status));
      EXPECT_EQ(intent->suppression_reason, c.reason);
    } else {
      EXPECT_NE(intent ? intent->request_id : 0, request.request_id);
    }
    EXPECT_EQ(!calls_with("show overlay-0").empty(), c.overlays_shown_again);
    EXPECT_EQ(host->has_window("light-break") && host->window("light-break")->visible, c.light_card);
    // The watchdog never hides the overlays itself while its break runs.
    if (c.first_wait != During::SkipBreak && c.second_wait != During::SkipBreak) {
      EXPECT_TRUE(calls_with("hide overlay-0").empty());
    }
  }
}

TEST_F(AckTimeoutTest, AnOverlayShownForABreakIsWatched) {
  start_break(BreakType::Short);
  auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(shown.ok() && shown.value());
  // The spawned watchdog is parked in its first 3 s wait.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return !parked.empty();
  }));
  EXPECT_EQ(parked.front(), 3000ms);
  EXPECT_EQ(current_break_surface_intent(*state)->status, BreakSurfaceStatus::Requested);
}

TEST_F(AckTimeoutTest, ALightCardThatNeverReachesTheScreenIsNotRecordedAsTheFallback) {
  // The page host stopped: the overlays and then the card are asked for, and nothing shows.
  for (const bool card_shows_late : {false, true}) {
    SCOPED_TRACE(card_shows_late ? "the card shows after a second" : "the card never shows");
    const std::string route = ask_for_a_break_the_host_will_not_draw();
    ASSERT_FALSE(route.empty());
    // Sleeps 1 and 2 are the watchdog's; the card is looked for every 250 ms after them.
    script_sleeps([&](int n) {
      if (card_shows_late && n == 6) host->set_drawing(true);
    });
    testing::run(*executor, fullscreen_ack_timeout(app, request, route, BreakType::Short));
    host->set_drawing(true);

    ASSERT_TRUE(host->has_window("light-break"));
    EXPECT_TRUE(host->window("light-break")->visible) << "the card is asked for all the same";
    const auto intent = current_break_surface_intent(*state);
    ASSERT_TRUE(intent);
    if (card_shows_late) {
      EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{3000ms, 3000ms, 250ms, 250ms, 250ms, 250ms}));
      EXPECT_EQ(intent->status, BreakSurfaceStatus::FallbackNotified);
    } else {
      EXPECT_EQ(slept.size(), 2u + 8u) << "looked for the card for 2 s";
      EXPECT_EQ(intent->status, BreakSurfaceStatus::Retrying);
    }
  }
}

struct CardWaitCase {
  const char* name;
  During during;
  bool card_stays;
  std::optional<BreakSurfaceStatus> status;  // of the intent at the end; none: cleared
  bool newer_intent;
};

// Looking for the card waits, and the request may be answered or overtaken meanwhile: only a
// request still waiting records the card as its fallback; an overlay seen after all takes the
// card down, and so does a break that has ended.
TEST_F(AckTimeoutTest, WhatHappensWhileTheCardIsLookedForDecidesWhatIsLeft) {
  const std::vector<CardWaitCase> cases = {
      {"an overlay acknowledged after all", During::Acknowledge, false, BreakSurfaceStatus::AcknowledgedVisible, false},
      {"a newer request took over", During::NewerRequest, true, BreakSurfaceStatus::Requested, true},
      {"break skipped", During::SkipBreak, false, std::nullopt, false},
      {"break paused by hand", During::PauseByHand, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page host stopped: neither the overlays nor the card reach the screen by themselves.
    const std::string route = ask_for_a_break_the_host_will_not_draw();
    ASSERT_FALSE(route.empty());
    // Sleeps 1 and 2 are the watchdog's; the third is the first look for the card.
    script_sleeps([&](int n) {
      if (n == 3) act(c.during);
    });
    testing::run(*executor, fullscreen_ack_timeout(app, request, route, BreakType::Short));
    host->set_drawing(true);

    EXPECT_EQ(host->has_window("light-break") && host->window("light-break")->visible, c.card_stays);
    const auto intent = current_break_surface_intent(*state);
    ASSERT_EQ(intent.has_value(), c.status.has_value());
    if (intent) {
      EXPECT_EQ(intent->request_id != request.request_id, c.newer_intent);
      EXPECT_EQ(intent_status_name(intent->status), intent_status_name(*c.status));
    } else {
      EXPECT_FALSE(host->window("overlay-0")->visible);
    }
  }
}

enum class AckWhen { BeforeTheCardIsMade, AfterTheCardWasSeen };

struct LateAckCase {
  const char* name;
  AckWhen when;
  std::uint64_t request_offset;  // 0: the request the card stood in for; else an older one's
  bool card_stays;
  BreakSurfaceStatus status;
};

// An overlay slow to say it is on screen (a loaded machine) gets the light card in its place;
// once the overlay does say so, the user is left with one surface for the break, not two.
TEST_F(AckTimeoutTest, AnOverlaySeenLateTakesDownTheCardShownInItsPlace) {
  const std::vector<LateAckCase> cases = {
      // Its acknowledgement finds no card yet: the card made next goes once the watchdog sees why.
      {"acknowledged just before the card is made", AckWhen::BeforeTheCardIsMade, 0, false,
       BreakSurfaceStatus::AcknowledgedVisible},
      {"acknowledged after the card was seen", AckWhen::AfterTheCardWasSeen, 0, false,
       BreakSurfaceStatus::AcknowledgedVisible},
      {"an older request's acknowledgement leaves the card", AckWhen::AfterTheCardWasSeen, 99, true,
       BreakSurfaceStatus::FallbackNotified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string route = ask_for_a_break_the_host_will_not_draw();
    ASSERT_FALSE(route.empty());
    const auto acknowledge = [&] {
      acknowledge_active_break_surface_visible(app, *state, "overlay-0", request.token,
                                               request.request_id + c.request_offset);
    };
    if (c.when == AckWhen::BeforeTheCardIsMade) host->before_next_create("light-break", acknowledge);
    // After the card was seen: the host draws again from the first look for the card.
    script_sleeps([&](int n) {
      if (n == 3 && c.when == AckWhen::AfterTheCardWasSeen) host->set_drawing(true);
    });
    testing::run(*executor, fullscreen_ack_timeout(app, request, route, BreakType::Short));
    host->set_drawing(true);
    if (c.when == AckWhen::AfterTheCardWasSeen) {
      ASSERT_EQ(current_break_surface_intent(*state)->status, BreakSurfaceStatus::FallbackNotified);
      ASSERT_TRUE(host->has_window("light-break") && host->window("light-break")->visible);
      acknowledge();
    }

    EXPECT_EQ(host->has_window("light-break") && host->window("light-break")->visible, c.card_stays);
    EXPECT_TRUE(host->window("overlay-0") && host->window("overlay-0")->visible) << "the overlay stays";
    const auto intent = current_break_surface_intent(*state);
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->request_id, request.request_id);
    EXPECT_EQ(intent_status_name(intent->status), intent_status_name(c.status));
  }
}

}  // namespace
}  // namespace tovrane
