#pragma once
// The task runtime. Three kinds of thread:
//
// - The worker: one io_context, served by a single thread unless more are asked for, on which the
//   listeners, the commands and every task that drives windows run as C++20 coroutines. A task
//   there may wait on the main thread (`post_and_wait`, the shell's queries), and the main thread
//   may be held up by a busy X server, the compositor, a D-Bus peer or a page host flooding it;
//   everything on the worker waits with it.
// - The clock: an io_context with one thread of its own, for the loops that keep the schedule
//   (the 1 s scheduler loop, the idle poll, the meeting poll). Nothing on it ever waits on the
//   main thread, the page host, the window system, the disk or a D-Bus peer: a query that can
//   take long goes to the blocking pool through run_blocking, and everything else a clock task
//   does (the scheduler's lock, its broadcast, the log, analytics) returns at once. So the count
//   of the schedule goes on, and a wait is never mistaken for the user being away, however long
//   the windows take. Window work that the schedule asks for reaches the worker as a broadcast.
// - The blocking pool: blocking work (fsync, HTTP, device enumeration, idle-time queries) so that
//   it holds up neither of the above.
//
// One worker is enough because no code on the runtime waits for other runtime work: tasks
// suspend (timers, Broadcast, AsyncMutex, run_blocking) instead of blocking. It is also what
// keeps an idle program asleep: with several threads, every timer that fires wakes one thread
// to run the handler and a second to take over the reactor, and each step that wakes another
// task hands it to yet another thread. The clock adds one thread that wakes only for its ticks.
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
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

namespace detail {

template <class R>
struct BlockingCompletion {
  using type = void(std::exception_ptr, std::optional<R>);
};
template <>
struct BlockingCompletion<void> {
  using type = void(std::exception_ptr);
};

// Starts one run_blocking call. The function, the awaiting task's handler and a work guard on
// the task's executor travel together as one job on the blocking pool. The function runs and is
// destroyed there; only then is the handler sent to its own executor with the result or the
// exception. Nothing in the job points back into the frames that started it, so it does not
// matter which side gets on first, nor whether the job ever runs: a job dropped by a stopped
// pool just destroys the handler, and with it the waiting task, through the task's executor.
struct StartBlocking {
  asio::thread_pool* pool;  // a plain pointer: this object is copied into a coroutine frame

  template <class Handler, class F>
  void operator()(Handler&& handler, F&& fn) const {
    using Fn = std::decay_t<F>;
    using R = std::invoke_result_t<Fn>;
    // Keeps the task's io_context from running out of work while the call is away.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool->get_executor(),
               [handler = std::decay_t<Handler>(std::forward<Handler>(handler)),
                fn = std::optional<Fn>(std::forward<F>(fn)), work = std::move(work)]() mutable {
                 std::exception_ptr error;
                 if constexpr (std::is_void_v<R>) {
                   try {
                     std::invoke(std::move(*fn));
                   } catch (...) {
                     error = std::current_exception();
                   }
                   fn.reset();  // its captures are gone before the task goes on
                   asio::dispatch(work.get_executor(),
                                  [handler = std::move(handler), error]() mutable {
                                    std::move(handler)(error);
                                  });
                 } else {
                   std::optional<R> result;
                   try {
                     result.emplace(std::invoke(std::move(*fn)));
                   } catch (...) {
                     error = std::current_exception();
                   }
                   fn.reset();
                   asio::dispatch(work.get_executor(), [handler = std::move(handler), error,
                                                        result = std::move(result)]() mutable {
                     std::move(handler)(error, std::move(result));
                   });
                 }
                 work.reset();
               });
  }
};

}  // namespace detail

class Executor {
 public:
  static constexpr std::size_t kDefaultWorkerThreads = 1;
  static constexpr std::size_t kDefaultBlockingThreads = 2;

  struct Options {
    // 0 picks the default, one worker. More are only for tests that drive the primitives from
    // several threads at once.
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

  // The clock's io_context: for loops that never wait on anything outside the runtime (see the
  // top of this file). Its blocking queries go through run_blocking and resume on the clock.
  asio::io_context& clock_context() { return clock_; }
  asio::any_io_executor clock_executor() { return clock_.get_executor(); }

  // True on one of this executor's worker threads.
  bool in_worker_thread() const;
  // The executor one of whose worker threads this is; null on any other thread. Lets a task
  // hand blocking work to the pool of the runtime it runs on, whose stop() waits for that work.
  static Executor* current();
  // True on this executor's clock thread.
  bool in_clock_thread() const;

  // Runs a coroutine detached. An exception escaping it goes to the uncaught-task handler.
  void spawn(Task<void> task, std::string_view name = "task");
  // Same, from a callable returning Task<void>; the callable (and its captures) is kept alive
  // for as long as the coroutine runs, so lambdas with captures are safe here.
  template <class F>
    requires std::is_invocable_r_v<Task<void>, F>
  void spawn(F&& make_task, std::string_view name = "task") {
    spawn(wrap_callable(std::forward<F>(make_task)), name);
  }

  // Runs a coroutine detached on the clock. Only for tasks that never block and never wait on
  // the main thread; an exception escaping it goes to the uncaught-task handler.
  void spawn_on_clock(Task<void> task, std::string_view name = "clock task");
  template <class F>
    requires std::is_invocable_r_v<Task<void>, F>
  void spawn_on_clock(F&& make_task, std::string_view name = "clock task") {
    spawn_on_clock(wrap_callable(std::forward<F>(make_task)), name);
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

  // From inside a task (on the worker or the clock): runs `fn` on the blocking pool and resumes
  // the task on its own executor
  // with the result (or the exception `fn` threw). `fn` and its captures are destroyed on the
  // blocking thread before the task resumes. If the executor stops before the call is done, the
  // task is not resumed; it is destroyed with the io_context.
  // Callers: give a lambda that captures anything with a destructor a name first and pass it
  // moved (`auto job = [ptr] {...}; co_await ex.run_blocking(std::move(job));`). g++ 12
  // destroys such a lambda twice when it is written inside the co_await expression itself.
  template <class F>
  Task<std::invoke_result_t<F>> run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_reference_v<R>, "run_blocking hands its result back by value");
    // Built in a statement of its own rather than inside the co_await: g++ 12 destroys a
    // temporary function object handed to an initiation inside a co_await expression twice.
    auto call = asio::async_initiate<const asio::use_awaitable_t<>&,
                                     typename detail::BlockingCompletion<R>::type>(
        detail::StartBlocking{&blocking_}, asio::use_awaitable, std::move(fn));
    if constexpr (std::is_void_v<R>) {
      co_await std::move(call);
    } else {
      std::optional<R> result = co_await std::move(call);
      co_return std::move(*result);
    }
  }

  // Stops the workers, the clock and the blocking pool and joins their threads. Tasks still
  // suspended are destroyed with their io_context. Safe to call more than once; must not be
  // called from one of this executor's own threads.
  void stop();
  bool stopped() const { return stopped_; }

 private:
  template <class F>
  static Task<void> wrap_callable(F make_task) {
    co_await make_task();
  }

  // Declared before the blocking pool so that they outlive it: a job the pool drops on shutdown
  // hands its waiting task back to its own io_context to be destroyed.
  asio::io_context io_;
  asio::io_context clock_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> clock_guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::thread clock_thread_;
  std::size_t worker_count_ = 0;
  std::size_t blocking_count_ = 0;
  bool stopped_ = false;
};

// Suspends the calling task for a while without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace tovrane::runtime
