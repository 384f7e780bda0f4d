#pragma once
// Bodies of the statistics commands the pages invoke. The dispatcher reads and checks the
// arguments, passes them here typed, and answers the page with the result: compact JSON text on
// success, a plain error text on failure. None of these refuses today; the error side exists
// so every body has the dispatcher's shape.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "statistics/statistics.h"

namespace tovrane::commands {
class CommandTable;
}

namespace tovrane::statistics::commands {

// The answer as JSON text, or the error text for the page.
using CommandOutcome = runtime::Result<std::string>;

// `get_statistics`: the whole UserStatistics.
CommandOutcome get_statistics(const StatisticsStore& store);
// `get_recent_breaks` ("count"): the last count break records, oldest first.
CommandOutcome get_recent_breaks(const StatisticsStore& store, std::uint32_t count);
// `get_today_work_summary`: today's DailyWorkSummary.
CommandOutcome get_today_work_summary(const StatisticsStore& store);
// `get_work_history` ("days"): the daily summaries dated from days before today onwards.
CommandOutcome get_work_history(const StatisticsStore& store, std::uint32_t days);
// `reset_statistics`: answers null, or the error when the file could not be written (the reset
// stays in memory).
CommandOutcome reset_statistics(StatisticsStore& store);
// `acknowledge_gamification_summary` ("achievementIds", "milestoneId", "bestBreakStreak"):
// answers null; ids beyond the store's bounds are refused, and a failed write is answered too.
CommandOutcome acknowledge_gamification_summary(StatisticsStore& store,
                                                const std::vector<std::string>& achievement_ids,
                                                const std::optional<std::string>& milestone_id,
                                                std::uint32_t best_break_streak);
// `get_daily_work_progress`: today's worked time against the daily limit, from the settings
// `dailyWorkLimitEnabled` and `dailyWorkLimitHours` (copied before the store is asked).
CommandOutcome get_daily_work_progress(const StatisticsStore& store, bool daily_work_limit_enabled,
                                       float daily_work_limit_hours);
// `get_gamification_summary`: the GamificationSummary.
CommandOutcome get_gamification_summary(StatisticsStore& store);

// Puts the commands above in the table, each with the page arguments named above. Their bodies
// run on the runtime's blocking pool, never on the UI thread: a change writes "statistics.json"
// under the store's lock (reading the primary, backing it up, flushing to disk), and even a
// read waits for that lock while another thread writes.
void register_commands(tovrane::commands::CommandTable& table);

}  // namespace tovrane::statistics::commands
