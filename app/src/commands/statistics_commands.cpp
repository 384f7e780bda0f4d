#include "commands/statistics_commands.h"

namespace tovrane::statistics::commands {

CommandOutcome get_statistics(const StatisticsStore& store) {
  return CommandOutcome::json(to_result_text(store.get_statistics()));
}

CommandOutcome get_recent_breaks(const StatisticsStore& store, std::uint32_t count) {
  return CommandOutcome::json(to_result_text(store.get_recent_breaks(count)));
}

CommandOutcome get_today_work_summary(const StatisticsStore& store) {
  return CommandOutcome::json(to_result_text(store.get_today_work_summary()));
}

CommandOutcome get_work_history(const StatisticsStore& store, std::uint32_t days) {
  return CommandOutcome::json(to_result_text(store.get_work_history(days)));
}

CommandOutcome reset_statistics(StatisticsStore& store) {
  store.reset_statistics();
  return CommandOutcome::json("null");
}

CommandOutcome acknowledge_gamification_summary(StatisticsStore& store,
                                                const std::vector<std::string>& achievement_ids,
                                                const std::optional<std::string>& milestone_id,
                                                std::uint32_t best_break_streak) {
  store.acknowledge_gamification_summary(achievement_ids, milestone_id, best_break_streak);
  return CommandOutcome::json("null");
}

CommandOutcome get_daily_work_progress(const StatisticsStore& store, bool daily_work_limit_enabled,
                                       float daily_work_limit_hours) {
  const std::uint64_t worked = store.get_today_work_seconds();
  return CommandOutcome::json(to_result_text(
      make_daily_work_progress(worked, daily_work_limit_enabled, daily_work_limit_hours)));
}

CommandOutcome get_gamification_summary(StatisticsStore& store) {
  return CommandOutcome::json(to_result_text(store.compute_gamification_summary()));
}

}  // namespace tovrane::statistics::commands
