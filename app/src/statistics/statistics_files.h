#pragma once
// "statistics.json" on disk: reading one file, the safe whole-file write through a temporary
// file and a backup, keeping a damaged primary aside, and cutting loaded statistics back to the
// retention window. The store (statistics.h) decides when these run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "runtime/clock.h"
#include "runtime/result.h"
#include "statistics/statistics_records.h"

namespace tovrane::statistics {

inline constexpr std::string_view kStatisticsFileName = "statistics.json";
// Break records and daily summaries older than this are dropped at load.
inline constexpr std::int64_t kRetentionSeconds = 2'592'000;  // 30 days

// Success, or the text of the step that failed.
using Status = runtime::Status;

// Why one statistics file could not be read.
struct StatisticsReadError {
  enum class Kind {
    NotFound,  // the file does not exist
    Io,        // reading failed for another reason; `message` is the system's text
    Parse,     // read whole, but not valid statistics; `message` ends with line and column
  };
  Kind kind = Kind::NotFound;
  std::string message;
};

using ReadOutcome = runtime::Result<UserStatistics, StatisticsReadError>;

// The siblings of the primary, in its directory: F.tmp, F.bak, F.corrupt-MS[-N].
std::filesystem::path temporary_path(const std::filesystem::path& primary);
std::filesystem::path backup_path(const std::filesystem::path& primary);
std::filesystem::path corrupt_path(const std::filesystem::path& primary, std::int64_t millis,
                                   std::uint32_t n);

// The primary may be a link the user made; what it names must be a regular file. A FIFO, a
// device or a file beyond files::kMaxReadBytes is an Io error.
ReadOutcome read_statistics_file(const std::filesystem::path& path);

// A temporary or backup file at start-up: its value, or none when it is missing or damaged;
// an error text only when it exists but cannot be read (a link at its name counts as such).
using CandidateOutcome = runtime::Result<std::optional<UserStatistics>>;
CandidateOutcome read_recovery_candidate(const std::filesystem::path& path);

// Puts the temporary file in the primary's place by one atomic rename (the primary is never
// missing in between) and flushes the directory so the new name survives a power cut.
Status replace_statistics_primary(const std::filesystem::path& primary);

// Writes the whole value: the temporary file created afresh and flushed to stable storage; a
// valid primary copied to a new backup that is flushed and then renamed over the old one; a
// damaged primary moved aside under a ".corrupt-" name; then the temporary file renamed over
// the primary. The first failure ends it, nothing is undone. `wall_clock` names the preserved
// copy.
Status persist_statistics(const std::filesystem::path& primary, const UserStatistics& stats,
                          const runtime::WallClock& wall_clock);

// Drops break records older than the retention window and daily summaries dated before the
// UTC date of its start. Memory only.
void prune_old_statistics(UserStatistics& stats, Instant now);

}  // namespace tovrane::statistics
