#pragma once
// Work that touches windows, the tray or shortcuts must run on the main (UI) thread. Other
// threads hand it over through this interface; the UI shell implements it on its event loop,
// and tests use InlineMainThreadDispatcher, which runs everything at once on the caller.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace tovrane::runtime {

class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;

  // True when called on the main thread.
  virtual bool is_main_thread() const = 0;

  // Queues `fn` to run on the main thread and returns without waiting. Exceptions thrown by
  // `fn` are the implementation's to report; they never reach the caller.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread and returns its result (or rethrows its exception). On the
  // main thread it runs inline, so it cannot deadlock against itself; elsewhere it blocks the
  // calling thread until the main thread has run it. Throws std::future_error when the main
  // loop discards the function without running it (it is shutting down).
  template <class F>
  std::invoke_result_t<F> post_and_wait(F&& fn) {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return std::forward<F>(fn)();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    // The queued function holds the only reference: if the loop drops it unrun (shutting down),
    // the task is destroyed and get() throws std::future_error instead of waiting forever.
    post([task = std::move(task)] { (*task)(); });
    return result.get();
  }
};

// Runs everything immediately on the calling thread, as if every caller were the main thread.
// A posted function that throws is kept (last_error()) rather than passed to the poster.
class InlineMainThreadDispatcher final : public MainThreadDispatcher {
 public:
  bool is_main_thread() const override { return true; }
  void post(std::function<void()> fn) override {
    try {
      fn();
    } catch (...) {
      last_error_ = std::current_exception();
    }
  }
  std::exception_ptr last_error() const { return last_error_; }

 private:
  std::exception_ptr last_error_;
};

}  // namespace tovrane::runtime
