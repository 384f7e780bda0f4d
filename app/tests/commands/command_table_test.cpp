// The command table against the list of the pages' 79 commands: each is registered with its
// kind (where it runs: on the UI thread, as a task, or on the blocking pool) and its parameters in the order the dispatcher obtains them, nothing else is a command,
// and the pages' one module of command wrappers (web/src/lib/backend-api.ts) names exactly
// these commands with exactly these argument keys.
#include "commands/command_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace tovrane::commands {
namespace {

constexpr Kind S = Kind::Sync;
constexpr Kind A = Kind::Async;
// Commands that wait on the disk or a device (an fsync, a large file, a device listing) are of
// this kind, so they never hold up the UI thread that hands page calls over.
constexpr Kind B = Kind::Blocking;

struct Row {
  std::string_view name;
  Kind kind;
  std::vector<std::string> parameters;  // "handle", "state", "window" or a page argument's key
};

// The pages' commands, in the order of their groups.
const std::vector<Row>& all_commands() {
  static const std::vector<Row> rows = {
    {"get_timer_state", S, {"state"}},
    {"start_timer", S, {"state"}},
    {"pause_timer", S, {"state"}},
    {"resume_timer", S, {"state"}},
    {"stop_timer", S, {"state"}},
    {"skip_break", B, {"handle", "state"}},
    {"postpone_break", S, {"handle", "state", "seconds"}},
    {"skip_active_break", A, {"handle", "state"}},
    {"snooze_break", A, {"handle", "state", "seconds"}},
    {"snooze_light_break", A, {"handle", "state"}},
    {"dismiss_daily_limit", A, {"handle", "state"}},
    {"take_full_break", A, {"handle", "state"}},
    {"get_active_break_experience", S, {"state"}},
    {"get_active_break_surface_intent", S, {"state"}},
    {"acknowledge_active_break_surface_visible", S, {"handle", "state", "window", "token", "requestId"}},
    {"activate_overlay_window", S, {"handle", "windowLabel", "surfaceToken", "surfaceRequestId"}},
    {"show_current_window_no_activate", S, {"window"}},
    {"get_effective_posture_flash_duration_ms", S, {"state"}},
    {"show_posture_flash", A, {"handle"}},
    {"show_break_overlay_preview", A, {"handle"}},
    {"hide_break_overlay_preview", A, {"handle"}},
    {"hide_active_break_overlay", A, {"handle"}},
    {"get_monitors", S, {"handle"}},
    {"get_settings", S, {"state"}},
    {"update_settings", A, {"handle", "state", "newSettings", "source"}},
    {"get_locale", S, {"state"}},
    {"set_locale", B, {"handle", "state", "locale"}},
    {"get_reminder_copy_overrides", S, {"state", "locale"}},
    {"is_within_working_hours", S, {"state"}},
    {"validate_shortcut", S, {"shortcut"}},
    {"get_global_shortcut_reach", S, {"handle"}},
    {"should_show_onboarding", S, {"state"}},
    {"show_onboarding_window", S, {"handle", "source"}},
    {"mark_onboarding_window_ready", S, {"route"}},
    {"cancel_onboarding", S, {"handle"}},
    {"apply_onboarding_settings", A, {"handle", "state", "onboarding"}},
    {"finish_onboarding", A, {"handle", "state", "source"}},
    {"get_no_interruptions_mode", S, {"state"}},
    {"set_no_interruptions_mode", S, {"handle", "state", "enabled"}},
    {"toggle_no_interruptions_mode", S, {"handle", "state"}},
    {"get_active_wellness_nudge", S, {"state"}},
    {"expand_wellness_nudge", S, {"handle", "secondsVisible"}},
    {"dismiss_wellness_nudge", A, {"handle", "reason", "secondsVisible", "expanded"}},
    {"show_wellness_nudge_preview", A, {"handle", "state"}},
    {"cycle_break_experience", S, {"handle", "state"}},
    {"import_custom_background", B, {"handle", "sourcePath"}},
    {"get_custom_background_data_url", B, {"handle", "sourcePath"}},
    {"get_statistics", S, {"state"}},
    {"get_recent_breaks", S, {"state", "count"}},
    {"get_today_work_summary", S, {"state"}},
    {"get_work_history", S, {"state", "days"}},
    {"reset_statistics", S, {"state"}},
    {"acknowledge_gamification_summary", S, {"state", "achievementIds", "milestoneId", "bestBreakStreak"}},
    {"get_gamification_summary", S, {"state"}},
    {"get_daily_work_progress", S, {"state"}},
    {"is_in_meeting", S, {"state"}},
    {"get_available_microphones", B, {}},
    {"get_available_cameras", B, {}},
    {"refresh_meeting_devices", B, {}},
    {"get_meeting_detection_diagnostics", B, {}},
    {"request_meeting_detection_permissions", S, {}},
    {"get_available_sounds", S, {}},
    {"preview_sound", S, {"state", "soundId"}},
    {"get_update_status", S, {"handle"}},
    {"set_update_available", S, {"handle", "available", "version"}},
    {"get_update_reminder_state", S, {"handle", "state"}},
    {"sync_update_reminder_state", B, {"handle", "state", "latestVersion"}},
    {"mark_update_reminder_prompted", B, {"handle", "state"}},
    {"get_update_reminder_context", S, {"handle"}},
    {"check_update_with_logging", A, {"handle"}},
    {"download_and_install_update_with_logging", A, {"handle"}},
    {"track_update_install_event", A, {"handle", "eventName", "payload"}},
    {"show_settings_window", S, {"handle"}},
    {"show_settings_window_for_route", S, {"handle", "route"}},
    {"set_windows_startup_task_enabled", S, {"enabled"}},
    {"test_sentry_error", S, {}},
    {"get_platform_flags", S, {}},
    {"get_idle_detection_status", S, {"state"}},
    {"get_analytics_id", S, {}},
    {"get_analytics_metadata", S, {}},
  };
  return rows;
}

// The statistics commands read and write "statistics.json": they may be served as tasks that do
// their file work on the blocking pool, taking the handle first, instead of on the UI thread.
const std::set<std::string_view> kServedOffTheUiThread = {
    "get_statistics", "get_recent_breaks", "get_today_work_summary", "get_work_history", "reset_statistics",
    "acknowledge_gamification_summary", "get_gamification_summary", "get_daily_work_progress",
};

// Commands the pages invoke from modules of their own rather than through a wrapper.
const std::set<std::string_view> kInvokedOutsideTheModule = {
    "get_locale", "get_reminder_copy_overrides", "check_update_with_logging",
    "download_and_install_update_with_logging", "set_update_available", "track_update_install_event",
    "set_locale", "test_sentry_error",
};

class CommandTableTest : public testing::CommandFixture {};

TEST_F(CommandTableTest, EveryCommandIsRegisteredWithItsKindAndParameters) {
  ASSERT_EQ(all_commands().size(), 80u);
  std::size_t sync = 0, blocking = 0;
  for (const Row& row : all_commands()) {
    sync += row.kind == S ? 1 : 0;
    blocking += row.kind == B ? 1 : 0;
  }
  EXPECT_EQ(sync, 53u);
  EXPECT_EQ(blocking, 10u);

  for (const Row& row : all_commands()) {
    const CommandTable::Entry* entry = table().find(row.name);
    if (!entry) {
      ADD_FAILURE() << row.name << " is not registered";
      continue;
    }
    if (kServedOffTheUiThread.count(row.name) && entry->kind == A) {
      std::vector<std::string> as_task{"handle"};
      as_task.insert(as_task.end(), row.parameters.begin(), row.parameters.end());
      EXPECT_EQ(entry->parameters, as_task) << row.name;
      continue;
    }
    EXPECT_EQ(entry->kind, row.kind) << row.name;
    EXPECT_EQ(entry->parameters, row.parameters) << row.name;
  }
}

TEST_F(CommandTableTest, NothingElseIsACommand) {
  std::set<std::string_view> known;
  for (const Row& row : all_commands()) known.insert(row.name);
  for (const std::string& name : table().names()) EXPECT_TRUE(known.count(name)) << name << " is not a page command";

  // Exact names only: no case folding, trimming or near matches.
  for (const char* name : {"Skip_break", "skip_break ", "skipbreak", "get_settings2", "", "plugin:app|version"}) {
    shell::PageCall c;
    c.label = "settings";
    c.name = name;
    c.responder = std::make_shared<shell::Responder>([](bool, std::string) {});
    EXPECT_FALSE(invoke_dispatcher(table(), app_, std::move(c))) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// web/src/lib/backend-api.ts

std::filesystem::path backend_api_path() {
  if (const char* given = std::getenv("TOVRANE_BACKEND_API_TS")) return given;
  // The build names the file; __FILE__ may be relative to a build folder (a compiler cache
  // rewrites paths) and say nothing about where the test runs.
  return TOVRANE_BACKEND_API_TS;
}

struct Wrapper {
  std::string function;
  std::string command;
  std::set<std::string> keys;
};

// Each "export const name = (...) => call...('command', { keys })" of the module, with the
// argument keys it sends: those of the object literal handed to the call, or of the object
// it builds first ("const args = { a }; args.b = ...").
std::vector<Wrapper> read_wrappers(const std::string& source) {
  std::vector<Wrapper> out;
  const std::regex export_re(R"(export const (\w+) =)");
  const std::regex call_re(R"(\bcall(?:<[^(]*>)?\(\s*'([a-z_]+)'\s*(?:,\s*(\{[^}]*\}|\w+))?\s*\))");
  const std::regex key_re(R"(([A-Za-z_]\w*)\s*(?::[^,}]*)?(?:,|\}))");
  const std::regex args_init_re(R"(const args[^=]*=\s*(\{[^}]*\}))");
  const std::regex args_set_re(R"(\bargs\.(\w+)\s*=)");

  std::vector<std::pair<std::size_t, std::string>> starts;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), export_re); it != std::sregex_iterator(); ++it) {
    starts.emplace_back(static_cast<std::size_t>(it->position(0)), (*it)[1].str());
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].first : source.size();
    const std::string chunk = source.substr(starts[i].first, end - starts[i].first);
    std::smatch call;
    if (!std::regex_search(chunk, call, call_re)) continue;
    Wrapper w{starts[i].second, call[1].str(), {}};
    auto keys_of = [&](const std::string& literal) {
      const std::string inner = literal.substr(1);
      for (auto k = std::sregex_iterator(inner.begin(), inner.end(), key_re); k != std::sregex_iterator(); ++k) {
        w.keys.insert((*k)[1].str());
      }
    };
    const std::string argument = call[2].str();
    if (!argument.empty() && argument.front() == '{') {
      keys_of(argument);
    } else if (!argument.empty()) {
      std::smatch init;
      if (std::regex_search(chunk, init, args_init_re)) keys_of(init[1].str());
      for (auto k = std::sregex_iterator(chunk.begin(), chunk.end(), args_set_re); k != std::sregex_iterator(); ++k) {
        w.keys.insert((*k)[1].str());
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::set<std::string> page_keys(const std::vector<std::string>& parameters) {
  std::set<std::string> keys;
  for (const auto& p : parameters) {
    if (p != "handle" && p != "state" && p != "window") keys.insert(p);
  }
  return keys;
}

TEST(BackendApiWrappers, ReaderFindsCommandsAndKeys) {
  const auto wrappers = read_wrappers(R"(
export const a = () => call<X>('get_a');
export const b = (n: number) => call('do_b', { count: n, days });
export const c = (l: string, t?: string) => {
  const args: Record<string, unknown> = { windowLabel };
  if (t) args.surfaceToken = t;
  return call<boolean>('do_c', args);
};
export const d = 5;
)");
  ASSERT_EQ(wrappers.size(), 3u);
  EXPECT_EQ(wrappers[0].command, "get_a");
  EXPECT_TRUE(wrappers[0].keys.empty());
  EXPECT_EQ(wrappers[1].keys, (std::set<std::string>{"count", "days"}));
  EXPECT_EQ(wrappers[2].command, "do_c");
  EXPECT_EQ(wrappers[2].keys, (std::set<std::string>{"windowLabel", "surfaceToken"}));
}

TEST_F(CommandTableTest, BackendApiWrappersAndTheTableAgree) {
  std::ifstream in(backend_api_path());
  ASSERT_TRUE(in) << "cannot read " << backend_api_path();
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<Wrapper> wrappers = read_wrappers(text.str());
  ASSERT_GT(wrappers.size(), 50u) << "the module's wrappers were not found";

  std::map<std::string_view, const Row*> rows;
  for (const Row& row : all_commands()) rows[row.name] = &row;

  std::set<std::string> wrapped;
  for (const Wrapper& w : wrappers) {
    wrapped.insert(w.command);
    auto row = rows.find(w.command);
    ASSERT_NE(row, rows.end()) << w.function << " invokes " << w.command << ", which is no command";
    EXPECT_EQ(w.keys, page_keys(row->second->parameters)) << w.function << " -> " << w.command;
    EXPECT_TRUE(table().contains(w.command)) << w.function << " invokes " << w.command << ", not registered";
  }
  for (const Row& row : all_commands()) {
    if (kInvokedOutsideTheModule.count(row.name)) continue;
    EXPECT_TRUE(wrapped.count(std::string(row.name))) << row.name << " has no wrapper in backend-api.ts";
  }
}

}  // namespace
}  // namespace tovrane::commands
