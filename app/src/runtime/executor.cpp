#include "runtime/executor.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tovrane::runtime {

namespace {

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}

UncaughtTaskHandler& handler_slot() {
  static UncaughtTaskHandler handler;
  return handler;
}

thread_local Executor* current_executor = nullptr;
thread_local const Executor* current_clock = nullptr;

// Serves an io_context until it is stopped; a plain posted function that throws unwinds out of
// run(), so it is reported and the thread keeps serving.
void serve(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      break;
    } catch (...) {
      report_uncaught_task_exception("posted function", std::current_exception());
    }
  }
}

std::size_t pick_worker_count(std::size_t requested) {
  return requested == 0 ? Executor::kDefaultWorkerThreads : requested;
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void set_uncaught_task_handler(UncaughtTaskHandler handler) {
  std::lock_guard lock(handler_mutex());
  handler_slot() = std::move(handler);
}

void report_uncaught_task_exception(std::string_view task, std::exception_ptr error) {
  if (!error) return;
  UncaughtTaskHandler handler;
  {
    std::lock_guard lock(handler_mutex());
    handler = handler_slot();
  }
  if (handler) {
    try {
      handler(task, error);
      return;
    } catch (...) {
      // Fall through to stderr: a failing reporter must not take a worker thread down.
    }
  }
  std::fprintf(stderr, "task \"%.*s\" failed: %s\n", static_cast<int>(task.size()), task.data(),
               describe(error).c_str());
}

Executor::Executor() : Executor(Options{}) {}

Executor::Executor(Options options)
    // The hint tells Asio how many threads run the context. With one it keeps work that a task
    // posts on the worker itself in that thread's own queue, without waking anybody.
    : io_(static_cast<int>(pick_worker_count(options.worker_threads))),
      clock_(1),
      blocking_(std::max<std::size_t>(options.blocking_threads, 1)),
      worker_count_(pick_worker_count(options.worker_threads)),
      blocking_count_(std::max<std::size_t>(options.blocking_threads, 1)) {
  guard_.emplace(asio::make_work_guard(io_));
  clock_guard_.emplace(asio::make_work_guard(clock_));
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.emplace_back([this] {
      current_executor = this;
      serve(io_);
      current_executor = nullptr;
    });
  }
  clock_thread_ = std::thread([this] {
    current_clock = this;
    serve(clock_);
    current_clock = nullptr;
  });
}

Executor::~Executor() { stop(); }

bool Executor::in_worker_thread() const { return current_executor == this; }

Executor* Executor::current() { return current_executor; }

bool Executor::in_clock_thread() const { return current_clock == this; }

void Executor::spawn(Task<void> task, std::string_view name) {
  asio::co_spawn(io_, std::move(task), [name = std::string(name)](std::exception_ptr error) {
    if (error) report_uncaught_task_exception(name, error);
  });
}

void Executor::spawn_on_clock(Task<void> task, std::string_view name) {
  asio::co_spawn(clock_, std::move(task), [name = std::string(name)](std::exception_ptr error) {
    if (error) report_uncaught_task_exception(name, error);
  });
}

void Executor::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  clock_guard_.reset();
  // The blocking pool first: once the workers count as stopped, no queued blocking call may
  // still be picked up by a pool thread that a finishing call has just freed.
  blocking_.stop();
  io_.stop();
  clock_.stop();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  if (clock_thread_.joinable()) clock_thread_.join();
  blocking_.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tovrane::runtime
