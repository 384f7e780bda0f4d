// The Win32 idle source against the system's own input records.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/idle_source.h"

namespace tovrane::platform {
namespace {

TEST(Win32Idle, ReadsTheTimeSinceTheLastInput) {
  std::string error;
  auto source = make_idle_time_source(error);
  ASSERT_TRUE(source) << error;
  const IdleReading first = source->idle_duration();
  ASSERT_TRUE(first.idle.has_value()) << first.error;
  EXPECT_GE(first.idle->count(), 0);
  // Never longer than the system has been up.
  EXPECT_LE(*first.idle, std::chrono::milliseconds(GetTickCount64()) + std::chrono::seconds(1));
  // Nobody touches this session between two readings, so idle time only grows.
  const IdleReading second = source->idle_duration();
  ASSERT_TRUE(second.idle.has_value()) << second.error;
  EXPECT_GE(*second.idle, *first.idle);
}

}  // namespace
}  // namespace tovrane::platform
