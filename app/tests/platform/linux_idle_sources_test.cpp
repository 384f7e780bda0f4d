/*
 * Checks how a Linux session's idle time source is chosen, and what the Wayland and mutter
 * factories report when they cannot make one. The first two tests are tables over plain inputs:
 * wayland_session judges two strings, and choose_idle_source takes the session kind with the set
 * of sources on offer. The other two call factories where no compositor or mutter can be reached
 * and expect null plus a message in the error string.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "child_process.h"
#include "platform/linux/idle_linux.h"
#include "platform/linux/idle_mutter.h"
#include "platform/linux/idle_wayland.h"
#include "portable_env.h"

namespace tovrane::platform {
namespace {

using namespace std::chrono_literals;
using tovrane::testing::ChildProcess;
using tovrane::testing::wait_for;

TEST(LinuxIdleSources, AWaylandSessionIsNamedByItsDisplayOrItsType) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  } cases[] = {
      {"wayland-0", nullptr, true},   {nullptr, "wayland", true}, {nullptr, "Wayland", true},
      {"", "x11", false},             {nullptr, "x11", false},    {nullptr, nullptr, false},
      {"wayland-1", "x11", true},
  };
  // A display name decides even against the type, so "wayland-1" with "x11" is Wayland. An empty
  // display counts as none, and the type is matched whatever its case.
  for (const Case& c : cases) {
    EXPECT_EQ(wayland_session(c.wayland_display, c.session_type), c.wayland)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " / " << (c.session_type ? c.session_type : "(unset)");
  }
}

TEST(LinuxIdleSources, TheSessionsKindAndWhatItOffersChooseTheSource) {
  using S = IdleSource;
  const std::set<S> all = {S::MutterIdleMonitor, S::ExtIdleNotifier, S::KdeKwinIdle, S::XScreenSaver};
  struct Case {
    const char* session;
    bool wayland;
    std::set<S> available;
    std::optional<S> chosen;
  } cases[] = {
      {"GNOME on Wayland", true, {S::MutterIdleMonitor, S::ExtIdleNotifier}, S::MutterIdleMonitor},
      {"KDE Plasma on Wayland", true, {S::ExtIdleNotifier, S::KdeKwinIdle}, S::ExtIdleNotifier},
      {"sway 1.7", true, {S::KdeKwinIdle}, S::KdeKwinIdle},
      {"a compositor with an Xwayland that has the extension", true, {S::XScreenSaver}, S::XScreenSaver},
      {"Wayland, everything on offer", true, all, S::MutterIdleMonitor},
      {"Wayland, nothing answers", true, {}, std::nullopt},
      {"X11", false, all, S::XScreenSaver},
      {"X11 without the extension, mutter on the bus", false, {S::MutterIdleMonitor, S::ExtIdleNotifier}, std::nullopt},
  };
  // On Wayland, mutter's monitor wins when everything is on offer, and ext-idle wins over KWin's
  // own protocol. On X11 only XScreenSaver counts: with mutter and ext-idle alone the result is
  // nullopt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(choose_idle_source({c.wayland, c.available}), c.chosen);
  }
}

TEST(LinuxIdleSources, NoCompositorMeansNoWaylandSource) {
  // A socket path that names no compositor.
  std::string error;
  EXPECT_EQ(make_wayland_idle_time_source(error, "/nonexistent/wayland-nobody"), nullptr);
  EXPECT_NE(error.find("Cannot connect to the Wayland compositor"), std::string::npos) << error;
}

TEST(LinuxIdleSources, MutterSourceNeedsMutterOnTheBus) {
  std::string error;
  EXPECT_EQ(make_mutter_idle_time_source(error, "unix:path=/nonexistent/bus"), nullptr);
  EXPECT_NE(error.find("Cannot connect to the session bus"), std::string::npos) << error;

  // The skip comes after the unreachable-bus check, so that half runs even without the daemon.
  if (!tovrane::testing::program_exists("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  // A session bus of its own, with nobody on it.
  const auto dir = tovrane::test::make_temp_dir("tovrane-bus-");
  const std::string address = "unix:path=" + (dir / "bus").string();
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "bus"); }, 10000ms));
  // Cleared so that the exact comparison below sees only the message of this second failure: the
  // bus answers now, but the name has no owner.
  error.clear();
  EXPECT_EQ(make_mutter_idle_time_source(error, address.c_str()), nullptr);
  EXPECT_EQ(error, "org.gnome.Mutter.IdleMonitor is not on the session bus");
  // The daemon is stopped before the folder holding its socket is removed.
  bus.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrane::platform
