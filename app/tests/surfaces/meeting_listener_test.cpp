// The meeting state listener: a meeting that begins or ends gives one desktop notification and
// one analytics event, through the detector's real channel.
#include "surfaces/break_windows_services.h"
#include "surfaces/meeting_listener.h"

#include "break_life_support.h"
#include "logging/logging_testing.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

using log::Level;
// The log target that the listener's own messages are looked up by. The "Sent notification" line
// checked in the first test is recorded under "tovrane_lib" instead, so this constant would not
// find it.
constexpr std::string_view T = "tovrane_lib::event_listeners";

// Stands in for the desktop's notifier. Each call is stored as "title | body" before the failure
// check, so a refused notification is counted in shown too. While fail holds a text, every call
// fails with it, until a test resets it.
class RecordingNotifier : public shell::Notifier {
 public:
  shell::Status notify(std::string_view title, std::string_view body) override {
    shown.push_back(std::string(title) + " | " + std::string(body));
    if (fail) return shell::Status::failure(*fail);
    return shell::success();
  }
  std::vector<std::string> shown;
  std::optional<std::string> fail;
};

class MeetingListenerTest : public ::testing::Test {
 protected:
  // make_app() runs inside the initializer list and reads both h and notifier, so those two must
  // stay declared above app.
  MeetingListenerTest() : notifier(std::make_shared<RecordingNotifier>()), app(make_app()) {}

  AppHandle make_app() {
    ShellServices services = tovrane::testing::with_surface_environments();
    services.notifier = notifier;
    AppHandle a(h.host, h.executor, std::make_shared<AppContext>(build_app_context()), services);
    a.set_state(h.state);
    return a;
  }
  // subscribe() is evaluated while the arguments are built, before the coroutine first runs, so
  // the subscription already exists when the listener starts. The settle() then runs the listener
  // up to its first wait.
  void start(std::string locale = "en-US") {
    asio::co_spawn(io, run_meeting_state_listener(app, std::move(locale), h.state->meeting_detector->subscribe(),
                                                  analytics.sink()),
                   asio::detached);
    settle();
  }
  // An io_context that runs out of work stops, and poll() on a stopped one returns without running
  // anything, hence the restart. poll() runs only what is ready and does not block, so a listener
  // waiting for an event cannot hang the test.
  void settle() {
    if (io.stopped()) io.restart();
    io.poll();
  }
  // Settles after each change, so the listener handles it before the next one is made. Tests that
  // need changes to pile up call h.set_meeting directly.
  void meeting(bool busy) {
    h.set_meeting(busy);
    settle();
  }

  // Declaration order matters: app is built from h and notifier. io comes last and so is destroyed
  // first, while app, analytics and h still exist.
  testing::BreakLife h;
  std::shared_ptr<RecordingNotifier> notifier;
  AppHandle app;
  testing::Recorder analytics;
  asio::io_context io;
};

const std::string kEntered = "Meeting Detected | Break reminders will be suppressed during your meeting";
const std::string kExited = "Meeting Ended | Break reminders are active again";

TEST_F(MeetingListenerTest, MeetingStartAndEndNotifyAndRecord) {
  log::testing::CaptureSink logs;
  start();
  meeting(true);
  meeting(false);
  EXPECT_EQ(notifier->shown, (std::vector<std::string>{kEntered, kExited}));
  EXPECT_EQ(analytics.names(), (std::vector<std::string>{"meeting_detected", "meeting_ended"}));
  EXPECT_EQ(analytics.events()[0].properties, nlohmann::json::object());
  std::vector<std::string> states;
  for (const auto& e : logs.events_for(T)) {
    if (e.message == "Meeting state notification sent") states.push_back(e.field("state")->get<std::string>());
  }
  EXPECT_EQ(states, (std::vector<std::string>{"Entered", "Exited"}));
  EXPECT_TRUE(logs.contains(Level::Debug, "tovrane_lib",
                            "Sent notification: Meeting Detected - Break reminders will be suppressed during your meeting"));
}

TEST_F(MeetingListenerTest, AFailedNotificationIsLoggedAndTheNextOneIsShown) {
  log::testing::CaptureSink logs;
  start();
  notifier->fail = "no notification server";
  meeting(true);
  notifier->fail.reset();
  meeting(false);
  // Two entries, because the refused attempt was recorded as well. The second shows that the
  // listener went on after the failure.
  EXPECT_EQ(notifier->shown.size(), 2u);
  bool warned = false;
  for (const auto& e : logs.events_for(T)) {
    if (e.level == Level::Warn && e.message == "Failed to show meeting notification") {
      warned = true;
      EXPECT_EQ(*e.field("error"), "Failed to show notification: no notification server");
    }
  }
  EXPECT_TRUE(warned);
}

TEST_F(MeetingListenerTest, DetectionSwitchedOffDuringAMeetingEndsItWithANotice) {
  start();
  meeting(true);
  h.state->meeting_detector->update_meeting_config(MeetingDetectorConfig{{}, {}, false});
  // The config change and this poll both happen before the listener runs again, so one settle()
  // delivers the result. The notice expected is the same as for a meeting that ends by itself.
  h.state->meeting_detector->poll_meeting_state();
  settle();
  EXPECT_EQ(notifier->shown, (std::vector<std::string>{kEntered, kExited}));
}

TEST_F(MeetingListenerTest, ShutdownEndsTheListenerWithoutNotifying) {
  log::testing::CaptureSink logs;
  start();
  // The flag is set while the listener is already waiting. The meeting change that follows gives
  // it something to wake for, and shutdown must win over that event: neither a notification nor an
  // analytics event may come out.
  h.state->shutdown_requested->store(true);
  meeting(true);
  EXPECT_TRUE(notifier->shown.empty());
  EXPECT_TRUE(analytics.events().empty());
  EXPECT_TRUE(logs.contains(Level::Debug, T, "Meeting listener stopping due to shutdown"));
  EXPECT_TRUE(logs.contains(Level::Debug, T, "Meeting state listener exited"));
}

// More changes than the channel holds arrive before the listener runs: it says so, announces
// where the meeting stands now, and keeps announcing later meetings.
TEST_F(MeetingListenerTest, KeepsListeningAfterFallingBehind) {
  log::testing::CaptureSink logs;
  start();
  for (int i = 0; i < 20; ++i) h.set_meeting(i % 2 == 0);  // the last change ends a meeting
  settle();
  EXPECT_TRUE(logs.contains(Level::Warn, T, "Meeting state listener lagged; continuing from the newest event"));
  // Of the 20 changes only the final state is announced: i = 19 is odd, so the last call ends the
  // meeting. Replaying the backlog would show stale notices here.
  EXPECT_EQ(notifier->shown, (std::vector<std::string>{kExited}));
  meeting(true);
  meeting(false);
  EXPECT_EQ(notifier->shown, (std::vector<std::string>{kExited, kEntered, kExited}));
  EXPECT_FALSE(logs.contains(Level::Debug, T, "Meeting state listener exited"));
}

TEST_F(MeetingListenerTest, NotificationsSpeakTheLocaleTheListenerWasStartedWith) {
  start("es-MX");
  meeting(true);
  meeting(false);
  EXPECT_EQ(notifier->shown,
            (std::vector<std::string>{"Reunión Detectada | Los recordatorios de descanso se suprimirán durante tu reunión",
                                      "Reunión Finalizada | Los recordatorios de descanso están activos de nuevo"}));
}

TEST(MeetingTexts, CatalogueTextsAndTheIdForAnUnknownMessage) {
  EXPECT_EQ(translate_notification_text("en-US", kMeetingEnteredTitle), "Meeting Detected");
  EXPECT_EQ(translate_notification_text("es-ES", kMeetingExitedBody), "Los recordatorios de descanso están activos de nuevo");
  // A locale without its own texts gets the English ones, while an unknown id comes back
  // unchanged, so the result is not empty in either case.
  EXPECT_EQ(translate_notification_text("fr-FR", kMeetingExitedTitle), "Meeting Ended");
  EXPECT_EQ(translate_notification_text("en-US", "notification-unknown"), "notification-unknown");
}

}  // namespace
}  // namespace tovrane
