#pragma once
// A bounded multi-producer, multi-consumer broadcast channel.
//
// Every receiver sees every value sent after it subscribed, in order, unless it falls more than
// `capacity` values behind: sending never waits for slow receivers, it overwrites the oldest
// value, and the receiver that missed values is told how many (`Lagged(n)`) and carries on from
// the oldest value still held. When every sender handle is gone and a receiver has drained what
// is left, it gets `Closed`.
//
// The channel's one mutex is held only to copy a value in or out, never across a wait, and
// receivers hold no lock of their own, so a sender is never held up by a receiver's work.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/wakeup.h"

namespace tovrane::runtime {

enum class RecvStatus {
  Value,   // a value was received
  Empty,   // nothing new yet (try_recv, or a timed wait that ran out)
  Lagged,  // values were overwritten before this receiver read them; see lagged_count()
  Closed,  // every sender is gone and nothing is left to read
};

template <class T>
class RecvResult {
 public:
  static RecvResult of(T value) { return RecvResult(RecvStatus::Value, std::move(value), 0); }
  static RecvResult empty() { return RecvResult(RecvStatus::Empty, std::nullopt, 0); }
  static RecvResult lagged(std::uint64_t missed) {
    return RecvResult(RecvStatus::Lagged, std::nullopt, missed);
  }
  static RecvResult closed() { return RecvResult(RecvStatus::Closed, std::nullopt, 0); }

  RecvStatus status() const { return status_; }
  bool has_value() const { return status_ == RecvStatus::Value; }
  bool is_empty() const { return status_ == RecvStatus::Empty; }
  bool is_lagged() const { return status_ == RecvStatus::Lagged; }
  bool is_closed() const { return status_ == RecvStatus::Closed; }

  // Only when has_value(); throws std::bad_optional_access otherwise.
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  // The number of values missed, when is_lagged(); 0 otherwise.
  std::uint64_t lagged_count() const { return missed_; }

 private:
  RecvResult(RecvStatus s, std::optional<T> v, std::uint64_t missed)
      : status_(s), value_(std::move(v)), missed_(missed) {}
  RecvStatus status_;
  std::optional<T> value_;
  std::uint64_t missed_;
};

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : slots(capacity) {}

  std::mutex mu;
  // Value number n lives in slots[n % capacity] until value n + capacity replaces it.
  std::vector<std::optional<T>> slots;
  std::uint64_t tail = 0;  // number of the next value to be sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<asio::steady_timer*> parked;  // receivers suspended in recv()
  std::condition_variable cv;               // receivers blocked in recv_blocking()/recv_for()
  std::size_t blocked = 0;

  std::uint64_t oldest_locked() const {
    return tail > slots.size() ? tail - slots.size() : 0;
  }
  bool ready_locked(std::uint64_t next) const { return next < tail || senders == 0; }

  RecvResult<T> take_locked(std::uint64_t& next) {
    if (next < tail) {
      const std::uint64_t oldest = oldest_locked();
      if (next < oldest) {
        const std::uint64_t missed = oldest - next;
        next = oldest;
        return RecvResult<T>::lagged(missed);
      }
      RecvResult<T> r = RecvResult<T>::of(*slots[next % slots.size()]);
      ++next;
      return r;
    }
    if (senders == 0) return RecvResult<T>::closed();
    return RecvResult<T>::empty();
  }

  // Wakes every waiting receiver; called with mu held.
  void wake_locked() {
    for (asio::steady_timer* t : parked) t->cancel();
    parked.clear();
  }

  void unpark_locked(asio::steady_timer* t) {
    parked.erase(std::remove(parked.begin(), parked.end(), t), parked.end());
  }
};

}  // namespace detail

template <class T>
class Broadcast;

// One consumer's cursor into a channel. Not for use by two tasks at once; give each consumer
// its own receiver (resubscribe()).
template <class T>
class BroadcastReceiver {
 public:
  // A receiver attached to nothing: always Closed.
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { detach(); }

  // Never waits: a value, Empty, Lagged(n) or Closed.
  RecvResult<T> try_recv() {
    if (!state_) return RecvResult<T>::closed();
    std::lock_guard lock(state_->mu);
    return state_->take_locked(next_);
  }

  // Waits (suspending the task, not the thread) for a value, Lagged(n) or Closed.
  asio::awaitable<RecvResult<T>> recv() {
    for (;;) {
      RecvResult<T> r = try_recv();
      if (!r.is_empty()) co_return r;
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, std::chrono::steady_clock::time_point::max());
      ParkGuard guard{state_.get(), &timer};
      co_await detail::park_until_woken(
          state_->mu, timer, [&] { return state_->ready_locked(next_); },
          [&] { state_->parked.push_back(&timer); });
    }
  }

  // Blocks the calling thread until a value, Lagged(n) or Closed. Not for worker threads.
  RecvResult<T> recv_blocking() {
    if (!state_) return RecvResult<T>::closed();
    std::unique_lock lock(state_->mu);
    ++state_->blocked;
    state_->cv.wait(lock, [&] { return state_->ready_locked(next_); });
    --state_->blocked;
    return state_->take_locked(next_);
  }

  // Like recv_blocking(), but gives Empty when nothing came within `timeout`.
  template <class Rep, class Period>
  RecvResult<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return RecvResult<T>::closed();
    std::unique_lock lock(state_->mu);
    ++state_->blocked;
    state_->cv.wait_for(lock, timeout, [&] { return state_->ready_locked(next_); });
    --state_->blocked;
    return state_->take_locked(next_);
  }

  // How many values are waiting for this receiver (counting ones it will be told it lost).
  std::uint64_t pending() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mu);
    return state_->tail - next_;
  }

  // A new receiver on the same channel that sees only what is sent from now on.
  BroadcastReceiver resubscribe() const {
    if (!state_) return BroadcastReceiver();
    std::lock_guard lock(state_->mu);
    return BroadcastReceiver(state_);
  }

 private:
  friend class Broadcast<T>;
  using State = detail::BroadcastState<T>;

  // Called with state->mu held.
  explicit BroadcastReceiver(std::shared_ptr<State> state)
      : state_(std::move(state)), next_(state_->tail) {
    ++state_->receivers;
  }

  // Takes the timer off the wake list if the task is destroyed while parked.
  struct ParkGuard {
    State* state;
    asio::steady_timer* timer;
    ~ParkGuard() {
      std::lock_guard lock(state->mu);
      state->unpark_locked(timer);
    }
  };

  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      --state_->receivers;
    }
    state_.reset();
  }

  std::shared_ptr<State> state_;
  std::uint64_t next_ = 0;
};

// A sender handle. Copying it adds a sender; the channel closes when the last handle is
// destroyed (or reset()). A moved-from handle is empty and counts for nothing.
template <class T>
class Broadcast {
 public:
  // Throws std::invalid_argument when capacity is 0.
  explicit Broadcast(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("broadcast capacity must be at least 1");
    state_ = std::make_shared<State>(capacity);
    state_->senders = 1;
  }
  Broadcast(const Broadcast& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
  }
  Broadcast(Broadcast&& other) noexcept : state_(std::move(other.state_)) {}
  Broadcast& operator=(const Broadcast& other) {
    if (this != &other) {
      Broadcast copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Broadcast& operator=(Broadcast&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Broadcast() { reset(); }

  // Publishes a value to every current receiver and returns how many there are. Never waits:
  // with no receivers the value is dropped; with a full buffer the oldest value is overwritten.
  std::size_t send(T value) {
    if (!state_) return 0;
    std::size_t receivers;
    bool notify;
    {
      std::lock_guard lock(state_->mu);
      receivers = state_->receivers;
      if (receivers == 0) return 0;
      state_->slots[state_->tail % state_->slots.size()] = std::move(value);
      ++state_->tail;
      state_->wake_locked();
      notify = state_->blocked > 0;
    }
    if (notify) state_->cv.notify_all();
    return receivers;
  }

  // A receiver that sees only what is sent from now on. Throws std::logic_error on an empty
  // (moved-from or reset) handle.
  BroadcastReceiver<T> subscribe() const {
    if (!state_) throw std::logic_error("subscribe on an empty broadcast sender");
    std::lock_guard lock(state_->mu);
    return BroadcastReceiver<T>(state_);
  }

  std::size_t receiver_count() const { return count(&State::receivers); }
  std::size_t sender_count() const { return count(&State::senders); }
  std::size_t capacity() const { return state_ ? state_->slots.size() : 0; }
  bool valid() const { return state_ != nullptr; }

  // Gives up this sender handle now, as destroying it would.
  void reset() {
    if (!state_) return;
    bool notify = false;
    {
      std::lock_guard lock(state_->mu);
      if (--state_->senders == 0) {
        state_->wake_locked();
        notify = state_->blocked > 0;
      }
    }
    if (notify) state_->cv.notify_all();
    state_.reset();
  }

 private:
  using State = detail::BroadcastState<T>;
  std::size_t count(std::size_t State::*field) const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mu);
    return (*state_).*field;
  }
  std::shared_ptr<State> state_;
};

}  // namespace tovrane::runtime
