// Waiting at start for a display that does not answer yet, on a hand-driven clock.
#include "start/display_wait.h"

#include "runtime/testing_clocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tovrane::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = DisplayTry::Outcome;

struct WaitCase {
  const char* name;
  std::vector<Outcome> tries;  // what each try gives; the last repeats
  std::chrono::milliseconds try_takes;
  Outcome expected;
  int expected_tries;
  std::chrono::milliseconds expected_waited;
};

class DisplayWaitTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(DisplayWaitTable, TriesUntilOpenUnusableOrTheLimit) {
  const WaitCase& c = GetParam();
  runtime::testing::FakeMonotonicClock clock;
  const auto start = clock.now();
  int tries = 0;
  std::vector<std::chrono::milliseconds> pauses;
  const DisplayTry result = wait_for_display(
      [&] {
        const Outcome outcome = c.tries[std::min<std::size_t>(tries, c.tries.size() - 1)];
        ++tries;
        clock.advance(c.try_takes);
        return DisplayTry{outcome, outcome == Outcome::Open ? "" : "try " + std::to_string(tries)};
      },
      clock,
      [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        clock.advance(pause);
      },
      DisplayWait{5000ms, 100ms});
  EXPECT_EQ(result.outcome, c.expected) << c.name;
  EXPECT_EQ(tries, c.expected_tries) << c.name;
  EXPECT_EQ(clock.now() - start, c.expected_waited) << c.name;
  EXPECT_EQ(pauses.size(), static_cast<std::size_t>(tries - 1)) << c.name;  // no pause after the last try
  if (result.outcome != Outcome::Open) {
    EXPECT_EQ(result.reason, "try " + std::to_string(tries)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayWaitTable,
    ::testing::Values(
        WaitCase{"open at once", {Outcome::Open}, 0ms, Outcome::Open, 1, 0ms},
        // A server resetting as its last client left: refused for a moment, then open.
        WaitCase{"open after a reset", {Outcome::Unreachable, Outcome::Unreachable, Outcome::Open}, 0ms, Outcome::Open, 3,
                 200ms},
        // No wait mends a name that cannot be read: said at once.
        WaitCase{"unusable at once", {Outcome::Unusable}, 0ms, Outcome::Unusable, 1, 0ms},
        WaitCase{"unusable after a refusal", {Outcome::Unreachable, Outcome::Unusable}, 0ms, Outcome::Unusable, 2, 100ms},
        // Nobody answers: a try every pause up to and at the limit, then the last reason.
        WaitCase{"never answers", {Outcome::Unreachable}, 0ms, Outcome::Unreachable, 51, 5000ms},
        // Tries that take time count against the limit: 1.5 s each, 0.1 s apart, the fourth ends past it.
        WaitCase{"slow tries", {Outcome::Unreachable}, 1500ms, Outcome::Unreachable, 4, 6300ms}),
    [](const ::testing::TestParamInfo<WaitCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace tovrane::shell
