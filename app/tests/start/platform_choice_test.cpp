// The display platform: X11, through Xwayland on a Wayland session, whatever the environment asks.
#include "start/platform_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovrane::shell {
namespace {

// The command line outranks the environment: "offscreen" as an argument is refused even where the
// environment already says "xcb". In a list the first entry decides what happens to it:
// "xcb;wayland" stays as it is, "wayland;xcb" is replaced by "xcb", and "wayland;eglfs" is refused
// with "eglfs" named.
TEST(PlatformChoice, X11WhateverTheEnvironmentAsksAndAnErrorForWhatCannotServe) {
  struct Case {
    std::optional<std::string> argument;
    // Unset and empty are separate rows, and both must lead to "xcb" being set.
    std::optional<std::string> environment;
    std::string set_to;  // empty: left as it is
    std::string error;   // a part of the error text; empty: none
  } cases[] = {
      {std::nullopt, std::nullopt, "xcb", ""},
      {std::nullopt, "", "xcb", ""},
      {std::nullopt, "xcb", "", ""},
      {std::nullopt, "xcb:nograb", "", ""},
      {std::nullopt, "xcb;wayland", "", ""},
      {std::nullopt, "wayland", "xcb", ""},
      {std::nullopt, "wayland-egl", "xcb", ""},
      {std::nullopt, "wayland;xcb", "xcb", ""},
      {std::nullopt, "offscreen", "", "QT_QPA_PLATFORM names the platform \"offscreen\""},
      {std::nullopt, "wayland;eglfs", "", "\"eglfs\""},
      {"xcb", "wayland", "xcb", ""},
      {"wayland", std::nullopt, "xcb", "the command line names the platform \"wayland\""},
      {"offscreen", "xcb", "xcb", "\"offscreen\""},
  };
  for (const Case& c : cases) {
    const PlatformChoice choice = decide_platform(c.argument, c.environment);
    const std::string label = c.argument.value_or("(no argument)") + " / " + c.environment.value_or("(unset)");
    // A row with an error checks only the message; set_to is compared only on rows without one.
    if (c.error.empty()) {
      EXPECT_EQ(choice.error, "") << label;
      EXPECT_EQ(choice.set_to, c.set_to) << label;
    } else {
      EXPECT_NE(choice.error.find(c.error), std::string::npos) << label << ": " << choice.error;
      // Every refusal must also tell the user which platform does work.
      EXPECT_NE(choice.error.find("X11 (xcb), through Xwayland on a Wayland session"), std::string::npos) << choice.error;
    }
  }
}

}  // namespace
}  // namespace tovrane::shell
