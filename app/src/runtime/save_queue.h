#pragma once
// One file's saves, written in the order their states were made and off the thread that made
// them. Every save writes a whole state, so a newer state makes an older one that has not begun
// needless: only the newest waiting state is written, and a write never starts before the one
// ahead of it has ended. A later state is therefore never overtaken by an earlier one, and the
// lock that orders the states is never held while the disk is slow.
//
// The owner hands in a state's write under its own lock (the order of the states), lets go,
// and then either waits for the write (a caller that must answer whether it was kept) or lets
// the runner write it on another thread. A quit finishes whatever is still waiting.
#include "runtime/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tovrane::runtime {

class SaveQueue : public std::enable_shared_from_this<SaveQueue> {
 public:
  // Writes one state whole.
  using Write = std::function<Status()>;
  // Runs a job on another thread (the blocking pool). Empty: the saving thread writes itself.
  using Runner = std::function<void(std::function<void()>)>;
  using Ticket = std::uint64_t;

  static std::shared_ptr<SaveQueue> create(Runner runner = {});

  // Under the owner's lock: takes the newest state's write in place of any that has not begun,
  // and answers the ticket to wait on. Nothing is written yet.
  Ticket enqueue(Write write);
  // enqueue, then has the state written by the runner; without one, on this thread at once.
  // One runner job at a time writes whatever waits, so a stuck disk holds one thread, not one
  // per change.
  void submit(Write write);
  // Blocks until the state of `ticket`, or a newer one, has been written (on this thread when
  // no other is writing) and answers how that write went. Never call it under the owner's lock.
  Status wait(Ticket ticket);
  // Blocks until every state handed in so far has been written: what a quit calls.
  Status finish();

  // For tests: runs on the thread of each wait as it asks for its turn to write, before it has
  // it, with the ticket it waits for.
  void on_turn_asked(std::function<void(Ticket)> hook);

 private:
  explicit SaveQueue(Runner runner) : runner_(std::move(runner)) {}
  // The runner's job: writes until nothing waits.
  void drain();

  const Runner runner_;
  std::mutex write_mutex_;  // held for the whole of a write, so writes never overlap
  std::mutex mutex_;        // guards what follows; held only briefly
  Write pending_;
  Ticket handed_in_ = 0;  // the newest state's ticket
  Ticket written_ = 0;    // the newest ticket whose write has ended
  Status last_;           // how that write went
  bool draining_ = false;  // a runner job is on its way or at work
  std::function<void(Ticket)> turn_asked_;
};

}  // namespace tovrane::runtime
