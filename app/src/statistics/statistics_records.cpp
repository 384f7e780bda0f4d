/*
 * Converts statistics records to JSON text and back through the codecs declared in the header,
 * with the pretty style for the file and the default style for command results.
 */
#include "statistics/statistics_records.h"

namespace tovrane::statistics {

// These capitalised names are for logs; the JSON codec uses its own lower-case ones.
std::string_view variant_name(BreakOutcome outcome) {
  return outcome == BreakOutcome::Completed ? "Completed" : "Skipped";
}

std::string to_file_text(const UserStatistics& stats) {
  return json::to_text(stats, json::Style::pretty);
}

std::string to_result_text(const UserStatistics& stats) { return json::to_text(stats); }

std::string to_result_text(const DailyWorkSummary& summary) { return json::to_text(summary); }

std::string to_result_text(const std::vector<BreakRecord>& records) {
  return json::to_text(records);
}

std::string to_result_text(const std::vector<DailyWorkSummary>& summaries) {
  return json::to_text(summaries);
}

json::Result<UserStatistics> read_user_statistics(std::string_view bytes) {
  return json::read_text<UserStatistics>(bytes);
}

}  // namespace tovrane::statistics
