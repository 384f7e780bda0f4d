/*
 * Picks which file on disk the program's statistics start from, and turns the state in memory into
 * whole-file writes. Loading reads the primary, turns to its siblings in an order that depends on
 * whether the primary is missing or damaged, puts the recovered state in place and only then
 * builds a store. For saving, a snapshot is taken under the lock and given to the queue, with or
 * without a ticket to wait on. With persistence off, save requests end before they reach the
 * queue.
 */
#include "statistics/statistics.h"

#include <system_error>

#include "logging/logging.h"

namespace tovrane::statistics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tovrane_lib::statistics";

}  // namespace

StatisticsContext StatisticsContext::system(AnalyticsSink track_event, runtime::SaveQueue::Runner run_save) {
  return StatisticsContext{runtime::system_wall_clock(), runtime::system_local_calendar(), std::move(track_event),
                           std::move(run_save)};
}

// Members are set up in the order the class declares them, so `context_` must stay declared before
// `saves_`: the queue takes its runner from the member, since the parameter has been moved from by
// then.
StatisticsStore::StatisticsStore(fs::path statistics_path, UserStatistics stats,
                                 bool persistence_enabled, StatisticsContext context)
    : path_(std::move(statistics_path)),
      persistence_enabled_(persistence_enabled),
      context_(std::move(context)),
      saves_(runtime::SaveQueue::create(context_.run_save)),
      stats_(std::move(stats)) {}

runtime::SaveQueue::Write StatisticsStore::write_of_current() const {
  // The closure owns copies of the path and the statistics and a share of the clock, so it can run
  // while `stats_` goes on changing. If it is made when three breaks are recorded, it writes three
  // even if a fourth arrives before it runs.
  return [path = path_, stats = stats_, clock = context_.wall_clock]() -> Status {
    Status written = persist_statistics(path, stats, *clock);
    // save_later has no way to hand a failure back to its caller, so the failure is logged here as
    // well as returned.
    if (!written) log::warn(kTarget, "Failed to persist statistics", {{"error", written.error()}});
    return written;
  };
}

void StatisticsStore::save_later() {
  if (!persistence_enabled_) {
    log::debug(kTarget, "Skipping statistics persistence: on-disk statistics are unreadable",
               {{"path", path_.string()}});
    return;
  }
  saves_->submit(write_of_current());
}

std::optional<StatisticsStore::Ticket> StatisticsStore::queue_save() {
  if (!persistence_enabled_) {
    log::debug(kTarget, "Skipping statistics persistence: on-disk statistics are unreadable",
               {{"path", path_.string()}});
    return std::nullopt;
  }
  return saves_->enqueue(write_of_current());
}

Status StatisticsStore::wait_for_save(std::optional<Ticket> ticket) {
  // No ticket means persistence is off: there is no write to wait for, and the caller gets a
  // success.
  if (!ticket) return {};
  return saves_->wait(*ticket);
}

Status StatisticsStore::finish_saves() { return saves_->finish(); }

LoadOutcome load_statistics(const fs::path& data_dir, StatisticsContext context) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, and a directory that already exists
  // is no error.
  fs::create_directories(data_dir, ec);
  if (ec) return runtime::failure(ec.message());
  log::debug(kTarget, "Ensured statistics directory exists", {{"dir", data_dir.string()}});

  const fs::path primary = data_dir / kStatisticsFileName;
  const runtime::WallClock& clock = *context.wall_clock;
  UserStatistics stats;

  ReadOutcome read = read_statistics_file(primary);
  if (read) {
    log::info(kTarget, "Loaded statistics from disk", {{"path", primary.string()}});
    stats = std::move(read).value();
  } else {
    const StatisticsReadError& err = read.error();
    switch (err.kind) {
      case StatisticsReadError::Kind::Io:
        // An I/O error ends the load without recovery, because recovery writes over the primary,
        // whose content may still be good.
        return runtime::failure("Failed to read statistics file: " + err.message);

      case StatisticsReadError::Kind::NotFound: {
        // A stop between writing the temporary file and putting it in place leaves the newest
        // state there, so it is tried before the older backup.
        CandidateOutcome tmp = read_recovery_candidate(temporary_path(primary));
        // Two answers are kept apart: a failed outcome ends the load, while a success holding no
        // value only means that the next source is tried.
        if (!tmp) return runtime::failure(tmp.error());
        if (tmp.value()) {
          if (Status placed = replace_statistics_primary(primary); !placed) {
            return runtime::failure(placed.error());
          }
          stats = std::move(*tmp.value());
        } else {
          CandidateOutcome bak = read_recovery_candidate(backup_path(primary));
          if (!bak) return runtime::failure(bak.error());
          // With neither sibling usable `stats` stays empty, so a first start creates a primary
          // with empty statistics.
          if (bak.value()) stats = std::move(*bak.value());
          if (Status written = persist_statistics(primary, stats, clock); !written) {
            return runtime::failure(written.error());
          }
        }
        log::info(kTarget, "Recovered statistics after primary was missing");
        break;
      }

      case StatisticsReadError::Kind::Parse: {
        log::warn(kTarget, "Statistics primary is invalid; starting recovery",
                  {{"error", err.message}});
        // The backup is a copy of a primary that was valid; the temporary file may be the
        // half-finished write that went with the damage, so it comes second here.
        std::optional<UserStatistics> chosen;
        for (const fs::path& candidate : {backup_path(primary), temporary_path(primary)}) {
          CandidateOutcome c = read_recovery_candidate(candidate);
          if (!c) return runtime::failure(c.error());
          if (c.value()) {
            chosen = std::move(c.value());
            break;
          }
        }
        if (chosen) stats = std::move(*chosen);
        // Written even when no candidate was usable; empty statistics then take the place of the
        // damaged primary.
        if (Status written = persist_statistics(primary, stats, clock); !written) {
          return runtime::failure(written.error());
        }
        break;
      }
    }
  }

  // Pruning comes after any recovery write, so old records stay in the file until a later save. It
  // must also come before `context` is moved into the store, which may hold the last share of the
  // clock.
  prune_old_statistics(stats, clock.now());
  return std::make_shared<StatisticsStore>(primary, std::move(stats), true, std::move(context));
}

SharedStatisticsStore unreadable_statistics_fallback(const fs::path& data_dir,
                                                     std::string_view cause,
                                                     StatisticsContext context) {
  const fs::path primary = data_dir / kStatisticsFileName;
  log::warn(kTarget,
            "Statistics state is unreadable at startup; continuing with empty in-memory "
            "statistics, without persisting, and leaving the existing file untouched",
            {{"path", primary.string()}, {"cause", std::string(cause)}});
  return std::make_shared<StatisticsStore>(primary, UserStatistics{}, false, std::move(context));
}

}  // namespace tovrane::statistics
