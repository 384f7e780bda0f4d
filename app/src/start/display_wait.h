#pragma once
// Waiting at start for a display that does not answer yet: its server may still be starting, or
// be resetting because its last client has just left (an X server with no other client resets
// then, and refuses connections while it does).
#include "runtime/clock.h"

#include <chrono>
#include <functional>
#include <string>

namespace tovrane::shell {

struct DisplayTry {
  enum class Outcome {
    Open,         // connected
    Unreachable,  // no answer, or the connection was refused: another try may succeed
    Unusable,     // no wait mends it (a name that cannot be read, no such screen)
  };
  Outcome outcome = Outcome::Unreachable;
  std::string reason;  // for a failure
};

struct DisplayWait {
  std::chrono::milliseconds limit{5000};  // from the first try
  std::chrono::milliseconds pause{100};   // between two tries
};

// Tries `open` until it connects, a try says no wait mends the failure, or `wait.limit` has passed
// on `clock` since the first try; the last try's result. `sleep` pauses the caller.
DisplayTry wait_for_display(const std::function<DisplayTry()>& open, const runtime::MonotonicClock& clock,
                            const std::function<void(std::chrono::milliseconds)>& sleep, DisplayWait wait = {});

}  // namespace tovrane::shell
