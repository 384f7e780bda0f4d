/*
 * Checks that work handed to a main thread dispatcher runs where it should, that a waiting caller
 * gets its result or exception, and that neither nested waits nor dropped work hang.
 * LoopDispatcher supplies is_main_thread and post over a locked queue drained by one thread, and
 * inherits post_and_wait.
 */
#include "runtime/main_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tovrane::runtime {
namespace {

// A minimal event loop on a thread of its own, standing in for the UI thread.
class LoopDispatcher final : public MainThreadDispatcher {
 public:
  LoopDispatcher() : thread_([this] { run(); }) {}
  ~LoopDispatcher() override {
    {
      // Setting the flag under the lock keeps the loop from missing the wake-up between testing
      // its condition and going to sleep.
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      if (discard_) return;  // a loop that has shut down drops what it is given
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  void discard_new_work() {
    std::lock_guard lock(mu_);
    discard_ = true;
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // The queue is tested rather than quit_, so work already queued when the destructor runs is
      // still carried out before the join returns.
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // The mutex is not recursive, so a function that posts more work would deadlock if it ran
      // with the lock held.
      lock.unlock();
      // An exception leaving the thread's function would end the whole process.
      try {
        fn();
      } catch (...) {
      }
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool discard_ = false;
  // Declared last because the thread starts using the members above as soon as it is constructed.
  std::thread thread_;
};

TEST(MainThreadDispatch, PostAndWaitRunsOnTheMainThreadAndReturnsItsResult) {
  LoopDispatcher main;
  std::thread::id ran_on;
  const std::string result = main.post_and_wait([&] {
    ran_on = std::this_thread::get_id();
    return std::string("shown");
  });
  EXPECT_EQ(result, "shown");
  EXPECT_EQ(ran_on, main.id());
  EXPECT_THROW(main.post_and_wait([]() -> int { throw std::runtime_error("no window"); }),
               std::runtime_error);
}

TEST(MainThreadDispatch, PostAndWaitOnTheMainThreadRunsInline) {
  LoopDispatcher main;
  // Waiting on the loop from inside the loop would deadlock unless it runs inline.
  const int nested = main.post_and_wait([&] { return main.post_and_wait([] { return 7; }) + 1; });
  EXPECT_EQ(nested, 8);
}

TEST(MainThreadDispatch, WorkDroppedByAStoppedLoopFailsInsteadOfHanging) {
  LoopDispatcher main;
  main.discard_new_work();
  // Dropping the function leaves nothing that could deliver a result, and the waiting caller gets
  // that as a future_error.
  EXPECT_THROW(main.post_and_wait([] { return 1; }), std::future_error);
}

TEST(MainThreadDispatch, PostDoesNotWait) {
  LoopDispatcher main;
  std::promise<void> gate;
  // Shared because std::function needs a copyable callable, and a plain future can only be moved.
  auto gate_f = gate.get_future().share();
  std::promise<void> done;
  main.post([gate_f] { gate_f.wait(); });
  main.post([&] { done.set_value(); });  // returns while the loop is still held up
  // If post waited for its work, this line would never be reached and the loop would stay blocked
  // on the gate.
  gate.set_value();
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(InlineMainThreadDispatcher, RunsEverythingAtOnceOnTheCaller) {
  InlineMainThreadDispatcher main;
  int calls = 0;
  main.post([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(main.post_and_wait([&] { return ++calls; }), 2);
  // With post the exception is kept in last_error instead of reaching the caller; post_and_wait
  // lets it through.
  main.post([] { throw std::runtime_error("tray gone"); });
  ASSERT_TRUE(main.last_error());
  EXPECT_THROW(std::rethrow_exception(main.last_error()), std::runtime_error);
  EXPECT_THROW(main.post_and_wait([]() -> int { throw std::logic_error("bad"); }), std::logic_error);
}

}  // namespace
}  // namespace tovrane::runtime
