// run_blocking under load and across stop(). Every callable here is a named local moved into
// run_blocking rather than a lambda written inside the co_await: g++ 12 destroys a capturing
// lambda temporary that sits in a co_await expression twice, whatever the callee does with it,
// and these tests count destructions.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/executor.h"
#include "runtime/test_support.h"

namespace tovrane::runtime {
namespace {

using test::eventually;
using test::ready_within;

// Counts live copies of itself. A copy destroyed twice, or a bitwise copy destroyed as if it
// were a real one, shows up as a negative count or in `bad_destroys`.
struct Ledger {
  std::atomic<int> alive{0};
  std::atomic<int> bad_destroys{0};
};

class Tracked {
 public:
  explicit Tracked(Ledger& ledger) : ledger_(&ledger) { ledger_->alive.fetch_add(1); }
  Tracked(const Tracked& other) : ledger_(other.ledger_) { ledger_->alive.fetch_add(1); }
  Tracked(Tracked&& other) noexcept : ledger_(other.ledger_) { ledger_->alive.fetch_add(1); }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    if (state_ != kLive || ledger_->alive.fetch_sub(1) <= 0) ledger_->bad_destroys.fetch_add(1);
    state_ = kDead;
  }

 private:
  static constexpr unsigned kLive = 0x11FE11FE;
  static constexpr unsigned kDead = 0xDEADDEAD;
  Ledger* ledger_;
  volatile unsigned state_ = kLive;
};

// A result type with no default constructor.
struct Labelled {
  explicit Labelled(std::string t) : text(std::move(t)) {}
  std::string text;
};

TEST(RunBlocking, ManyConcurrentCallsEachHandBackTheirOwnOutcomeOnce) {
  constexpr int kTasks = 64;
  constexpr int kCallsPerTask = 8;
  Ledger ledger;
  std::mutex mu;
  std::map<std::string, int> deliveries;  // "task/call: outcome" -> times seen
  std::vector<std::string> faults;
  std::atomic<int> finished{0};
  auto deliver = [&](int task, int call, const std::string& outcome) {
    std::lock_guard lock(mu);
    ++deliveries[std::to_string(task) + "/" + std::to_string(call) + ": " + outcome];
  };
  auto fault = [&](std::string what) {
    std::lock_guard lock(mu);
    faults.push_back(std::move(what));
  };
  {
    Executor executor(Executor::Options{.worker_threads = 4, .blocking_threads = 2});
    for (int t = 0; t < kTasks; ++t) {
      executor.spawn([&, t]() -> Task<void> {
        Tracked task_local(ledger);
        for (int c = 0; c < kCallsPerTask; ++c) {
          // Held only by this task and the callable, so the count shows when the callable's
          // copy is released.
          auto token = std::make_shared<int>(t * 100 + c);
          const std::string where = std::to_string(t) + "/" + std::to_string(c);
          std::atomic<bool> ran_on_worker{true};
          switch (c % 4) {
            case 0: {
              auto job = [token, probe = Tracked(ledger), &executor, &ran_on_worker] {
                ran_on_worker = executor.in_worker_thread();
                return std::to_string(*token);
              };
              std::string got = co_await executor.run_blocking(std::move(job));
              deliver(t, c, got);
              break;
            }
            case 1: {
              auto job = [token, probe = Tracked(ledger), &executor, &ran_on_worker] {
                ran_on_worker = executor.in_worker_thread();
                return std::make_unique<Labelled>("moved " + std::to_string(*token));
              };
              std::unique_ptr<Labelled> got = co_await executor.run_blocking(std::move(job));
              deliver(t, c, got ? got->text : "null");
              break;
            }
            case 2: {
              std::string written;
              auto job = [token, probe = Tracked(ledger), &executor, &ran_on_worker, &written] {
                ran_on_worker = executor.in_worker_thread();
                written = "void " + std::to_string(*token);
              };
              co_await executor.run_blocking(std::move(job));
              deliver(t, c, written);
              break;
            }
            case 3: {
              auto job = [token, probe = Tracked(ledger), &executor, &ran_on_worker]() -> Labelled {
                ran_on_worker = executor.in_worker_thread();
                throw std::runtime_error("failed " + std::to_string(*token));
              };
              try {
                Labelled never = co_await executor.run_blocking(std::move(job));
                deliver(t, c, "returned " + never.text);
              } catch (const std::runtime_error& e) {
                deliver(t, c, e.what());
              }
              break;
            }
          }
          if (ran_on_worker) fault(where + ": ran on a worker");
          if (!executor.in_worker_thread()) fault(where + ": resumed off the workers");
          if (token.use_count() != 1) {
            fault(where + ": token held by " + std::to_string(token.use_count()) + " after resuming");
          }
        }
        ++finished;
      });
    }
    ASSERT_TRUE(eventually([&] { return finished.load() == kTasks; }));
  }

  std::map<std::string, int> expected;
  for (int t = 0; t < kTasks; ++t) {
    for (int c = 0; c < kCallsPerTask; ++c) {
      const std::string id = std::to_string(t * 100 + c);
      const std::string outcome = c % 4 == 0   ? id
                                  : c % 4 == 1 ? "moved " + id
                                  : c % 4 == 2 ? "void " + id
                                               : "failed " + id;
      expected[std::to_string(t) + "/" + std::to_string(c) + ": " + outcome] = 1;
    }
  }
  EXPECT_EQ(deliveries, expected);
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(ledger.alive.load(), 0);
  EXPECT_EQ(ledger.bad_destroys.load(), 0);
}

// stop() while blocking calls are running and more are queued behind them: stop waits for the
// running ones, nothing queued starts, no awaiting task resumes afterwards, and destroying the
// executor frees every task and every callable exactly once.
TEST(RunBlocking, StopWithCallsRunningAndQueuedResumesNothingAndFreesEverything) {
  constexpr int kTasks = 8;
  Ledger ledger;
  auto token = std::make_shared<int>(0);
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> returned{0};
  std::atomic<int> resumed{0};
  {
    Executor executor(Executor::Options{.worker_threads = 4, .blocking_threads = 2});
    for (int t = 0; t < kTasks; ++t) {
      executor.spawn([&, token]() -> Task<void> {
        Tracked task_local(ledger);
        auto job = [gate, token, probe = Tracked(ledger), &started, &returned] {
          ++started;
          gate.wait_for(test::kHangGuard);
          ++returned;
          return std::make_unique<int>(*token);
        };
        auto value = co_await executor.run_blocking(std::move(job));
        ++resumed;
        (void)value;
      });
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 2; }));

    auto stopping = std::async(std::launch::async, [&] { executor.stop(); });
    // Open the gate only once the workers have been told to stop, so each running call
    // completes into a stopped executor.
    ASSERT_TRUE(eventually([&] { return executor.io_context().stopped(); }));
    open_gate.set_value();
    ASSERT_TRUE(ready_within(stopping)) << "stop() hung with blocking work in flight";
    stopping.get();

    // The pools' threads are joined now, so these counts are final.
    EXPECT_EQ(returned.load(), 2);  // stop waited for the calls already running
    EXPECT_EQ(started.load(), 2);   // the queued ones never started
    EXPECT_EQ(resumed.load(), 0);
    // Tasks and the callables they handed over still exist until the executor goes.
    EXPECT_GT(ledger.alive.load(), 0);
  }
  EXPECT_EQ(resumed.load(), 0);
  EXPECT_EQ(ledger.alive.load(), 0);
  EXPECT_EQ(ledger.bad_destroys.load(), 0);
  EXPECT_EQ(token.use_count(), 1);
}

// The executor is destroyed without an explicit stop() while calls are still queued.
TEST(RunBlocking, DestroyingTheExecutorWithCallsQueuedFreesEverythingOnce) {
  Ledger ledger;
  auto token = std::make_shared<int>(0);
  std::atomic<int> started{0};
  {
    Executor executor(Executor::Options{.worker_threads = 4, .blocking_threads = 1});
    for (int t = 0; t < 16; ++t) {
      executor.spawn([&, token]() -> Task<void> {
        Tracked task_local(ledger);
        auto job = [token, probe = Tracked(ledger), &started] {
          ++started;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return std::string(64, 'x');
        };
        (void)co_await executor.run_blocking(std::move(job));
      });
    }
    ASSERT_TRUE(eventually([&] { return started.load() >= 1; }));
  }
  EXPECT_EQ(ledger.alive.load(), 0);
  EXPECT_EQ(ledger.bad_destroys.load(), 0);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace tovrane::runtime
