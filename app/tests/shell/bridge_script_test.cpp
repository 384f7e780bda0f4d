// The script that gives our pages their interface object.
#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrane::shell {
namespace {

TEST(BridgeScript, HandsTheScheduleOfAFasterRunToThePagesBeforeTheObjectIsFrozen) {
  struct Case {
    double scale;
    const char* line;
  };
  for (const Case& c : {Case{20.0, "api.timeScale = 20;"}, Case{2.5, "api.timeScale = 2.5;"},
                        Case{0.125, "api.timeScale = 0.125;"}}) {
    const std::string script = bridge_script("/* channel library */", c.scale);
    const auto at = script.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    EXPECT_LT(at, script.find("Object.freeze(api)")) << c.line;
  }
}

TEST(BridgeScript, RealTimeAddsNothing) {
  EXPECT_EQ(bridge_script("/* channel library */").find("timeScale"), std::string::npos);
  EXPECT_EQ(bridge_script("/* channel library */", 1.0), bridge_script("/* channel library */"));
}

}  // namespace
}  // namespace tovrane::shell
