// A second launch while the program runs: nothing with a tray icon, the settings window without.
#include "app/second_launch.h"

#include "shell/fake_host.h"
#include "shell/fake_tray.h"
#include "surfaces/break_windows_services.h"
#include "tray/tray.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

// Calls answer_second_launch directly on a handle built from fakes, once with a registered tray
// icon and once without, then compares the host's recorded calls and the reported events. Each
// round builds its own host, tray and executor, so calls of one round cannot show up in the other.
TEST(SecondLaunch, ShowsTheSettingsWindowOnlyWhenNoTrayIconReachesTheProgram) {
  for (const bool with_icon : {true, false}) {
    auto host = std::make_shared<shell::FakeShellHost>();
    // The window starts on the about section, so the navigation to /settings expected below is a
    // real change of address.
    host->add_window("settings").url = "tovrane://app/settings?section=about";
    auto tray = std::make_shared<shell::FakeTrayService>();
    if (with_icon) {
      shell::TrayIconInit icon;
      icon.id = std::string(kTrayIconId);
      ASSERT_TRUE(tray->add_icon(std::move(icon)));
    }
    ShellServices services = tovrane::testing::with_surface_environments();
    services.tray = tray;
    auto executor = std::make_shared<runtime::Executor>();
    AppHandle app(host, executor, std::make_shared<AppContext>(build_app_context()), services);
    std::vector<std::string> opened;
    answer_second_launch(app, [&](std::string_view name, nlohmann::json properties) {
      opened.push_back(std::string(name) + " " + properties.value("source", ""));
    });
    executor->stop();
    if (with_icon) {
      EXPECT_TRUE(host->calls().empty());
      EXPECT_TRUE(opened.empty());
    } else {
      // The comparison is ordered: the window is shown before it takes focus, and navigated last.
      EXPECT_EQ(host->calls(), (std::vector<std::string>{"show settings", "set_focus settings", "navigate settings /settings"}));
      EXPECT_EQ(opened, (std::vector<std::string>{"app_opened second_launch"}));
    }
  }
}

}  // namespace
}  // namespace tovrane
