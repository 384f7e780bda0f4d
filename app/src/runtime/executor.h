#pragma once
// The task runtime: one io_context served by a small fixed pool of worker threads, on which the
// periodic loops and listeners run as C++20 coroutines, plus a separate small pool for blocking
// work (fsync, HTTP, device enumeration) so that blocking can never hold up the 1 s scheduler
// loop.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrane::runtime {

template <class T>
using Task = asio::awaitable<T>;

// Called with the task's name and the exception when a detached task ends by throwing.
// The default writes one line to stderr; the program routes it to the log once logging is up.
using UncaughtTaskHandler = std::function<void(std::string_view task, std::exception_ptr)>;
void set_uncaught_task_handler(UncaughtTaskHandler handler);
void report_uncaught_task_exception(std::string_view task, std::exception_ptr error);

class Executor {
 public:
  static constexpr std::size_t kMinWorkerThreads = 4;
  static constexpr std::size_t kDefaultBlockingThreads = 2;

  struct Options {
    // 0 picks the default: the core count, but never fewer than kMinWorkerThreads nor more
    // than 8. Any explicit value below kMinWorkerThreads is raised to it.
    std::size_t worker_threads = 0;
    std::size_t blocking_threads = kDefaultBlockingThreads;  // at least 1
  };

  Executor();
  explicit Executor(Options options);
  // Stops and joins (see stop()).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  asio::io_context& io_context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  std::size_t worker_count() const { return worker_count_; }
  std::size_t blocking_count() const { return blocking_count_; }

  // True on one of this executor's worker threads.
  bool in_worker_thread() const;

  // Runs a coroutine detached. An exception escaping it goes to the uncaught-task handler.
  void spawn(Task<void> task, std::string_view name = "task");
  // Same, from a callable returning Task<void>; the callable (and its captures) is kept alive
  // for as long as the coroutine runs, so lambdas with captures are safe here.
  template <class F>
    requires std::is_invocable_r_v<Task<void>, F>
  void spawn(F&& make_task, std::string_view name = "task") {
    spawn(wrap_callable(std::forward<F>(make_task)), name);
  }

  // Runs a plain function on a worker thread, without waiting.
  template <class F>
  void post(F&& fn) {
    asio::post(io_, std::forward<F>(fn));
  }

  // Runs a blocking function on the blocking pool, without waiting. Exceptions are reported
  // like those of detached tasks.
  template <class F>
  void post_blocking(F&& fn, std::string_view name = "blocking") {
    asio::post(blocking_, [fn = std::forward<F>(fn), name = std::string(name)]() mutable {
      try {
        fn();
      } catch (...) {
        report_uncaught_task_exception(name, std::current_exception());
      }
    });
  }

  // From inside a task: runs `fn` on the blocking pool and resumes the task on its own executor
  // with the result (or the exception `fn` threw).
  template <class F>
  Task<std::invoke_result_t<F>> run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        blocking_.get_executor(),
        [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); }, asio::use_awaitable);
  }

  // Stops the workers and the blocking pool and joins their threads. Tasks still suspended are
  // destroyed with the io_context. Safe to call more than once; must not be called from one of
  // this executor's own threads.
  void stop();
  bool stopped() const { return stopped_; }

 private:
  template <class F>
  static Task<void> wrap_callable(F make_task) {
    co_await make_task();
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::size_t worker_count_ = 0;
  std::size_t blocking_count_ = 0;
  bool stopped_ = false;
};

// Suspends the calling task for a while without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);
Task<void> sleep_until(std::chrono::steady_clock::time_point t);

}  // namespace tovrane::runtime
