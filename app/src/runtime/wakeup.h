#pragma once
// The one suspension primitive the channel and the lock are built on: a task parks on a
// steady timer of its own that never expires, and whoever wakes it cancels that timer. Checking
// the wake-up condition, registering the timer and starting the wait all happen under the
// owner's mutex, and wakers cancel only under that same mutex, so no wake-up is lost between
// "nothing to do" and "now waiting". Parked tasks stay owned by the io_context (through the
// timer), so shutting it down destroys them cleanly.
//
// A woken task may resume on another worker while its waker is still inside timer.cancel()
// (the timer service touches the timer after queueing the completion), so the task passes
// through the same mutex once more before returning: after that the waker is done with the
// timer and the task may destroy it.
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

namespace tovrane::runtime::detail {

// Suspends the calling task until `timer` is cancelled. Under `mu`: when `ready()` already
// holds, the task resumes at once (through the io_context, not inline); otherwise `park()` is
// called to publish the timer to wakers before the wait starts.
template <class Ready, class Park>
asio::awaitable<void> park_until_woken(std::mutex& mu, asio::steady_timer& timer, Ready ready,
                                       Park park) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        std::lock_guard lock(mu);
        if (ready()) {
          timer.expires_at(std::chrono::steady_clock::time_point::min());
        } else {
          park();
        }
        timer.async_wait([h = std::move(handler)](std::error_code) mutable { std::move(h)(); });
      },
      asio::use_awaitable);
  std::lock_guard handshake(mu);
}

}  // namespace tovrane::runtime::detail
