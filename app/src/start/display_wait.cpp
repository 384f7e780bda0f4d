#include "start/display_wait.h"

#include <algorithm>

namespace tovrane::shell {

DisplayTry wait_for_display(const std::function<DisplayTry()>& open, const runtime::MonotonicClock& clock,
                            const std::function<void(std::chrono::milliseconds)>& sleep, DisplayWait wait) {
  const auto until = clock.now() + wait.limit;
  for (;;) {
    DisplayTry attempt = open();
    if (attempt.outcome != DisplayTry::Outcome::Unreachable) return attempt;
    const auto now = clock.now();
    if (now >= until) return attempt;
    // The last pause ends at the limit, so that one try is made there.
    sleep(std::min(wait.pause, std::chrono::ceil<std::chrono::milliseconds>(until - now)));
  }
}

}  // namespace tovrane::shell
