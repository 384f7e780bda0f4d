/*
 * Checks the X11 idle source against a virtual X server started for the test, so input on the real
 * desktop does not disturb the readings. PrivateXServer finds a free display and the test skips if
 * it is not ready. Idle time is then read before and after a pause, and once more after xdotool
 * moves the pointer.
 */
#include <gtest/gtest.h>

#include <thread>

#include "child_process.h"
#include "platform/linux/idle_x11.h"

namespace tovrane::platform {
namespace {

using namespace std::chrono_literals;
using tovrane::testing::ChildProcess;
using tovrane::testing::wait_for;

// A private X server on a display number of its own.
class PrivateXServer {
 public:
  PrivateXServer() {
    if (!tovrane::testing::program_exists("Xvfb")) return;
    // The process id spreads the starting point: id 4242 tries 132, then 139, 146 and so on below
    // 400. If none works, display_ stays empty and ready() is false.
    for (int n = 90 + static_cast<int>(::getpid() % 100); n < 400; n += 7) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      display_ = ":" + std::to_string(n);
      process_ = ChildProcess({"Xvfb", display_, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
      // The socket could belong to another server that took the number meanwhile, so our own
      // process must still be running too.
      if (wait_for([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); },
                   5000ms) &&
          process_.running()) {
        return;
      }
      process_.stop();
      display_.clear();
    }
  }
  bool ready() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  ChildProcess process_;
};

TEST(X11Idle, NoDisplayMeansNoSource) {
  std::string error;
  auto source = make_x11_idle_time_source(error, ":4095");
  EXPECT_EQ(source, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(X11Idle, ReadsIdleTimeAndSeesInput) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "Xvfb is not available";
  std::string error;
  auto source = make_x11_idle_time_source(error, x.display().c_str());
  ASSERT_NE(source, nullptr) << error;

  // Idle time grows while nobody touches the (virtual) keyboard and mouse.
  const auto first = source->idle_duration();
  ASSERT_TRUE(first.idle.has_value()) << first.error;
  std::this_thread::sleep_for(300ms);
  const auto later = source->idle_duration();
  ASSERT_TRUE(later.idle.has_value());
  // The pause was 300 ms; 50 ms of slack allows for coarse timing.
  EXPECT_GE(*later.idle - *first.idle, 250ms);

  if (!tovrane::testing::program_exists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const std::string display = "DISPLAY=" + x.display();
  // Two different positions, x = 100 and 150, so at least one move really shifts the pointer.
  for (int i = 0; i < 2; ++i) {
    ChildProcess input({"xdotool", "mousemove", std::to_string(100 + i * 50), "100"}, {display});
    ASSERT_TRUE(input.started());
    EXPECT_EQ(input.wait(), 0);
  }
  const auto after = source->idle_duration();
  ASSERT_TRUE(after.idle.has_value());
  EXPECT_LT(*after.idle, *later.idle);
  EXPECT_LT(*after.idle, 250ms);
}

}  // namespace
}  // namespace tovrane::platform
