#pragma once
// A lock for tasks. Waiting for it suspends the task rather than blocking a worker thread, so it
// may be held across co_await (for example while a flash is on screen). Waiters get the lock in
// the order they asked for it: an unlock hands it straight to the first waiter, so a newcomer
// can never overtake the queue.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace tovrane::runtime {

class AsyncMutex {
 public:
  // Holds the lock until destroyed or unlock()ed. Move-only.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = other.mutex_;
        other.mutex_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock() {
      if (mutex_) {
        AsyncMutex* m = mutex_;
        mutex_ = nullptr;
        m->release();
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  // Must not be destroyed while locked or waited on.
  ~AsyncMutex() = default;

  // Waits in line for the lock.
  asio::awaitable<Guard> lock();
  // Takes the lock only if it is free and nobody is waiting.
  std::optional<Guard> try_lock();

  bool is_locked() const;
  std::size_t waiting() const;

 private:
  struct Waiter;
  struct WaitGuard;
  void release();
  void release_locked();

  mutable std::mutex mu_;
  bool locked_ = false;
  std::deque<Waiter*> queue_;
};

}  // namespace tovrane::runtime
