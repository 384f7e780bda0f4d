#pragma once
// The recording shell with a main thread of its own, as the program's shell has: the thread that
// made it. Work posted to it waits in a queue until the test runs it there, and a query made on
// another thread waits for the main thread's answer. A step of the runtime's worker that waits on
// the main thread therefore cannot end while the test holds the queue.
#include "runtime/executor.h"
#include "shell/fake_host.h"

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tovrane::testing {

class QueuedMainThreadHost final : public shell::FakeShellHost {
 public:
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  // Queued even on the main thread, as the event loop does.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  // On the main thread: runs what was posted, and what that posts, until nothing is left.
  std::size_t run_posted() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) return ran;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++ran;
    }
  }
  std::size_t posted() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
  }

  shell::Status create_window(const shell::WindowConfig& config) override {
    return ask([&] { return FakeShellHost::create_window(config); });
  }
  shell::Result<bool> is_visible(std::string_view l) const override {
    return ask([&] { return FakeShellHost::is_visible(l); });
  }
  shell::Result<bool> is_on_screen(std::string_view l) const override {
    return ask([&] { return FakeShellHost::is_on_screen(l); });
  }
  bool pages_answering() const override {
    return ask([&] { return FakeShellHost::pages_answering(); });
  }
  shell::Result<shell::PhysicalRect> physical_bounds(std::string_view l) const override {
    return ask([&] { return FakeShellHost::physical_bounds(l); });
  }
  std::vector<shell::Monitor> monitors() const override {
    return ask([&] { return FakeShellHost::monitors(); });
  }

 private:
  template <class F>
  std::invoke_result_t<F&> ask(F f) const {
    if (is_main_thread()) return f();
    return const_cast<QueuedMainThreadHost*>(this)->post_and_wait(f);
  }

  const std::thread::id main_ = std::this_thread::get_id();
  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
};

// Runs `step` on the executor's worker. True when it ended while the main thread ran nothing;
// otherwise the main thread runs what it was waiting for, so that it ends all the same.
template <class Step>
bool ends_without_the_main_thread(runtime::Executor& executor, QueuedMainThreadHost& host, Step step) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  executor.post([step = std::move(step), done]() mutable {
    step();
    done->set_value();
  });
  if (ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return true;
  while (ended.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) host.run_posted();
  return false;
}

}  // namespace tovrane::testing
