// Operations from several threads are put one after the other by the store's lock: no update is
// lost and the file ends holding the last state.
#include <gtest/gtest.h>

#include <thread>

#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using namespace testing;

TEST(StatisticsConcurrency, ChangesFromManyThreadsAreAllKeptAndTheFileFollowsTheLast) {
  Harness h(utc(2025, 3, 12, 10));
  auto store = h.load();
  store->start_work_session();
  constexpr int kThreads = 4, kBreaksEach = 25, kSeconds = 120;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kBreaksEach; ++i) store->record_break(BreakType::Short, BreakOutcome::Completed);
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kSeconds; ++i) store->add_active_session_seconds(1);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      const GamificationSummary g = store->compute_gamification_summary();
      EXPECT_LE(g.current_break_streak, static_cast<std::uint32_t>(kThreads * kBreaksEach));
      EXPECT_EQ(g.current_break_streak, g.best_break_streak);  // never a record without its streak
    }
  });
  for (auto& t : threads) t.join();

  const UserStatistics s = store->get_statistics();
  EXPECT_EQ(s.breaks.history.size(), static_cast<std::size_t>(kThreads * kBreaksEach));
  EXPECT_EQ(s.breaks.current_streak, static_cast<std::uint32_t>(kThreads * kBreaksEach));
  EXPECT_EQ(s.active_session->duration_seconds, static_cast<std::uint64_t>(kSeconds));
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(s));  // the count ends on a whole minute
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"statistics.json", "statistics.json.bak"}));
}

}  // namespace
}  // namespace tovrane::statistics
