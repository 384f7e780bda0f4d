/*
 * Replays idle and resume events at made-up times and checks the idle time reported afterwards, so
 * the test needs no real waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/idle_notifications.h"

namespace tovrane::platform {
namespace {

using namespace std::chrono_literals;
TEST(IdleNotifications, IdleTimeCountsFromTheLastInput) {
  using Clock = IdleNotifications::Clock;
  struct Event {
    enum Kind { Idled, Resumed } kind;
    std::chrono::milliseconds at;
  };

  struct Case {
    std::string name;
    std::vector<Event> events;
    std::chrono::milliseconds asked_at;
    std::chrono::milliseconds idle;
  };
  // Just the distances from t0 matter, so the clock's epoch will do.
  const Clock::time_point t0{};
  const std::vector<Case> cases = {
      {"nothing heard yet: active", {}, 5000ms, 0ms},
      // "Idle" comes 1 s after the last input: 2 s later the user has been away 3 s.
      {"idle since the event minus the notice", {{Event::Idled, 4000ms}}, 6000ms, 3000ms},
      {"asked at the event itself", {{Event::Idled, 4000ms}}, 4000ms, 1000ms},
      {"back", {{Event::Idled, 4000ms}, {Event::Resumed, 9000ms}}, 9500ms, 0ms},
      {"away again counts anew", {{Event::Idled, 4000ms}, {Event::Resumed, 9000ms}, {Event::Idled, 20000ms}}, 21000ms, 2000ms},
      {"a repeated idle keeps the first", {{Event::Idled, 4000ms}, {Event::Idled, 8000ms}}, 10000ms, 7000ms},
  };
  for (const Case& c : cases) {
    // With a notice of 1 s, an idle event at 4 s puts the last input at 3 s. Asked at 10 s, the
    // answer is 7 s; had a repeated event at 8 s replaced the first, it would be 3 s.
    IdleNotifications n(1000ms);
    for (const Event& e : c.events) {
      if (e.kind == Event::Idled) {
        n.idled(t0 + e.at);
      } else {
        n.resumed();
      }
    }
    EXPECT_EQ(n.idle_at(t0 + c.asked_at), c.idle) << c.name;
  }
}

}  // namespace
}  // namespace tovrane::platform
