/*
 * Answers the page's statistics commands from one StatisticsStore. Each plain function asks the
 * store once and turns what it gets into JSON text or an error. register_commands wraps each of
 * them in an async handler, which hands the call to off_ui_thread; that runs it on the blocking
 * pool and converts the CommandOutcome into the dispatcher's Answer. The handlers share the store
 * through AppState, and the daily progress handler reads the settings as well.
 */
#include "commands/statistics_commands.h"

#include "commands/dispatcher.h"

#include <utility>

namespace tovrane::statistics::commands {

CommandOutcome get_statistics(const StatisticsStore& store) {
  // The result becomes text here, inside the body, so the serializing runs on the pool too and the
  // handler only passes on a finished string.
  return (to_result_text(store.get_statistics()));
}

CommandOutcome get_recent_breaks(const StatisticsStore& store, std::uint32_t count) {
  return (to_result_text(store.get_recent_breaks(count)));
}

CommandOutcome get_today_work_summary(const StatisticsStore& store) {
  return (to_result_text(store.get_today_work_summary()));
}

CommandOutcome get_work_history(const StatisticsStore& store, std::uint32_t days) {
  return (to_result_text(store.get_work_history(days)));
}

CommandOutcome reset_statistics(StatisticsStore& store) {
  // A failed write becomes the answer's error. Otherwise the page gets the four characters null,
  // which is valid JSON where an empty string would not be.
  if (Status written = store.reset_statistics(); !written) return runtime::failure(written.error());
  return std::string("null");
}

CommandOutcome acknowledge_gamification_summary(StatisticsStore& store,
                                                const std::vector<std::string>& achievement_ids,
                                                const std::optional<std::string>& milestone_id,
                                                std::uint32_t best_break_streak) {
  Status kept = store.acknowledge_gamification_summary(achievement_ids, milestone_id, best_break_streak);
  if (!kept) return runtime::failure(kept.error());
  return std::string("null");
}

CommandOutcome get_daily_work_progress(const StatisticsStore& store, bool daily_work_limit_enabled,
                                       float daily_work_limit_hours) {
  // Only the worked seconds come from the store. The limit arrives as arguments, so the caller
  // decides which copy of the settings counts.
  const std::uint64_t worked = store.get_today_work_seconds();
  return (to_result_text(
      make_daily_work_progress(worked, daily_work_limit_enabled, daily_work_limit_hours)));
}

// Takes the store non-const, unlike the other get_ functions, so treat this call as one that may
// change it.
CommandOutcome get_gamification_summary(StatisticsStore& store) {
  return (to_result_text(store.compute_gamification_summary()));
}

namespace {

namespace dispatch = tovrane::commands;
using Answer = dispatch::Outcome<dispatch::JsonText>;
using State = std::shared_ptr<AppState>;

// Runs `body` (a CommandOutcome from the store) on the blocking pool and answers with it.
template <class Body>
runtime::Task<Answer> off_ui_thread(AppHandle app, Body body) {
  // The handler is suspended here until the pool has run the body. The body must therefore own or
  // share what it uses, not refer to the caller's locals.
  CommandOutcome outcome = co_await app.executor().run_blocking(std::move(body));
  if (!outcome) co_return Answer::failure(std::move(outcome).error());
  // The text is JSON already, and JsonText keeps it distinct from an ordinary string.
  co_return dispatch::JsonText{std::move(outcome).value()};
}

}  // namespace

// The entries after each lambda describe its parameters in the same order, so a parameter added to
// one needs its entry in the other.
void register_commands(dispatch::CommandTable& t) {
  using dispatch::arg;
  t.add_async("get_statistics", [](AppHandle app, State s) -> runtime::Task<Answer> {
    auto body = [store = s->statistics] { return get_statistics(*store); };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state);
  t.add_async("get_recent_breaks", [](AppHandle app, State s, std::uint32_t count) -> runtime::Task<Answer> {
    auto body = [store = s->statistics, count] { return get_recent_breaks(*store, count); };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state, arg<std::uint32_t>("count"));
  t.add_async("get_today_work_summary", [](AppHandle app, State s) -> runtime::Task<Answer> {
    auto body = [store = s->statistics] { return get_today_work_summary(*store); };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state);
  t.add_async("get_work_history", [](AppHandle app, State s, std::uint32_t days) -> runtime::Task<Answer> {
    auto body = [store = s->statistics, days] { return get_work_history(*store, days); };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state, arg<std::uint32_t>("days"));
  t.add_async("reset_statistics", [](AppHandle app, State s) -> runtime::Task<Answer> {
    auto body = [store = s->statistics] { return reset_statistics(*store); };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state);
  t.add_async("acknowledge_gamification_summary",
              [](AppHandle app, State s, std::vector<std::string> ids, std::optional<std::string> milestone,
                 std::uint32_t best) -> runtime::Task<Answer> {
                // The ids and the milestone are moved into the closure, which keeps them alive
                // while the store function reads them by reference.
                auto body = [store = s->statistics, ids = std::move(ids), milestone = std::move(milestone), best] {
                  return acknowledge_gamification_summary(*store, ids, milestone, best);
                };
                co_return co_await off_ui_thread(std::move(app), std::move(body));
              },
              dispatch::app, dispatch::state, arg<std::vector<std::string>>("achievementIds"),
              arg<std::optional<std::string>>("milestoneId"), arg<std::uint32_t>("bestBreakStreak"));
  t.add_async("get_gamification_summary", [](AppHandle app, State s) -> runtime::Task<Answer> {
    auto body = [store = s->statistics] { return get_gamification_summary(*store); };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state);
  t.add_async("get_daily_work_progress", [](AppHandle app, State s) -> runtime::Task<Answer> {
    // The settings are copied first, under their own lock, and let go before the store is asked.
    auto body = [store = s->statistics, guarded = s->settings] {
      // The settings are read when the body runs, not at registration, so a changed limit counts
      // from the next request.
      const settings::AppSettings current = settings::current_settings(*guarded);
      return get_daily_work_progress(*store, current.daily_work_limit_enabled, current.daily_work_limit_hours);
    };
    co_return co_await off_ui_thread(std::move(app), std::move(body));
  }, dispatch::app, dispatch::state);
}

}  // namespace tovrane::statistics::commands
