/*
 * Keeps at most one write waiting and tracks progress with two counters. Handing in a state
 * replaces pending_ and raises handed_in_; wait takes that write out, runs it and raises written_
 * to match. submit and finish both end in wait, directly or through drain, so write_mutex_ there
 * is what puts writes in order. mutex_ is never held while a write runs or while write_mutex_ is
 * being waited for.
 */
#include "runtime/save_queue.h"

#include <exception>
#include <string>
#include <utility>

namespace tovrane::runtime {

std::shared_ptr<SaveQueue> SaveQueue::create(Runner runner) {
  return std::shared_ptr<SaveQueue>(new SaveQueue(std::move(runner)));
}

SaveQueue::Ticket SaveQueue::enqueue(Write write) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(write);
  return ++handed_in_;
}

void SaveQueue::submit(Write write) {
  if (!runner_) {
    (void)wait(enqueue(std::move(write)));
    return;
  }
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(write);
    ++handed_in_;
    // Only the submit that finds the flag false starts a job. drain clears it under the same lock
    // that showed nothing waiting, so a state handed in later starts a new job.
    start = !std::exchange(draining_, true);
  }
  // The job keeps the queue alive.
  if (start) runner_([self = shared_from_this()] { self->drain(); });
}

void SaveQueue::drain() {
  for (;;) {
    Ticket newest = 0;
    {
      std::lock_guard lock(mutex_);
      if (written_ >= handed_in_) {
        draining_ = false;
        return;
      }
      newest = handed_in_;
    }
    (void)wait(newest);  // a failed write is the write's own to report
  }
}

void SaveQueue::on_turn_asked(std::function<void(Ticket)> hook) {
  std::lock_guard lock(mutex_);
  turn_asked_ = std::move(hook);
}

Status SaveQueue::wait(Ticket ticket) {
  std::function<void(Ticket)> asked;
  {
    std::lock_guard lock(mutex_);
    asked = turn_asked_;
  }
  if (asked) asked(ticket);
  std::lock_guard writing(write_mutex_);
  Write write;
  Ticket covers = 0;
  {
    std::lock_guard lock(mutex_);
    // Another thread may have covered this ticket meanwhile. With tickets 1 to 3 handed in, the
    // first wait to get here writes state 3 and sets written_ to 3; the waits for 1 and 2 then
    // return that result.
    if (written_ >= ticket) return last_;
    write = std::move(pending_);
    pending_ = nullptr;
    covers = handed_in_;
  }
  Status result;
  try {
    if (write) result = write();
  } catch (const std::exception& e) {
    result = Status::failure(std::string("the save failed: ") + e.what());
  } catch (...) {
    result = Status::failure("the save failed");
  }
  std::lock_guard lock(mutex_);
  // Advances after a failure too, so a failed state is not tried again. Uses covers, since states
  // handed in during the write are still waiting.
  written_ = covers;
  last_ = result;
  return result;
}

Status SaveQueue::finish() {
  Ticket newest = 0;
  {
    std::lock_guard lock(mutex_);
    newest = handed_in_;
  }
  return wait(newest);
}

}  // namespace tovrane::runtime
