#include "runtime/async_mutex.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#include "runtime/wakeup.h"

namespace tovrane::runtime {

struct AsyncMutex::Waiter {
  asio::steady_timer* timer;
  bool granted = false;  // the lock was handed to this waiter (under mu_)
};

// Keeps the queue sound when a waiting task is destroyed (executor shut down) instead of
// resuming: a waiter still in line leaves it, and one that was already handed the lock passes
// it on rather than keeping it forever.
struct AsyncMutex::WaitGuard {
  AsyncMutex* mutex;
  Waiter* waiter;
  bool taken = false;
  ~WaitGuard() {
    if (taken) return;
    std::lock_guard lock(mutex->mu_);
    if (waiter->granted) {
      mutex->release_locked();
    } else {
      auto& q = mutex->queue_;
      q.erase(std::remove(q.begin(), q.end(), waiter), q.end());
    }
  }
};

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, std::chrono::steady_clock::time_point::max());
  Waiter waiter{&timer};
  WaitGuard wait_guard{this, &waiter};
  co_await detail::park_until_woken(
      mu_, timer,
      [&] {
        if (!locked_ && queue_.empty()) {
          locked_ = true;
          waiter.granted = true;
        }
        return waiter.granted;
      },
      [&] { queue_.push_back(&waiter); });
  wait_guard.taken = true;
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (locked_ || !queue_.empty()) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mu_);
  return locked_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void AsyncMutex::release() {
  std::lock_guard lock(mu_);
  release_locked();
}

void AsyncMutex::release_locked() {
  if (queue_.empty()) {
    locked_ = false;
    return;
  }
  // Hand over directly: the lock stays taken, now on behalf of the first waiter.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->timer->cancel();
}

}  // namespace tovrane::runtime
