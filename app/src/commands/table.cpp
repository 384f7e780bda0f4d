// The program's command table. Each group of command bodies registers itself here; a command
// whose body does not exist yet is simply not in the table and answers "Command {name} not
// found".
#include "diagnostics/analytics.h"
#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "commands/window_commands.h"
#include "diagnostics/crash_reporting.h"
#include "timer/meeting_detector.h"
#include "commands/settings_commands.h"
#include "commands/statistics_commands.h"

namespace tovrane::commands {

namespace {

Outcome<JsonText> from_statistics(statistics::commands::CommandOutcome outcome) {
  if (!outcome.ok) return fail(std::move(outcome.text));
  return JsonText{std::move(outcome.text)};
}

void register_settings_commands(CommandTable& t) {
  t.add_sync("get_settings", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return settings::commands::get_settings(*s.settings);
  }, state);
  t.add_sync("get_locale", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return settings::commands::get_locale(*s.settings);
  }, state);
  t.add_sync("get_reminder_copy_overrides", [](AppState& s, std::string& locale) -> Outcome<nlohmann::ordered_json> {
    return settings::commands::get_reminder_copy_overrides(*s.advanced_customization, locale);
  }, state, arg<std::string>("locale"));
  t.add_sync("is_within_working_hours", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return settings::commands::is_within_working_hours(*s.settings);
  }, state);
}

void register_statistics_commands(CommandTable& t) {
  namespace sc = statistics::commands;
  t.add_sync("get_statistics", [](AppState& s) { return from_statistics(sc::get_statistics(*s.statistics)); }, state);
  t.add_sync("get_recent_breaks", [](AppState& s, std::uint32_t count) {
    return from_statistics(sc::get_recent_breaks(*s.statistics, count));
  }, state, arg<std::uint32_t>("count"));
  t.add_sync("get_today_work_summary", [](AppState& s) {
    return from_statistics(sc::get_today_work_summary(*s.statistics));
  }, state);
  t.add_sync("get_work_history", [](AppState& s, std::uint32_t days) {
    return from_statistics(sc::get_work_history(*s.statistics, days));
  }, state, arg<std::uint32_t>("days"));
  t.add_sync("reset_statistics", [](AppState& s) { return from_statistics(sc::reset_statistics(*s.statistics)); }, state);
  t.add_sync("acknowledge_gamification_summary",
             [](AppState& s, std::vector<std::string>& ids, std::optional<std::string>& milestone, std::uint32_t best) {
               return from_statistics(sc::acknowledge_gamification_summary(*s.statistics, ids, milestone, best));
             },
             state, arg<std::vector<std::string>>("achievementIds"), arg<std::optional<std::string>>("milestoneId"),
             arg<std::uint32_t>("bestBreakStreak"));
  t.add_sync("get_gamification_summary", [](AppState& s) {
    return from_statistics(sc::get_gamification_summary(*s.statistics));
  }, state);
  t.add_sync("get_daily_work_progress", [](AppState& s) {
    const settings::AppSettings current = settings::current_settings(*s.settings);
    return from_statistics(sc::get_daily_work_progress(*s.statistics, current.daily_work_limit_enabled,
                                                       current.daily_work_limit_hours));
  }, state);
}

void register_diagnostics_commands(CommandTable& t) {
  t.add_sync("get_analytics_id", []() -> Outcome<std::string> { return analytics::get_analytics_id(); });
  t.add_sync("get_analytics_metadata", []() -> Outcome<nlohmann::ordered_json> {
    return analytics::get_analytics_metadata().to_json();
  });
  t.add_sync("test_sentry_error", []() -> Outcome<void> {
    crash::test_sentry_error();
    return done();
  });
  t.add_sync("get_meeting_detection_diagnostics", []() -> Outcome<nlohmann::ordered_json> {
    return diagnostics_json(meeting_detection_diagnostics());
  });
  t.add_sync("request_meeting_detection_permissions", []() -> Outcome<nlohmann::ordered_json> {
    return permissions_json(meeting_permissions_status());
  });
}

}  // namespace

CommandTable build_command_table() {
  CommandTable table;
  register_settings_commands(table);
  register_statistics_commands(table);
  register_diagnostics_commands(table);
  register_window_commands(table);
  register_timer_commands(table);
  register_break_surface_commands(table);
  register_mini_panel_commands(table);
  return table;
}

}  // namespace tovrane::commands
