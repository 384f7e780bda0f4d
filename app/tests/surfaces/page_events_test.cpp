// The back end's events to the pages, read on both sides: the list of app/src/surfaces/
// page_events.h, the pages' BackendEvents map (web/src/lib/backend-api.ts) and the pages'
// listeners. Each event is named on both sides, heard by some page and sent by some code of the
// back end through emit<E>; nothing but the shell's own code calls emit_event with a name of its own.
#include "surfaces/page_events.h"

#include "settings/settings.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tovrane::page_events {
namespace {

namespace fs = std::filesystem;

// The build names the checkout; __FILE__ may be relative to a build folder under a compiler cache.
fs::path source_dir() { return TOVRANE_SOURCE_DIR; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Source files by their path from the checkout's root.
using Files = std::map<std::string, std::string>;

Files read_tree(const std::string& under, const std::set<std::string>& extensions) {
  Files out;
  for (const auto& entry : fs::recursive_directory_iterator(source_dir() / under)) {
    if (!entry.is_regular_file() || !extensions.count(entry.path().extension().string())) continue;
    out[fs::relative(entry.path(), source_dir()).generic_string()] = read_file(entry.path());
  }
  return out;
}

std::vector<std::smatch> matches(const std::string& text, const std::regex& re) {
  return {std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()};
}

// Files of the pages' tests and test helpers, which listen and emit as they please.
bool page_test_file(const std::string& path) {
  return path.find(".test.") != std::string::npos || path.find("/testing/") != std::string::npos ||
         path.find("/a11y/") != std::string::npos;
}

// Files where a name of the caller's own may go to emit_event: the shell itself, the one typed
// emit, and the pages' relay of their own events (plugin:event|emit), whose names come from a page.
bool may_emit_by_name(const std::string& path) {
  return path.rfind("app/src/shell/", 0) == 0 || path == "app/src/surfaces/page_events.h" ||
         path == "app/src/app/page_services.cpp";
}

struct Sides {
  std::string header;        // page_events.h
  Files backend;             // app/src: .h and .cpp
  std::string backend_api;   // web/src/lib/backend-api.ts
  Files pages;               // web/src: .ts and .svelte
};

// Every disagreement, one line each; none when both sides agree.
std::vector<std::string> disagreements(const std::vector<std::string>& declared, const Sides& s) {
  std::vector<std::string> out;
  const std::set<std::string> names(declared.begin(), declared.end());
  if (names.size() != declared.size()) out.push_back("an event name is declared twice");

  // The header's own text, struct by struct: the type a sender names, and its wire name.
  std::map<std::string, std::string> wire_of;
  for (const auto& m : matches(s.header, std::regex(R"re(struct (\w+) \{\s*static constexpr std::string_view kName = "([^"]+)";)re"))) {
    wire_of[m[1]] = m[2];
  }
  std::set<std::string> parsed;
  for (const auto& [type, wire] : wire_of) parsed.insert(wire);
  if (parsed != names) out.push_back("page_events.h declares events AllEvents does not list, or the reverse");

  std::set<std::string> mapped;
  const auto map_at = s.backend_api.find("export interface BackendEvents {");
  if (map_at == std::string::npos) {
    out.push_back("backend-api.ts has no BackendEvents map");
  } else {
    const std::string body = s.backend_api.substr(map_at, s.backend_api.find("\n}", map_at) - map_at);
    for (const auto& m : matches(body, std::regex(R"(\n\s*'([^']+)'\s*:)"))) mapped.insert(m[1]);
  }
  for (const auto& n : names) {
    if (!mapped.count(n)) out.push_back(n + ": sent by the back end, missing from BackendEvents");
  }
  for (const auto& n : mapped) {
    if (!names.count(n)) out.push_back(n + ": in BackendEvents, not declared in page_events.h");
  }

  std::set<std::string> heard;
  const std::regex literal(R"((^|[^.\w])listen\(\s*'([^']+)')");
  const std::regex any(R"((^|[^.\w])listen\(\s*([^'\s]\w*))");
  for (const auto& [path, text] : s.pages) {
    if (page_test_file(path) || text.find("listen(") == std::string::npos) continue;
    for (const auto& m : matches(text, literal)) heard.insert(m[2]);
    for (const auto& m : matches(text, any)) {
      // The bridge's own listen and its description take the name as a parameter.
      if (path == "web/src/lib/backend-api.ts" && m[2] == "event") continue;
      out.push_back(path + ": listens to an event not named by a literal, which this test cannot follow");
    }
  }
  for (const auto& n : names) {
    if (!heard.count(n)) out.push_back(n + ": no page listens to it");
  }
  for (const auto& n : heard) {
    if (!names.count(n)) out.push_back(n + ": a page listens to it, the back end never sends it");
  }

  std::set<std::string> sent;
  const std::regex emit_re(R"(emit<(?:page_events::)?(\w+)>\()");
  const std::regex by_name(R"(\bemit_event(_to)?\()");
  for (const auto& [path, text] : s.backend) {
    if (path == "app/src/surfaces/page_events.h" || text.find("emit") == std::string::npos) continue;
    for (const auto& m : matches(text, emit_re)) {
      auto it = wire_of.find(m[1]);
      if (it != wire_of.end()) sent.insert(it->second);
    }
    if (!may_emit_by_name(path) && std::regex_search(text, by_name)) {
      out.push_back(path + ": calls emit_event by name instead of emit<E>");
    }
  }
  for (const auto& n : names) {
    if (!sent.count(n)) out.push_back(n + ": declared, never sent");
  }
  return out;
}

std::vector<std::string> declared_names() { return {kEventNames.begin(), kEventNames.end()}; }

Sides checkout() {
  Sides s;
  s.header = read_file(source_dir() / "app/src/surfaces/page_events.h");
  s.backend = read_tree("app/src", {".h", ".cpp"});
  s.backend_api = read_file(source_dir() / "web/src/lib/backend-api.ts");
  s.pages = read_tree("web/src", {".ts", ".svelte"});
  return s;
}

TEST(PageEvents, BothSidesNameTheSameEventsAndEachIsSentAndHeard) {
  const Sides s = checkout();
  ASSERT_FALSE(s.header.empty());
  ASSERT_FALSE(s.backend_api.empty());
  ASSERT_GT(s.pages.size(), 10u);
  EXPECT_EQ(disagreements(declared_names(), s), std::vector<std::string>{});
}

// What the check finds in a checkout with one fault planted.
TEST(PageEvents, EachPlantedFaultIsFound) {
  const Sides real = checkout();
  const std::string some = "locale-changed";  // sent from the commands, heard by the i18n module
  struct Case {
    const char* fault;
    std::function<void(std::vector<std::string>&, Sides&)> plant;
    std::string found;
  };
  auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  const std::vector<Case> cases = {
      {"an event the pages' map lacks",
       [&](auto&, Sides& s) { replace(s.backend_api, "  '" + some + "': string;\n", ""); },
       some + ": sent by the back end, missing from BackendEvents"},
      {"an event only the pages' map names",
       [&](auto&, Sides& s) { replace(s.backend_api, "export interface BackendEvents {", "export interface BackendEvents {\n  'gone-event': null;"); },
       "gone-event: in BackendEvents, not declared in page_events.h"},
      {"an event no page listens to",
       [&](auto&, Sides& s) { replace(s.pages["web/src/lib/i18n.ts"], "listen('" + some + "'", "listen_off('" + some + "'"); },
       some + ": no page listens to it"},
      {"a declared event nobody sends",
       [&](auto&, Sides& s) {
         for (auto& [path, text] : s.backend) {
           for (std::string::size_type at; (at = text.find("emit<page_events::LocaleChanged>(")) != std::string::npos;) {
             text.replace(at, 4, "skip");
           }
         }
       },
       some + ": declared, never sent"},
      {"a name sent past the declarations",
       [&](auto&, Sides& s) {
         s.backend["app/src/tray/tray_actions.cpp"] += "\nvoid f(const AppHandle& app) { app.shell().emit_event(\"x\", 1); }\n";
       },
       "app/src/tray/tray_actions.cpp: calls emit_event by name instead of emit<E>"},
      {"a listener by a name in a variable",
       [&](auto&, Sides& s) { s.pages["web/src/lib/updater.ts"] += "\nconst E2 = 'update-progress'; void listen(E2, () => {});\n"; },
       "web/src/lib/updater.ts: listens to an event not named by a literal, which this test cannot follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> declared = declared_names();
    Sides s = real;
    c.plant(declared, s);
    const auto found = disagreements(declared, s);
    EXPECT_NE(std::find(found.begin(), found.end(), c.found), found.end()) << ::testing::PrintToString(found);
  }
}

// The settings record goes out with its keys sorted at every depth, the bytes pages have always
// received; the other records keep their declared order.
TEST(PageEvents, WireBytesOfTheRecords) {
  auto host = std::make_shared<shell::FakeShellHost>();
  settings::AppSettings s = settings::default_app_settings();
  s.locale = "en-US";
  emit<SettingsChanged>(*host, s);
  EXPECT_EQ(host->calls(), std::vector<std::string>{
      R"(emit settings-changed {"autostartEnabled":false,"breakDiscipline":"relaxed","breakMode":"fullscreen",)"
      R"("breaksUntilLong":4,"cursorBadgeEnabled":true,"customBackgroundPath":null,"dailyWorkLimitEnabled":true,)"
      R"("dailyWorkLimitHours":8.0,"excludedCameras":[],"excludedMicrophones":[],"forceBreakOnMeetingEnd":false,)"
      R"("guidedBreakCategories":["movement","breathing","vision","posture"],"guidedBreaksAllowSuggestionsSwitch":true,)"
      R"("guidedBreaksEnabled":true,"idleDetectionEnabled":true,"idlePauseAfterSeconds":30,"idleResetAfterMinutes":5,)"
      R"("lightBreakPosition":"center","locale":"en-US","longBreakMinutes":15,"meetingDetectionEnabled":false,)"
      R"("miniPanelEnabled":false,"onboardingCompleted":false,"pauseBreaksOnActivity":true,"postureFlashDurationMs":600,)"
      R"("postureReminderEnabled":true,"postureReminderMinutes":10,"preBreakNotificationEnabled":true,)"
      R"("preBreakWarningSeconds":25,"shortBreakMinutes":5,"shortcutNoInterruptions":null,)"
      R"("shortcutOpenSettings":"CmdOrCtrl+Shift+R","shortcutPauseResume":"CmdOrCtrl+Shift+P",)"
      R"("shortcutSkipBreak":"CmdOrCtrl+Shift+S","shortcutsEnabled":false,"skipBreakEnabled":true,)"
      R"("snoozeDurationMinutes":2,"soundBreakEnd":"bell","soundBreakStart":"chime","soundClockOut":"bell",)"
      R"("soundEnabled":true,"soundPosture":"ping","soundPrebreak":"soft","soundVolume":70,"theme":"forest",)"
      R"("updateReminderLastPromptedAt":null,"updateReminderLatestSeenVersion":null,"updateReminderPendingSince":null,)"
      R"("wellnessNudgeAutoDismissSeconds":15,"wellnessNudgeCategories":["movement","posture","vision","breathing",)"
      R"("hydration"],"wellnessNudgeFrequencyMinutes":45,"wellnessNudgePosition":"bottom-right",)"
      R"("wellnessNudgesEnabled":false,"workDurationMinutes":25,"workingHours":{"advanced":{"friday":{"end":"18:00",)"
      R"("start":"09:00"},"monday":{"end":"18:00","start":"09:00"},"saturday":null,"sunday":null,)"
      R"("thursday":{"end":"18:00","start":"09:00"},"tuesday":{"end":"18:00","start":"09:00"},)"
      R"("wednesday":{"end":"18:00","start":"09:00"}},"enabled":false,"mode":"simple",)"
      R"("simple":{"activeDays":["monday","tuesday","wednesday","thursday","friday"],)"
      R"("timeRange":{"end":"18:00","start":"09:00"}}}})"});

  host->clear_calls();
  emit<PreBreakWarning>(*host, {BreakType::Long, 25});
  emit<OnboardingCloseRequested>(*host, {});
  emit<OnboardingFinished>(*host, {"settings_repeat"});
  emit<NoInterruptionsChanged>(*host, true);
  EXPECT_EQ(host->calls(), (std::vector<std::string>{
                               R"(emit pre-break-warning {"kind":"long","remainingSeconds":25})",
                               "emit onboarding-close-requested null",
                               R"(emit onboarding-finished {"source":"settings_repeat"})",
                               "emit no-interruptions-changed true",
                           }));
}

}  // namespace
}  // namespace tovrane::page_events
