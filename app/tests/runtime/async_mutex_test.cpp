#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "runtime/executor.h"
#include "runtime/test_support.h"

namespace tovrane::runtime {
namespace {

using std::chrono::milliseconds;
using test::eventually;
using test::ready_within;

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  Executor executor;
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);

  constexpr int kWaiters = 12;  // more than the worker threads
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kWaiters; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    executor.spawn([&, i, p]() -> Task<void> {
      auto guard = co_await mutex.lock();
      {
        std::lock_guard lock(order_mu);
        order.push_back(i);
      }
      co_await sleep_for(milliseconds(1));  // hold it across a wait
      p->set_value();
    });
    // Queue them one at a time so the asking order is known.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // A newcomer must not overtake the queue even though the holder is about to let go.
  EXPECT_FALSE(mutex.try_lock());
  first->unlock();
  for (auto& f : done) ASSERT_TRUE(ready_within(f));
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(eventually([&] { return !mutex.is_locked(); }));
}

// While a task holds the lock across a wait and others queue for it, the worker threads stay
// free: an unrelated task still runs promptly.
TEST(AsyncMutex, WaitingDoesNotOccupyWorkerThreads) {
  Executor executor(Executor::Options{.worker_threads = 4});
  AsyncMutex mutex;
  std::promise<void> release;
  auto release_f = release.get_future().share();
  std::atomic<int> finished{0};
  executor.spawn([&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    while (release_f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await sleep_for(milliseconds(1));
    }
    ++finished;
  });
  ASSERT_TRUE(eventually([&] { return mutex.is_locked(); }));
  for (int i = 0; i < 8; ++i) {
    executor.spawn([&]() -> Task<void> {
      auto guard = co_await mutex.lock();
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 8; }));

  std::promise<void> unrelated;
  auto unrelated_f = unrelated.get_future();
  executor.spawn([&]() -> Task<void> {
    unrelated.set_value();
    co_return;
  });
  EXPECT_TRUE(ready_within(unrelated_f, milliseconds(500)));
  release.set_value();
  EXPECT_TRUE(eventually([&] { return finished.load() == 9; }));
}

// A read-modify-write split by a suspension stays atomic under the lock.
TEST(AsyncMutex, ExcludesAcrossSuspensions) {
  Executor executor;
  AsyncMutex mutex;
  int counter = 0;  // deliberately not atomic
  std::atomic<int> done{0};
  constexpr int kTasks = 16, kRounds = 20;
  for (int t = 0; t < kTasks; ++t) {
    executor.spawn([&]() -> Task<void> {
      for (int r = 0; r < kRounds; ++r) {
        auto guard = co_await mutex.lock();
        const int seen = counter;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        counter = seen + 1;
      }
      ++done;
    });
  }
  ASSERT_TRUE(eventually([&] { return done.load() == kTasks; }));
  EXPECT_EQ(counter, kTasks * kRounds);
}

TEST(AsyncMutex, GuardsReleaseOnceAndMoveOwnership) {
  AsyncMutex mutex;
  auto g = mutex.try_lock();
  ASSERT_TRUE(g);
  EXPECT_FALSE(mutex.try_lock());
  AsyncMutex::Guard moved = std::move(*g);
  EXPECT_FALSE(g->owns_lock());
  g.reset();  // destroying the moved-from guard does not unlock
  EXPECT_TRUE(mutex.is_locked());
  moved.unlock();
  moved.unlock();
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

// Shutting the executor down while tasks hold or wait for the lock leaves the lock usable: the
// queued tasks leave the line and the holder's guard lets go.
TEST(AsyncMutex, ShutdownWithQueuedTasksLeavesTheLockFree) {
  AsyncMutex mutex;
  {
    Executor executor;
    executor.spawn([&]() -> Task<void> {
      auto guard = co_await mutex.lock();
      co_await sleep_for(std::chrono::hours(1));
    });
    ASSERT_TRUE(eventually([&] { return mutex.is_locked(); }));
    for (int i = 0; i < 3; ++i) {
      executor.spawn([&]() -> Task<void> { auto guard = co_await mutex.lock(); });
    }
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 3; }));
  }
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace tovrane::runtime
