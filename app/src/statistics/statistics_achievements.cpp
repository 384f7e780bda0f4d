/*
 * Works out achievements and the gamification summary from the break history and the worked time
 * of each local date. Conditions are evaluated afresh from the statistics, while the earned and
 * seen ids and the acknowledged streak are kept in the gamification state. A caller first
 * initialises or syncs that state and then builds the summary, which reads the stored earned ids
 * and does not evaluate the conditions again. What counts as new is the earned ids minus the seen
 * ones.
 */
#include "statistics/statistics_achievements.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace tovrane::statistics {

namespace {

// Four hours of work on a single local date.
constexpr std::uint64_t kMarathonSeconds = 14'400;

struct DayCounts {
  std::uint64_t completed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t total() const { return completed + skipped; }
};

// Dates without a break record get no entry, so a lookup that finds nothing means zero breaks. Any
// outcome other than Completed counts as skipped.
std::map<LocalDate, DayCounts> break_counts_by_date(const UserStatistics& stats,
                                                    const LocalCalendar& calendar) {
  std::map<LocalDate, DayCounts> counts;
  for (const BreakRecord& r : stats.breaks.history) {
    DayCounts& c = counts[calendar.date_at(r.timestamp)];
    if (r.outcome == BreakOutcome::Completed) ++c.completed;
    else ++c.skipped;
  }
  return counts;
}

std::uint32_t clamp_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Rounds down, so 2 of 3 gives 66, and no breaks at all gives 0 instead of a division by zero. The
// product is formed in 128 bits because a large count times 100 could overflow 64.
std::uint32_t completion_rate(std::uint64_t completed, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned __int128>(completed) * 100 / total);
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void sort_unique_ids(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  // std::unique drops only neighbouring duplicates, which is why the sort has to come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::vector<std::string> unlocked_achievement_ids(const UserStatistics& stats,
                                                  const LocalCalendar& calendar, Instant now) {
  const std::vector<BreakRecord>& history = stats.breaks.history;
  const bool any_completed = std::any_of(history.begin(), history.end(), [](const BreakRecord& r) {
    return r.outcome == BreakOutcome::Completed;
  });
  const LocalDate today = calendar.date_at(now);

  const DailyTotals totals = daily_work_totals(stats, calendar, now);
  const std::map<LocalDate, DayCounts> counts = break_counts_by_date(stats, calendar);
  // A date is active when it has worked time or a break record. Worked dates are needed here
  // because a day of work without a break must end the run below, and the break counts alone would
  // not show it.
  std::set<LocalDate, std::greater<>> active_dates;  // newest first
  for (const auto& [date, seconds] : totals) active_dates.insert(date);
  for (const auto& [date, c] : counts) active_dates.insert(date);

  auto counts_of = [&](const LocalDate& d) {
    auto it = counts.find(d);
    return it == counts.end() ? DayCounts{} : it->second;
  };

  // The run of good days, newest first: consecutive active dates each with break records of
  // which at least 80 % were completed. Today, still being worked with no break yet, neither
  // counts nor breaks the run.
  const bool session_open = stats.active_session && !stats.active_session->end_time;
  std::uint64_t run = 0;
  std::optional<LocalDate> previous;
  for (const LocalDate& d : active_dates) {
    const DayCounts c = counts_of(d);
    // Skipped without setting `previous`, so the run can begin with yesterday.
    if (d == today && session_open && c.total() == 0) continue;
    // A date missing from the set shows up as a gap: with the 10th, 9th and 7th active, the run
    // stops at two. The first date has nothing to be compared with, so the run may begin at any
    // newest active date, not just today.
    if (previous && d != runtime::add_days(*previous, -1)) break;
    if (c.total() == 0) break;
    // Compared in whole numbers to avoid rounding: 4 of 5 gives 400 against 400 and stays in the
    // run, 3 of 4 gives 300 against 320 and ends it.
    if (c.completed * 100 < c.total() * 80) break;
    ++run;
    previous = d;
  }

  const bool marathon = std::any_of(totals.begin(), totals.end(),
                                    [](const auto& e) { return e.second >= kMarathonSeconds; });
  bool perfect_day = false;
  for (const LocalDate& d : active_dates) {
    // Today is left out because a break could still be skipped before it ends.
    if (d >= today) continue;
    const DayCounts c = counts_of(d);
    if (c.completed >= 1 && c.skipped == 0) {
      perfect_day = true;
      break;
    }
  }

  std::vector<std::string> ids;
  if (any_completed) ids.emplace_back(kFirstBreak);
  // Met from a streak of five on, and read from the stored best, so a later broken streak does not
  // undo it.
  if (stats.breaks.longest_streak > 4) ids.emplace_back(kOnFire);
  if (run >= 7) ids.emplace_back(kWeekWarrior);
  if (marathon) ids.emplace_back(kMarathon);
  if (perfect_day) ids.emplace_back(kPerfectDay);
  return ids;
}

bool ensure_gamification_initialized(UserStatistics& stats, const LocalCalendar& calendar,
                                     Instant now) {
  GamificationState& g = stats.gamification;
  if (g.initialized) return false;
  g.initialized = true;
  g.earned_achievement_ids = unlocked_achievement_ids(stats, calendar, now);
  sort_unique_ids(g.earned_achievement_ids);
  // With both lists equal, achievements from before the first use are never announced as new.
  g.seen_achievement_ids = g.earned_achievement_ids;
  g.acknowledged_best_streak = stats.breaks.longest_streak;
  return true;
}

bool sync_earned_achievements(UserStatistics& stats, const LocalCalendar& calendar, Instant now) {
  std::vector<std::string>& earned = stats.gamification.earned_achievement_ids;
  std::set<std::string> merged(earned.begin(), earned.end());
  // Counted after duplicates have collapsed in the set, so a repeated stored id cannot hide an
  // addition. Ids are only ever added: an achievement whose condition no longer holds stays
  // earned.
  const std::size_t before = merged.size();
  for (std::string& id : unlocked_achievement_ids(stats, calendar, now)) merged.insert(std::move(id));
  if (merged.size() == before) return false;
  earned.assign(merged.begin(), merged.end());
  return true;
}

GamificationSummary build_gamification_summary(const UserStatistics& stats,
                                               const LocalCalendar& calendar, Instant now,
                                               bool initialized_now) {
  GamificationSummary s;
  const GamificationState& g = stats.gamification;
  s.current_break_streak = stats.breaks.current_streak;
  s.best_break_streak = stats.breaks.longest_streak;

  s.unlocked_achievement_ids = g.earned_achievement_ids;
  std::sort(s.unlocked_achievement_ids.begin(), s.unlocked_achievement_ids.end());
  if (!initialized_now) {
    for (const std::string& id : s.unlocked_achievement_ids) {
      if (!contains(g.seen_achievement_ids, id)) s.newly_unlocked_achievement_ids.push_back(id);
    }
  }

  const LocalDate today = calendar.date_at(now);
  // Six days back plus today makes a window of seven dates: on the 14th it runs from the 8th to
  // the 14th.
  const LocalDate week_start = runtime::add_days(today, -6);
  DayCounts week, day;
  for (const BreakRecord& r : stats.breaks.history) {
    const LocalDate d = calendar.date_at(r.timestamp);
    // Records dated after today, as a clock set back can leave behind, are ignored too.
    if (d < week_start || d > today) continue;
    const bool completed = r.outcome == BreakOutcome::Completed;
    ++(completed ? week.completed : week.skipped);
    if (d == today) ++(completed ? day.completed : day.skipped);
  }
  s.weekly_completed_breaks = clamp_u32(week.completed);
  s.weekly_total_breaks = clamp_u32(week.total());
  // Rates use the full counts, not the clamped ones, so clamping cannot distort them.
  s.weekly_completion_rate = completion_rate(week.completed, week.total());
  s.today_completed_breaks = clamp_u32(day.completed);
  s.today_skipped_breaks = clamp_u32(day.skipped);
  s.today_completion_rate = completion_rate(day.completed, day.total());

  const std::vector<std::string>& fresh = s.newly_unlocked_achievement_ids;
  // A best streak is news from three on, and only beyond the last acknowledged value: with 5
  // acknowledged, 5 is silent and 6 is pending.
  const bool best_streak_pending =
      stats.breaks.longest_streak >= 3 && stats.breaks.longest_streak > g.acknowledged_best_streak;
  // Only one milestone is reported, and the order of the tests is its priority: with both the
  // marathon and the first break new, the marathon wins. The other stays in the list of newly
  // unlocked ids.
  if (contains(fresh, kWeekWarrior)) s.milestone_reached = std::string(kWeekWarrior);
  else if (contains(fresh, kMarathon)) s.milestone_reached = std::string(kMarathon);
  else if (contains(fresh, kOnFire)) s.milestone_reached = std::string(kOnFire);
  else if (contains(fresh, kFirstBreak)) s.milestone_reached = std::string(kFirstBreak);
  else if (best_streak_pending) s.milestone_reached = std::string(kBestStreak);
  else if (contains(fresh, kPerfectDay)) s.milestone_reached = std::string(kPerfectDay);
  return s;
}

std::string to_result_text(const GamificationSummary& summary) { return json::to_text(summary); }

}  // namespace tovrane::statistics
