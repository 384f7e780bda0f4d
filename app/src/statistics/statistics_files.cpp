#include "statistics/statistics_files.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "files/files.h"
#include "logging/logging.h"

namespace tovrane::statistics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStatisticsFilesTarget = "tovrane_lib::statistics";

std::string file_name_text(const fs::path& primary) {
  const std::string name = primary.filename().string();
  return name.empty() ? std::string(kStatisticsFileName) : name;
}

fs::path sibling(const fs::path& primary, const std::string& suffix) {
  return primary.parent_path() / (file_name_text(primary) + suffix);
}

fs::path directory_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

Status failure_of(const files::WriteError& error) { return Status::failure(error.text); }

// A rename is only durable once the directory holding both names is flushed.
Status flush_directory(const fs::path& dir) {
  if (auto flushed = files::flush_directory(dir); !flushed) return failure_of(flushed.error());
  return {};
}

// Writes the new content to "F.tmp". Whatever is at that name (a temporary file a stopped write
// left behind, or a link someone put there) is removed rather than opened, and the file is
// created afresh, so nothing outside the folder can be reached through it. It takes the
// primary's permissions, which it keeps once renamed into the primary's place.
Status write_temporary(const fs::path& primary, std::string_view text) {
  const fs::path tmp = temporary_path(primary);
  std::error_code ec;
  // A link is removed itself, never what it names; a missing file is no error. A directory is
  // refused, not removed: it is nothing a write of ours leaves behind.
  if (fs::is_directory(fs::symlink_status(tmp, ec))) {
    return Status::failure(std::make_error_code(std::errc::is_a_directory).message());
  }
  fs::remove(tmp, ec);
  if (ec) return Status::failure(ec.message());
  std::optional<mode_t> mode;
  const fs::file_status st = fs::status(primary, ec);
  if (!ec && fs::is_regular_file(st)) mode = static_cast<mode_t>(st.permissions() & fs::perms::mask);
  if (auto created = files::create_file(tmp, text, 0644, mode); !created) return failure_of(created.error());
  return {};
}

// Replaces "F.bak" only by a complete copy (written, flushed, renamed over it): a write that
// fails part way, on a full disk for instance, leaves the previous backup whole. A link at
// that name is replaced, never written through. The directory is flushed once, after the
// primary's rename that follows.
Status write_backup(const fs::path& primary, std::string_view bytes) {
  if (auto written = files::write_file(backup_path(primary), bytes, {files::Links::Refuse, 0644, false}); !written) {
    return failure_of(written.error());
  }
  return {};
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

struct PrimaryCheck {
  ReadOutcome outcome;
  std::string bytes;  // the primary's content when it was read whole
};

PrimaryCheck read_statistics_bytes(const fs::path& path, files::Links links) {
  log::debug(kStatisticsFilesTarget, "Reading statistics file", {{"path", path.string()}});
  files::ReadResult read = files::read_file(path, links);
  if (!read) {
    if (read.error().code == ENOENT) {
      return {runtime::failure(StatisticsReadError{StatisticsReadError::Kind::NotFound, {}}), {}};
    }
    return {runtime::failure(StatisticsReadError{StatisticsReadError::Kind::Io, read.error().text}), {}};
  }
  std::string bytes = std::move(read.value());
  auto parsed = read_user_statistics(bytes);
  if (!parsed) {
    return {runtime::failure(StatisticsReadError{StatisticsReadError::Kind::Parse, parsed.error().message}),
            std::move(bytes)};
  }
  return {std::move(parsed).value(), std::move(bytes)};
}

// Moves a damaged primary to the first free ".corrupt-" name.
Status preserve_invalid_primary(const fs::path& primary, const runtime::WallClock& wall_clock) {
  const std::int64_t millis = [&] {
    const runtime::UnixNanos now = wall_clock.now();
    const std::int64_t q = now / 1'000'000;
    return (now % 1'000'000 < 0) ? q - 1 : q;
  }();
  fs::path candidate = corrupt_path(primary, millis, 0);
  for (std::uint32_t n = 1; entry_exists(candidate); ++n) candidate = corrupt_path(primary, millis, n);
  std::error_code ec;
  fs::rename(primary, candidate, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};  // vanished meanwhile: nothing left to keep
    return Status::failure("Failed to preserve invalid statistics file: " + ec.message());
  }
  if (Status flushed = flush_directory(directory_of(primary)); !flushed) {
    return Status::failure("Failed to preserve invalid statistics file: " + flushed.error());
  }
  log::warn(kStatisticsFilesTarget, "Preserved invalid statistics primary for recovery");
  return {};
}

}  // namespace

fs::path temporary_path(const fs::path& primary) { return sibling(primary, ".tmp"); }
fs::path backup_path(const fs::path& primary) { return sibling(primary, ".bak"); }
fs::path corrupt_path(const fs::path& primary, std::int64_t millis, std::uint32_t n) {
  std::string suffix = ".corrupt-" + std::to_string(millis);
  if (n > 0) suffix += "-" + std::to_string(n);
  return sibling(primary, suffix);
}

ReadOutcome read_statistics_file(const fs::path& path) {
  return std::move(read_statistics_bytes(path, files::Links::Follow).outcome);
}

CandidateOutcome read_recovery_candidate(const fs::path& path) {
  // The temporary and backup files are only ever created here, as regular files. A link at
  // one of their names was put there by someone else; renamed into the primary's place it
  // would make the primary name a file outside the folder.
  ReadOutcome read = std::move(read_statistics_bytes(path, files::Links::Refuse).outcome);
  if (read) return std::optional<UserStatistics>(std::move(read).value());
  const auto& err = read.error();
  if (err.kind == StatisticsReadError::Kind::Io) {
    return runtime::failure("Failed to read statistics recovery candidate: " + err.message);
  }
  return std::optional<UserStatistics>();
}

Status replace_statistics_primary(const fs::path& primary) {
  // rename() swaps the name over atomically: a crash leaves either the old primary or the new
  // one, never no primary at all.
  const fs::path tmp = temporary_path(primary);
  std::error_code ec;
  fs::rename(tmp, primary, ec);
  if (ec) return Status::failure(ec.message());
  return flush_directory(directory_of(primary));
}

Status persist_statistics(const fs::path& primary, const UserStatistics& stats,
                          const runtime::WallClock& wall_clock) {
  log::debug(kStatisticsFilesTarget, "Persisting statistics to disk", {{"path", primary.string()}});
  const std::string text = to_file_text(stats);

  if (Status written = write_temporary(primary, text); !written) return written;

  PrimaryCheck current = read_statistics_bytes(primary, files::Links::Follow);
  if (current.outcome) {
    if (Status backed_up = write_backup(primary, current.bytes); !backed_up) return backed_up;
  } else {
    const auto& err = current.outcome.error();
    switch (err.kind) {
      case StatisticsReadError::Kind::NotFound:
        break;
      case StatisticsReadError::Kind::Io:
        return Status::failure("Failed to read existing statistics file: " + err.message);
      case StatisticsReadError::Kind::Parse:
        if (Status kept = preserve_invalid_primary(primary, wall_clock); !kept) return kept;
        break;
    }
  }
  return replace_statistics_primary(primary);
}

void prune_old_statistics(UserStatistics& stats, Instant now) {
  const Instant cutoff = now - runtime::from_unix_seconds(kRetentionSeconds);

  auto& history = stats.breaks.history;
  const std::size_t breaks_before = history.size();
  std::erase_if(history, [&](const BreakRecord& r) { return r.timestamp < cutoff; });
  if (const std::size_t removed = breaks_before - history.size(); removed > 0) {
    log::debug(kStatisticsFilesTarget, "Cleaned up old break records", {{"removed", removed}});
  }

  const runtime::FixedOffsetCalendar utc;
  const std::string cutoff_date = utc.date_text_at(cutoff);
  auto& days = stats.daily_work;
  const std::size_t days_before = days.size();
  std::erase_if(days, [&](const DailyWorkSummary& d) { return d.date < cutoff_date; });
  if (const std::size_t removed = days_before - days.size(); removed > 0) {
    log::debug(kStatisticsFilesTarget, "Cleaned up old work summaries", {{"removed", removed}});
  }
}

}  // namespace tovrane::statistics
