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
      blocking_(std::max<std::size_t>(options.blocking_threads, 1)),
      worker_count_(pick_worker_count(options.worker_threads)),
      blocking_count_(std::max<std::size_t>(options.blocking_threads, 1)) {
  guard_.emplace(asio::make_work_guard(io_));
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.emplace_back([this] {
      current_executor = this;
      // A plain posted function that throws unwinds out of run(); report it and keep serving.
      for (;;) {
        try {
          io_.run();
          break;
        } catch (...) {
          report_uncaught_task_exception("posted function", std::current_exception());
        }
      }
      current_executor = nullptr;
    });
  }
}

Executor::~Executor() { stop(); }

bool Executor::in_worker_thread() const { return current_executor == this; }

Executor* Executor::current() { return current_executor; }

void Executor::spawn(Task<void> task, std::string_view name) {
  asio::co_spawn(io_, std::move(task), [name = std::string(name)](std::exception_ptr error) {
    if (error) report_uncaught_task_exception(name, error);
  });
}

void Executor::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  // The blocking pool first: once the workers count as stopped, no queued blocking call may
  // still be picked up by a pool thread that a finishing call has just freed.
  blocking_.stop();
  io_.stop();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.join();
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tovrane::runtime
