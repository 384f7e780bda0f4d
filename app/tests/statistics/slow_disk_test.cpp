// A slow disk holds up no one: while a statistics write waits on the disk, the store is read
// and changed as usual, the changes are written after it in their order, and a quit writes what
// still waits.
#include <gtest/gtest.h>

#include <future>

#include "files/held_disk.h"
#include "runtime/executor.h"
#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using namespace testing;
using tovrane::testing::HeldDisk;

// Runs `f` on a thread of its own and says whether it ended within a generous limit while the
// disk is held; when it did not, the disk is let go so that it ends before the test does.
template <class F>
bool ends_soon(HeldDisk& disk, F f) {
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  disk.release();
  return false;
}

TEST(StatisticsSlowDisk, ChangesAndReadsGoOnWhileAWriteWaitsAndTheLastStateLands) {
  Harness h(utc(2025, 3, 12, 10));
  runtime::Executor pool;
  StatisticsContext context = h.context();
  context.run_save = [&pool](std::function<void()> save) { pool.post_blocking(std::move(save)); };
  auto store = std::make_shared<StatisticsStore>(h.primary(), UserStatistics{}, true, context);

  HeldDisk disk;
  ASSERT_TRUE(ends_soon(disk, [&] { store->record_break(BreakType::Short, BreakOutcome::Completed); }));
  ASSERT_TRUE(disk.wait_until_held());
  // The first write is stuck on the disk; nothing else is.
  ASSERT_TRUE(ends_soon(disk, [&] {
    store->start_work_session();
    store->record_break(BreakType::Long, BreakOutcome::Completed);
    EXPECT_EQ(store->get_recent_breaks(5).size(), 2u);
    (void)store->get_today_work_seconds();
  }));
  disk.release();
  ASSERT_TRUE(ends_soon(disk, [&] { EXPECT_TRUE(store->finish_saves()); }));
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
}

TEST(StatisticsSlowDisk, AQuitWritesWhatTheStoppedPoolNeverGotTo) {
  Harness h(utc(2025, 3, 12, 10));
  StatisticsContext context = h.context();
  context.run_save = [](std::function<void()>) {};  // the pool has stopped
  auto store = std::make_shared<StatisticsStore>(h.primary(), UserStatistics{}, true, context);
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  EXPECT_FALSE(fs::exists(h.primary()));
  EXPECT_TRUE(store->finish_saves());
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
}

// A page's reset waits for its own write and answers it, without the store's lock held across
// the disk: a reader gets through while the reset's write waits.
TEST(StatisticsSlowDisk, AResetAnswersItsWriteWhileReadersGetThrough) {
  Harness h(utc(2025, 3, 12, 10));
  auto store = h.store_with(UserStatistics{});
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  HeldDisk disk;
  auto reset = std::async(std::launch::async, [&] { return store->reset_statistics(); });
  ASSERT_TRUE(disk.wait_until_held());
  EXPECT_TRUE(ends_soon(disk, [&] { EXPECT_TRUE(store->get_recent_breaks(5).empty()); }));
  EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  disk.release();
  ASSERT_EQ(reset.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(reset.get());
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
}

}  // namespace
}  // namespace tovrane::statistics
