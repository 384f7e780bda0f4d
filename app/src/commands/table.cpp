// The program's command table: every command of the pages, each group of bodies registered
// from its own file. A name outside the table answers "Command {name} not found".
#include "commands/command_services.h"
#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "commands/statistics_commands.h"
#include "settings/settings_store.h"

namespace tovrane::commands {

namespace {

Outcome<JsonText> from_statistics(statistics::commands::CommandOutcome outcome) {
  if (!outcome.ok) return fail(std::move(outcome.text));
  return JsonText{std::move(outcome.text)};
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

}  // namespace

CommandTable build_command_table(std::shared_ptr<const CommandServices> services) {
  CommandTable table;
  register_settings_commands(table, services);
  register_statistics_commands(table);
  register_platform_commands(table, services);
  register_window_commands(table);
  register_onboarding_commands(table, services);
  register_no_interruptions_commands(table, services);
  register_wellness_commands(table, services);
  register_guided_break_commands(table, services);
  register_background_commands(table);
  register_sound_commands(table, services);
  register_timer_commands(table);
  register_break_surface_commands(table);
  register_mini_panel_commands(table);
  return table;
}

CommandTable build_command_table() { return build_command_table(default_command_services()); }

}  // namespace tovrane::commands
