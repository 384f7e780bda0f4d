/*
 * Runs the executor's workers, blocking threads and clock thread with posted functions and
 * coroutine tasks, and checks which thread each piece of work lands on. Two tests hold threads at
 * a gate, a shared future that opens when its promise is set, and look for progress elsewhere
 * before opening it. Others check that failures in detached work are reported by name, and that
 * stopping or destroying the executor does not wait for tasks that are still asleep. Results come
 * back through promises, atomics or the value of run_task.
 */
#include "runtime/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/interval.h"
#include "runtime/test_support.h"

namespace tovrane::runtime {
namespace {

using std::chrono::milliseconds;
using test::eventually;
using test::ready_within;
using test::run_task;

// Installs a capturing uncaught-task handler for one test and restores the default after.
class CapturedFailures {
 public:
  // The handler keeps a pointer to this object, so the object must outlive any work that may still
  // fail.
  CapturedFailures() {
    set_uncaught_task_handler([this](std::string_view task, std::exception_ptr e) {
      std::string what;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = ex.what();
      }
      // Failures can arrive from several threads at once, so the list is guarded here and in
      // seen().
      std::lock_guard lock(mu_);
      seen_.push_back(std::string(task) + ": " + what);
    });
  }
  ~CapturedFailures() { set_uncaught_task_handler(nullptr); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    // The copy is made under the lock, so a test can keep polling while more failures come in.
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(Executor, RunsOneWorkerByDefaultAndAsManyAsAskedFor) {
  struct Case {
    std::size_t asked;
    std::size_t runs;
  };
  // Asking for 0 workers still gives one, as posted work would otherwise never run.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{4, 4}}) {
    Executor executor(Executor::Options{.worker_threads = c.asked});
    EXPECT_EQ(executor.worker_count(), c.runs) << "asked " << c.asked;
    // As many jobs as workers, each finishing only once all of them run at the same time.
    const int n = static_cast<int>(c.runs);
    // The jobs meet each other: none finishes until all n have arrived. With three threads for
    // four jobs the count would stay at 3, and the jobs would give up at the deadline without
    // raising finished.
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < n; ++i) {
      executor.post([&] {
        ++arrived;
        const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
        while (arrived.load() < n && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(milliseconds(1));
        }
        if (arrived.load() == n) ++finished;
      });
    }
    EXPECT_TRUE(eventually([&] { return finished.load() == n; })) << "asked " << c.asked;
    // Nothing runs on more threads than that.
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::atomic<int> ran{0};
    for (int i = 0; i < 64; ++i) {
      executor.post([&] {
        {
          std::lock_guard lock(mu);
          threads.insert(std::this_thread::get_id());
        }
        // Raised only after the insert, so a count of 64 means that every thread id is already in
        // the set.
        ++ran;
      });
    }
    ASSERT_TRUE(eventually([&] { return ran.load() == 64; }));
    std::lock_guard lock(mu);
    // This is an upper limit and not an exact count, because one quick worker may run many of the
    // short jobs.
    EXPECT_LE(threads.size(), c.runs) << "asked " << c.asked;
  }
}

TEST(Executor, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
  Executor executor;
  struct Seen {
    bool fn_on_worker;
    bool resumed_on_worker;
    int value;
  };
  // The lambda object lives until the end of this full expression. The coroutine reads its
  // captures through that object, so it must not run on after run_task returns.
  const Seen seen = run_task(executor, [&]() -> Task<Seen> {
    // Starts at the value the test does not expect, so it only turns false if the blocking
    // function really ran and wrote it.
    bool fn_on_worker = true;
    const int value = co_await executor.run_blocking([&] {
      fn_on_worker = executor.in_worker_thread();
      return 42;
    });
    co_return Seen{fn_on_worker, executor.in_worker_thread(), value};
  }());
  EXPECT_FALSE(seen.fn_on_worker);
  EXPECT_TRUE(seen.resumed_on_worker);
  EXPECT_EQ(seen.value, 42);
}

TEST(Executor, BlockingWorkPassesItsExceptionBack) {
  Executor executor;
  const std::string caught = run_task(executor, [&]() -> Task<std::string> {
    try {
      // The exception is thrown on a blocking thread and comes out of the co_await, so an ordinary
      // try block around it is enough.
      co_await executor.run_blocking([]() -> void { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "nothing thrown";
  }());
  EXPECT_EQ(caught, "disk full");
}

// With every blocking thread stuck, a periodic loop on the workers keeps ticking.
TEST(Executor, StuckBlockingWorkDoesNotDelayTheLoop) {
  Executor executor(Executor::Options{.blocking_threads = 2});
  std::promise<void> unblock;
  // A shared future can be copied into every job, so one set_value releases all of them.
  std::shared_future<void> gate = unblock.get_future().share();
  std::atomic<int> stuck{0};
  for (int i = 0; i < 4; ++i) {  // more jobs than blocking threads
    executor.post_blocking([gate, &stuck] {
      ++stuck;
      gate.wait();
    });
  }
  // Two jobs fill both blocking threads and the other two stay queued, so the count rests at 2
  // until the gate opens.
  ASSERT_TRUE(eventually([&] { return stuck.load() == 2; }));

  const int ticks = run_task(executor, []() -> Task<int> {
    Interval interval(co_await asio::this_coro::executor, milliseconds(2));
    int n = 0;
    for (; n < 5; ++n) co_await interval.tick();
    co_return n;
  }());
  EXPECT_EQ(ticks, 5);
  unblock.set_value();
  // Reaching 4 shows that the queued jobs were kept while the threads were stuck and ran
  // afterwards.
  EXPECT_TRUE(eventually([&] { return stuck.load() == 4; }));
}

// The clock keeps its own time: a worker held up by a wait on the main thread (or anything else)
// delays no tick there, and a clock task's blocking call runs on the pool and comes back to the
// clock.
TEST(Executor, TheClockTicksWhileTheWorkerIsHeldUp) {
  Executor executor;
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  std::promise<void> held;
  executor.post([&held, gate] {
    held.set_value();
    gate.wait();
  });
  // Waits until the job is really holding its worker; otherwise the clock could tick before
  // anything was held up.
  held.get_future().wait();

  // Each field starts at a value that would fail the checks below, so a step that did not run
  // cannot pass unnoticed.
  struct Seen {
    int ticks = 0;
    bool started_on_clock = false;
    bool query_on_clock = true;
    bool resumed_on_clock = false;
  };
  std::promise<Seen> done;
  auto seen = done.get_future();
  executor.spawn_on_clock(
      [&]() -> Task<void> {
        Seen s;
        s.started_on_clock = executor.in_clock_thread() && !executor.in_worker_thread();
        Interval interval(co_await asio::this_coro::executor, milliseconds(2));
        for (; s.ticks < 5; ++s.ticks) co_await interval.tick();
        auto query = [&] { return executor.in_clock_thread(); };
        s.query_on_clock = co_await executor.run_blocking(std::move(query));
        s.resumed_on_clock = executor.in_clock_thread();
        done.set_value(s);
      },
      "clock task");
  ASSERT_TRUE(ready_within(seen)) << "the clock waited for the worker";
  const Seen s = seen.get();
  EXPECT_EQ(s.ticks, 5);
  EXPECT_TRUE(s.started_on_clock);
  EXPECT_FALSE(s.query_on_clock);
  EXPECT_TRUE(s.resumed_on_clock);
  // The gate opens only after the clock task has reported, so all five ticks and the blocking call
  // happened while the job was held.
  unblock.set_value();
}

TEST(Executor, FailuresOfDetachedWorkAreReportedByNameAndWorkersCarryOn) {
  // Declared before the executor and so destroyed after it, which keeps the handler's object alive
  // while the executor shuts down.
  CapturedFailures failures;
  Executor executor;
  executor.spawn(
      []() -> Task<void> {
        co_await sleep_for(milliseconds(1));
        throw std::runtime_error("listener broke");
      },
      "timer listener");
  executor.post_blocking([] { throw std::runtime_error("fsync failed"); }, "settings save");
  // Posted without a name, so the report uses the general label "posted function".
  executor.post([] { throw std::runtime_error("plain"); });
  executor.spawn_on_clock(
      []() -> Task<void> {
        co_await sleep_for(milliseconds(1));
        throw std::runtime_error("loop broke");
      },
      "scheduler loop");
  ASSERT_TRUE(eventually([&] { return failures.seen().size() == 4; }));
  auto seen = failures.seen();
  // The four failures come from different threads in no fixed order, so the list is sorted before
  // comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"posted function: plain", "scheduler loop: loop broke",
                                            "settings save: fsync failed", "timer listener: listener broke"}));
  // Every worker survived.
  std::atomic<int> ran{0};
  for (int i = 0; i < 8; ++i) executor.post([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran.load() == 8; }));
}

TEST(Executor, StopWithSuspendedTasksReturnsAndCanBeRepeated) {
  Executor executor;
  std::promise<void> started;
  executor.spawn([&started]() -> Task<void> {
    started.set_value();
    co_await sleep_for(std::chrono::hours(1));
  });
  started.get_future().wait();
  // The task has an hour left to sleep, so stop() must abandon it and not wait. The second call
  // must do no harm.
  executor.stop();
  executor.stop();
  EXPECT_TRUE(executor.stopped());
}

TEST(Executor, SleepWaitsAtLeastTheGivenTime) {
  Executor executor;
  const auto elapsed = run_task(executor, []() -> Task<std::chrono::steady_clock::duration> {
    // The time is taken inside the task, so waiting for a worker does not count as sleep. Only a
    // lower limit is checked, as a busy machine may wake it late.
    const auto t = std::chrono::steady_clock::now();
    co_await sleep_for(milliseconds(5));
    co_return std::chrono::steady_clock::now() - t;
  }());
  EXPECT_GE(elapsed, milliseconds(5));
}

TEST(Executor, SuspendedTasksAreFreedWithTheExecutor) {
  // The token's use count acts as a leak detector: each task's captured copy holds one reference.
  // A final count of 1 means that both tasks and what they captured are gone, on the workers and
  // on the clock alike.
  auto token = std::make_shared<int>(0);
  {
    Executor executor;
    std::promise<void> started;
    std::promise<void> clock_started;
    executor.spawn([token, &started]() -> Task<void> {
      started.set_value();
      co_await sleep_for(std::chrono::hours(1));
    });
    executor.spawn_on_clock([token, &clock_started]() -> Task<void> {
      clock_started.set_value();
      co_await sleep_for(std::chrono::hours(1));
    });
    // Both tasks must have begun before the executor is destroyed, so that started coroutines are
    // freed here and not just queued ones.
    started.get_future().wait();
    clock_started.get_future().wait();
  }
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace tovrane::runtime
