#pragma once
// Small helpers for driving tasks from a test's own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/executor.h"

namespace tovrane::runtime::test {

// Long enough never to fire on a healthy run; only bounds a broken one.
inline constexpr std::chrono::seconds kHangGuard{10};

// Runs a task on the executor and waits for its result on the calling (test) thread.
template <class T>
T run_task(Executor& executor, Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  asio::co_spawn(executor.executor(), std::move(task), [&done](std::exception_ptr e, auto... value) {
    if (e) {
      done.set_exception(e);
    } else {
      if constexpr (sizeof...(value) == 0) {
        done.set_value();
      } else {
        done.set_value(std::move(value)...);
      }
    }
  });
  if (future.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return future.get();
}

template <class T>
bool ready_within(std::future<T>& f, std::chrono::milliseconds limit = kHangGuard) {
  return f.wait_for(limit) == std::future_status::ready;
}

// Polls `condition` every millisecond until it holds or the hang guard runs out.
template <class F>
bool eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tovrane::runtime::test
