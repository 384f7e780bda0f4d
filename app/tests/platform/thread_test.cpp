// A thread of our own, on either system.
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace tovrane {
namespace {

// The application context is built on such a thread because it needs the deeper stack: a body that
// runs elsewhere, or before the call returns, would be no help.
TEST(OwnThread, RunsTheBodyOnAThreadOfItsOwnAndWaitsForIt) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::size_t depth_reached = 0;
  const bool made = platform::run_on_own_thread("test-thread", 8u * 1024u * 1024u, [&] {
    ran_on = std::this_thread::get_id();
    // More than the 1 MiB a thread gets by default on Windows.
    volatile char stack[4u * 1024u * 1024u];
    stack[0] = 1;
    stack[sizeof stack - 1] = 2;
    depth_reached = sizeof stack;
  });
  ASSERT_TRUE(made);
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(depth_reached, 4u * 1024u * 1024u);
}

}  // namespace
}  // namespace tovrane
