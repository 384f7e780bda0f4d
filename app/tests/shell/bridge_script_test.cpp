// The script that gives our pages their interface object.
#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrane::shell {
namespace {

// Properties set after Object.freeze do not take effect, so the schedule line has to stand earlier
// in the script than the freeze.
TEST(BridgeScript, HandsTheScheduleOfAFasterRunToThePagesBeforeTheObjectIsFrozen) {
  struct Case {
    double scale;
    const char* line;
  };
  // The numbers are written in their shortest form: 20.0 becomes "20", without a decimal point.
  for (const Case& c : {Case{20.0, "api.timeScale = 20;"}, Case{2.5, "api.timeScale = 2.5;"},
                        Case{0.125, "api.timeScale = 0.125;"}}) {
    const std::string script = bridge_script("/* channel library */", c.scale);
    const auto at = script.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    EXPECT_LT(at, script.find("Object.freeze(api)")) << c.line;
  }
}

// A scale of 1.0 is the same as leaving it out, so pages in real time find no timeScale property
// at all.
TEST(BridgeScript, RealTimeAddsNothing) {
  EXPECT_EQ(bridge_script("/* channel library */").find("timeScale"), std::string::npos);
  EXPECT_EQ(bridge_script("/* channel library */", 1.0), bridge_script("/* channel library */"));
}

// The values are placed inside script text, so quotes and backslashes must be escaped or they
// would end the literal early. The line separator U+2028 is written as an escape too.
TEST(BridgeScript, HandsThePagesTheirDiagnosticsAsStringLiterals) {
  PageDiagnostics d;
  d.crash_report_dsn = "https://0123456789abcdef0123456789abcdef@reports.example/7";
  d.analytics_key = "phc_\"quoted\"\\\u2028";
  d.analytics_host = "https://eu.example";
  const std::string script = bridge_script("/* channel library */", 1.0, d);
  // In these raw strings the backslashes are real characters: the script must contain a backslash
  // followed by u2028, whereas the key above holds the separator character itself.
  const std::string line =
      R"(  api.diagnostics = Object.freeze({ crashReportDsn: "https://0123456789abcdef0123456789abcdef@reports.example/7", )"
      R"(analyticsKey: "phc_\"quoted\"\\\u2028", analyticsHost: "https://eu.example" });)";
  const auto at = script.find(line);
  ASSERT_NE(at, std::string::npos) << script.substr(script.find("api.diagnostics"));
  EXPECT_LT(at, script.find("Object.freeze(api)"));
  // A build without the services still says so: empty texts, never an absent record.
  EXPECT_NE(bridge_script("/* channel library */").find(
                R"(api.diagnostics = Object.freeze({ crashReportDsn: "", analyticsKey: "", analyticsHost: "" });)"),
            std::string::npos);
}

}  // namespace
}  // namespace tovrane::shell
