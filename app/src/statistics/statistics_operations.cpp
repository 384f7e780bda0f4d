// The store's operations: break records and streaks, work sessions, today's worked time and
// the gamification summary. Each holds the lock from start to end and hands its change to the
// save queue before letting go; the write itself happens off the lock.
#include <algorithm>
#include <limits>
#include <set>

#include "json/rfc3339.h"
#include "logging/logging.h"
#include "statistics/statistics.h"

namespace tovrane::statistics {

namespace {

// Applies break and work events to one shared statistics value and answers queries from it.
// Recording a break, adding seconds and ending a session follow one pattern: set up the
// achievement baseline, edit the data, then let sync_earned_achievements judge the updated data,
// all against a single clock reading. A work session lives in active_session while it runs,
// gathers counted seconds there and moves into daily_work when it ends. These paths call
// save_later and report no write result, whereas reset and acknowledgement wait for their save and
// return its status.
constexpr std::string_view kStatisticsOperationsTarget = "tovrane_lib::statistics";
// Compared for equality, so the event fires on the step from 4 to 5 and not again at 6; a skipped
// break must reset the streak before it can fire once more.
constexpr std::uint32_t kOnFireStreak = 5;
// Keeps new bests of 1 and 2 from being reported while a user is just starting out.
constexpr std::uint32_t kBestStreakMinimum = 3;

// "2025-03-01 08:15:00.123456700 UTC"
std::string log_instant_text(Instant instant) {
  std::string text = json::rfc3339::format_utc(instant);
  // Turns "2025-03-01T08:15:00Z" into "2025-03-01 08:15:00 UTC"; text lacking either marker passes
  // through with that part unchanged.
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, " UTC");
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Break records and streaks

void StatisticsStore::record_break(BreakType type, BreakOutcome outcome) {
  std::lock_guard lock(mutex_);
  const Instant at = now();
  // The baseline of achievements is taken before this break is added, so what this break
  // unlocks is reported as new.
  ensure_gamification_initialized(stats_, calendar(), at);
  // Must be read before the streak update below, which may raise longest_streak; the best-streak
  // test needs the old value.
  const std::uint32_t previous_best = stats_.breaks.longest_streak;

  log::info(kStatisticsOperationsTarget, "Recording break",
            {{"break_type", std::string(variant_name(type))},
             {"outcome", std::string(variant_name(outcome))}});
  stats_.breaks.history.push_back(BreakRecord{at, type, outcome});

  BreakStatistics& b = stats_.breaks;
  if (outcome == BreakOutcome::Skipped) {
    // Only the running streak is lost on a skip; longest_streak keeps its value.
    b.current_streak = 0;
  } else {
    // Stays at the largest value instead of wrapping to 0, which would look like a broken streak.
    if (b.current_streak < std::numeric_limits<std::uint32_t>::max()) ++b.current_streak;
    if (b.current_streak > b.longest_streak) b.longest_streak = b.current_streak;
    auto milestone = [&](std::string_view id) {
      context_.track_event("streak_milestone_reached",
                           nlohmann::json{{"milestone_id", id},
                                          {"current_streak", b.current_streak},
                                          {"best_break_streak", b.longest_streak}});
    };
    if (b.current_streak == kOnFireStreak) milestone(kOnFire);
    // Requires a best that this very break raised. With a previous best of 4, a fifth completed
    // break in a row sends both events; with a previous best of 9 it sends only the on-fire one.
    if (b.longest_streak >= kBestStreakMinimum && b.longest_streak > previous_best) {
      milestone(kBestStreak);
    }
  }

  sync_earned_achievements(stats_, calendar(), at);
  save_later();
}

UserStatistics StatisticsStore::get_statistics() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::vector<BreakRecord> StatisticsStore::get_recent_breaks(std::uint32_t count) const {
  std::lock_guard lock(mutex_);
  const auto& history = stats_.breaks.history;
  const std::size_t take = std::min<std::size_t>(count, history.size());
  // New breaks are appended, so the tail holds the latest ones, still oldest first. Asking for 10
  // when 3 are stored returns those 3, and a count of 0 returns an empty list.
  return std::vector<BreakRecord>(history.end() - static_cast<std::ptrdiff_t>(take), history.end());
}

Status StatisticsStore::reset_statistics() {
  std::unique_lock lock(mutex_);
  const LocalDate today = calendar().date_at(now());
  // Copied out before daily_work is cleared, so today's filed work survives the reset while
  // breaks, streaks and achievements do not.
  DailyWorkSummary today_summary = work_summary_for_date(stats_.daily_work, calendar(), today);
  const bool keep_today = today_summary.total_seconds > 0 || !today_summary.sessions.empty();

  log::info(kStatisticsOperationsTarget, "Resetting statistics",
            {{"previous_breaks", stats_.breaks.history.size()},
             {"previous_days", stats_.daily_work.size()},
             {"previous_streak", stats_.breaks.current_streak},
             {"previous_longest_streak", stats_.breaks.longest_streak}});

  stats_.breaks = BreakStatistics{};
  stats_.gamification = GamificationState{};
  stats_.daily_work.clear();
  if (keep_today) stats_.daily_work.push_back(std::move(today_summary));
  // The running work session, if any, goes on and is filed when it ends.

  const std::optional<Ticket> save = queue_save();
  // The save is queued under the lock, so it belongs to this change, but waiting happens after
  // release so other operations are not held up by the disk. A failed write is returned to the
  // caller; the reset in memory stays.
  lock.unlock();
  Status written = wait_for_save(save);
  log::info(kStatisticsOperationsTarget, "Statistics reset completed");
  return written;
}

// ---------------------------------------------------------------------------------------------
// Work sessions

void StatisticsStore::start_work_session() {
  std::lock_guard lock(mutex_);
  // A repeated start leaves the open session and its counted seconds untouched.
  if (stats_.active_session) {
    log::debug(kStatisticsOperationsTarget, "Work session already active, skipping start");
    return;
  }
  const Instant at = now();
  log::info(kStatisticsOperationsTarget, "Starting work session", {{"start_time", log_instant_text(at)}});
  stats_.active_session = WorkSession{at, std::nullopt, 0};
  save_later();
}

void StatisticsStore::add_active_session_seconds(std::uint64_t seconds) {
  if (seconds == 0) return;
  std::lock_guard lock(mutex_);
  const Instant at = now();
  // With no open session the seconds are dropped, yet a baseline that was just set up still has to
  // be saved.
  const bool initialized = ensure_gamification_initialized(stats_, calendar(), at);
  if (!stats_.active_session) {
    if (initialized) save_later();
    return;
  }
  WorkSession& session = *stats_.active_session;
  session.duration_seconds = saturating_add(session.duration_seconds, seconds);
  const std::uint64_t counted = session.duration_seconds;
  const bool earned = sync_earned_achievements(stats_, calendar(), at);
  // The count reaches the file at whole minutes; at most 59 counted seconds are lost on a stop.
  if (initialized || earned || counted % 60 == 0) save_later();
}

void StatisticsStore::end_work_session() {
  std::lock_guard lock(mutex_);
  const Instant at = now();
  ensure_gamification_initialized(stats_, calendar(), at);
  // Takes the session out of the store before it is filed, so its seconds are not counted both as
  // running and as stored when achievements are synced below.
  std::optional<WorkSession> session = std::exchange(stats_.active_session, std::nullopt);
  if (!session) {
    log::debug(kStatisticsOperationsTarget, "No active work session to end");
    return;
  }
  session->end_time = at;
  log::info(kStatisticsOperationsTarget, "Ending work session", {{"duration_seconds", session->duration_seconds}});

  const std::string key = calendar().date_text_at(session->start_time);
  auto it = std::find_if(stats_.daily_work.begin(), stats_.daily_work.end(),
                         [&](const DailyWorkSummary& d) { return d.date == key; });
  if (it == stats_.daily_work.end()) {
    stats_.daily_work.push_back(DailyWorkSummary{key, {}, 0});
    // push_back may reallocate the vector and invalidate the iterator, so it is derived again.
    it = std::prev(stats_.daily_work.end());
  }
  it->total_seconds = saturating_add(it->total_seconds, session->duration_seconds);
  it->sessions.push_back(std::move(*session));

  sync_earned_achievements(stats_, calendar(), at);
  save_later();
}

std::vector<DailyWorkSummary> StatisticsStore::get_work_history(std::uint32_t days) const {
  std::lock_guard lock(mutex_);
  const LocalDate today = calendar().date_at(now());
  const std::int64_t cutoff_days = runtime::days_from_civil(today) - static_cast<std::int64_t>(days);
  // A cutoff before year 0 has no four-digit date text; every stored day lies after it, so
  // the whole list is the answer rather than a failure.
  if (cutoff_days < runtime::days_from_civil(LocalDate{0, 1, 1})) return stats_.daily_work;
  // Zero-padded year-month-day text sorts in calendar order, so plain string comparison selects
  // the dates. With today 2025-03-10 and days 7 the cutoff is 2025-03-03, and that date itself is
  // included.
  const std::string cutoff = runtime::format_date(runtime::civil_from_days(cutoff_days));
  std::vector<DailyWorkSummary> out;
  for (const DailyWorkSummary& d : stats_.daily_work) {
    if (d.date >= cutoff) out.push_back(d);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Worked time today

std::uint64_t StatisticsStore::get_today_work_seconds() const {
  std::lock_guard lock(mutex_);
  const Instant at = now();
  // Goes through the per-day split, so a session crossing midnight gives today only its share and
  // the running session counts too. A date missing from the totals reads as 0.
  const DailyTotals totals = daily_work_totals(stats_, calendar(), at);
  auto it = totals.find(calendar().date_at(at));
  return it == totals.end() ? 0 : it->second;
}

DailyWorkSummary StatisticsStore::get_today_work_summary() const {
  std::lock_guard lock(mutex_);
  // Unlike get_today_work_seconds, this reads stored summaries only: the running session is absent
  // until it ends, and a session begun yesterday stays under yesterday.
  return work_summary_for_date(stats_.daily_work, calendar(), calendar().date_at(now()));
}

// ---------------------------------------------------------------------------------------------
// Gamification

GamificationSummary StatisticsStore::compute_gamification_summary() {
  std::lock_guard lock(mutex_);
  const Instant at = now();
  const bool initialized = ensure_gamification_initialized(stats_, calendar(), at);
  // A fresh baseline is saved without a further sync; otherwise a save is queued only if the sync
  // reports a change, so repeated queries do not cause writes.
  if (initialized) {
    save_later();
  } else if (sync_earned_achievements(stats_, calendar(), at)) {
    save_later();
  }
  return build_gamification_summary(stats_, calendar(), at, initialized);
}

Status StatisticsStore::acknowledge_gamification_summary(
    const std::vector<std::string>& achievement_ids, const std::optional<std::string>& milestone_id,
    std::uint32_t best_break_streak) {
  // Checked before the lock and before any change, so one overlong id refuses the whole call.
  for (const std::string& id : achievement_ids) {
    if (id.size() > kMaxAchievementIdBytes) {
      return Status::failure("Achievement ids must be at most " + std::to_string(kMaxAchievementIdBytes) +
                             " bytes long");
    }
  }
  std::unique_lock lock(mutex_);
  GamificationState& g = stats_.gamification;
  // Merged in a copy, so that a refusal below leaves the stored list as it was.
  std::vector<std::string> seen = g.seen_achievement_ids;
  seen.insert(seen.end(), achievement_ids.begin(), achievement_ids.end());
  sort_unique_ids(seen);
  // Ids seen before are kept whatever their number; only new ones are held to the bound.
  if (seen.size() > kMaxSeenAchievementIds && seen.size() > g.seen_achievement_ids.size()) {
    log::warn(kStatisticsOperationsTarget, "Refused acknowledging more achievements than can be kept",
              {{"seen", g.seen_achievement_ids.size()}, {"asked", achievement_ids.size()}});
    return Status::failure("At most " + std::to_string(kMaxSeenAchievementIds) +
                           " achievements can be marked as seen");
  }
  g.seen_achievement_ids = std::move(seen);
  // Without a milestone or any achievement id the streak argument is ignored. Otherwise the
  // acknowledged value can only rise: with 7 stored, a late call carrying 5 leaves 7.
  if (milestone_id || !achievement_ids.empty()) {
    g.acknowledged_best_streak = std::max(g.acknowledged_best_streak, best_break_streak);
  }
  sync_earned_achievements(stats_, calendar(), now());
  const std::optional<Ticket> save = queue_save();
  lock.unlock();
  return wait_for_save(save);
}

}  // namespace tovrane::statistics
