// The application context: the declared window, the updater switch and the permission set.
#include "context/app_context.h"
#include "app/entry.h"
#include "app/page_services.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

TEST(AppContext, DeclaresOnlyTheHiddenSettingsWindow) {
  const AppContext ctx = build_app_context();
  // An ASSERT, since the next line takes element 0: with an empty list the test must stop here
  // rather than index out of range.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "settings");
  EXPECT_EQ(w.url, "/settings");
  EXPECT_EQ(w.title, "Tovrane Settings");
  EXPECT_EQ(w.size.width, 1100);
  EXPECT_EQ(w.size.height, 780);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.centered);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.decorations);
  EXPECT_EQ(ctx.identifier, "app.tovrane.tovrane");
  EXPECT_EQ(ctx.version, "1.13.3");
}

// A row passes only when label, service and operation all fit a grant. "overlay-0" fits the
// pattern "overlay-*", while "overlay" lacks the hyphen and is refused. Onboarding may read a text
// file but not write one, so a grant covers single operations and not a whole service.
TEST(AppContext, PermissionTable) {
  const AppContext ctx = build_app_context();
  struct Case {
    const char* label;
    const char* service;
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"settings", "event", "listen", true},
      {"settings", "window", "show", true},
      {"settings", "opener", "open_url", true},
      {"overlay-0", "window", "hide", true},
      {"overlay-preview-0", "window", "hide", true},  // the previews match "overlay-*"
      {"posture-1", "notification", "notify", true},
      {"mini-panel", "window-state", "save_window_state", true},
      {"wellness-nudge", "process", "exit", true},
      {"cursor-badge", "event", "listen", false},     // no shell service at all
      {"cursor-badge", "window", "show", false},
      {"settings", "window", "set_size", false},      // sizes and places are the back end's
      {"settings", "window", "set_position", false},
      {"settings", "window", "set_focus", false},
      {"settings2", "event", "listen", false},        // no prefix match without '*'
      {"overlay", "event", "listen", false},
      {"onboarding", "fs", "read_text_file", true},
      {"onboarding", "fs", "write_text_file", false},
      {"settings", "nonexistent", "listen", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctx.is_allowed(c.label, c.service, c.op), c.allowed) << c.label << " " << c.service << "." << c.op;
  }
}

// The steps build on one context and their order counts: no updater section, a section whose four
// addresses are all blank, a usable address beside blank ones, and last the disabled switch.
TEST(AppContext, UpdaterAvailability) {
  AppContext ctx = build_app_context();
  EXPECT_FALSE(is_updater_available(ctx)) << "no updater section in this build";
  // Blank by Unicode's white space: tabs, line breaks, no-break and ideographic spaces.
  ctx.updater = UpdaterConfig{{"  ", "", "\t\r\n", "\u00a0\u2028\u3000\u0085"}, "key", false};
  EXPECT_FALSE(is_updater_available(ctx));
  // One non-blank entry is enough, even with spaces around its text and four blank entries before
  // it.
  ctx.updater->endpoints.push_back(" x ");
  EXPECT_TRUE(is_updater_available(ctx));
  ctx.updater->endpoints = {"\u00a0", "https://updates.example/updates/latest.json"};
  EXPECT_TRUE(is_updater_available(ctx));
  // The second address is still usable here, so the false result shows that the switch outranks
  // the addresses.
  ctx.updater->disabled = true;
  EXPECT_FALSE(is_updater_available(ctx));
}

// An argument counts when it starts with the 24 bytes "--crash-reporter-server=", at any place in
// the list and with any value after the sign, even none. Upper case, a leading space or a missing
// "=" rules it out.
TEST(ProcessEntry, CrashReporterArgument) {
  struct Case {
    std::vector<const char*> argv;
    bool reporter;
  };
  const Case cases[] = {
      {{"tovrane", "--crash-reporter-server="}, true},
      {{"tovrane", "--crash-reporter-server=abc"}, true},
      {{"--crash-reporter-server=x"}, true},  // the program path counts too
      {{"tovrane", "--minimized", "--crash-reporter-server=1", "ignored"}, true},
      {{"tovrane", "--crash-reporter-server"}, false},  // 23 bytes
      {{"tovrane", "--CRASH-REPORTER-SERVER=x"}, false},
      {{"tovrane", " --crash-reporter-server=x"}, false},
      {{"tovrane", "\xff\xfe"}, false},
      {{"tovrane"}, false},
  };
  for (const auto& c : cases) {
    // No null pointer ends this array, so the callee has to keep to the count it is given.
    EXPECT_EQ(selects_crash_reporter_role(static_cast<int>(c.argv.size()), c.argv.data()), c.reporter)
        << c.argv.back();
  }
}

TEST(ProcessEntry, InstallerTypeFromThePath) {
  struct Case {
    const char* path;
    std::map<std::string, std::string> env;
    InstallerType type;
  };
  const Case cases[] = {
      {"C:\\Users\\a\\AppData\\Local\\Programs\\Tovrane\\tovrane.exe", {}, InstallerType::Nsis},
      {"c:/users/a/appdata/local/programs/tovrane/tovrane.exe", {}, InstallerType::Nsis},
      {"C:\\Program Files\\Tovrane\\tovrane.exe", {}, InstallerType::Msi},
      {"C:\\Program Files (x86)\\Tovrane\\tovrane.exe", {}, InstallerType::Msi},
      {"C:\\Users\\a\\AppData\\Local\\Tovrane\\tovrane.exe", {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}},
       InstallerType::Nsis},
      {"D:\\Apps\\tovrane.exe", {{"ProgramFiles", "D:\\Apps"}}, InstallerType::Msi},
      {"E:\\usb\\tovrane.exe", {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}}, InstallerType::Unknown},
      {"/usr/bin/tovrane", {}, InstallerType::Unknown},
  };
  for (const auto& c : cases) {
    // The lookup reads the row's own map, so the variables of the machine running the test have no
    // say. A name not in the map gives nullopt, as an unset variable would.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(detect_installer_type_from(std::string(c.path), "", env), c.type) << c.path;
  }
  EXPECT_EQ(detect_installer_type_from(std::nullopt, "gone", [](const char*) { return std::nullopt; }),
            InstallerType::Unknown);
  // Nsis carries a suffix, Msi has the bare platform name, and Unknown gives no target, so a
  // caller must check the optional before using it.
  EXPECT_EQ(update_target(InstallerType::Nsis), "windows-x86_64-nsis");
  EXPECT_EQ(update_target(InstallerType::Msi), "windows-x86_64");
  EXPECT_EQ(update_target(InstallerType::Unknown), std::nullopt);
}

// The start-up line for the updater says what is true of the system it runs on: Windows has
// installer types, this system has the one package that replaces an AppImage or an executable.
TEST(ProcessEntry, TheUpdaterInstallLineSaysWhatIsTrueOnEachSystem) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::optional<std::filesystem::path> appimage;
    std::filesystem::path program;
    Fields fields;
  };
  const Case cases[] = {
      {"/home/u/Apps/Tovrane.AppImage", "/home/u/Apps/Tovrane.AppImage",
       {{"installer_type", "AppImage"}, {"updater_target", "linux-x86_64"}, {"install_path", "/home/u/Apps/Tovrane.AppImage"}}},
      {std::nullopt, "/usr/bin/tovrane",
       {{"installer_type", "Executable"}, {"updater_target", "linux-x86_64"}, {"install_path", "/usr/bin/tovrane"}}},
      {std::nullopt, "", {{"installer_type", "Unknown"}, {"updater_target", "linux-x86_64"}}},
  };
  for (const Case& c : cases) {
    // An empty program path gives the type Unknown and drops install_path, yet the target stays
    // linux-x86_64. The fields are compared as a list, so their order counts too.
    const UpdaterInstallLine line = linux_updater_install_line(c.appimage, c.program);
    EXPECT_EQ(line.message, "Detected Linux install type for updater");
    EXPECT_EQ(line.fields, c.fields) << c.program;
    EXPECT_EQ(line.updater_target, "linux-x86_64");
  }

  const UpdaterInstallLine nsis = windows_updater_install_line(InstallerType::Nsis);
  EXPECT_EQ(nsis.message, "Detected Windows installer type for updater");
  EXPECT_EQ(nsis.fields, (Fields{{"installer_type", "Nsis"}, {"updater_target", "windows-x86_64-nsis"}}));
  const UpdaterInstallLine unknown = windows_updater_install_line(InstallerType::Unknown);
  // Unlike on Linux, an unknown type here loses both the updater_target field and the target
  // itself.
  EXPECT_EQ(unknown.fields, (Fields{{"installer_type", "Unknown"}}));
  EXPECT_EQ(unknown.updater_target, std::nullopt);
}

// The label must match exactly: a trailing space or the suffix "-2" is enough to be left out.
TEST(ProcessEntry, OnlyTheMiniPanelHasItsStateKept) {
  EXPECT_TRUE(window_state_label_filter("mini-panel"));
  for (const char* l : {"settings", "mini-panel ", "mini-panel-2", "overlay-0", "onboarding", ""}) {
    EXPECT_FALSE(window_state_label_filter(l)) << l;
  }
}

}  // namespace
}  // namespace tovrane
