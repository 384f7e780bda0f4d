/*
 * Drives a bounded broadcast channel in which every receiver keeps its own read position. Table
 * cases send before and after subscribing, then turn each result into a short word so that a whole
 * sequence can be compared at once. The waiting tests hold receivers on a plain thread or as
 * executor tasks and check what releases them: a value, a close or executor shutdown. The
 * concurrency test balances received and lost values per receiver. It relies on the test resetting
 * its own sender handle after giving out copies, since the channel closes only when the last
 * handle is gone.
 */
#include "runtime/broadcast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.h"
#include "runtime/test_support.h"

namespace tovrane::runtime {
namespace {

using test::eventually;
using test::ready_within;
using test::run_task;

std::string describe(const RecvResult<int>& r) {
  switch (r.status()) {
    case RecvStatus::Value:
      return std::to_string(r.value());
    case RecvStatus::Empty:
      return "empty";
    case RecvStatus::Lagged:
      return "lag " + std::to_string(r.lagged_count());
    case RecvStatus::Closed:
      return "closed";
  }
  return "?";
}

// Drains with try_recv until two results in a row are terminal (empty/closed), so a case can
// show that "closed" repeats.
std::vector<std::string> drain(BroadcastReceiver<int>& rx) {
  std::vector<std::string> out;
  // The bound ends the loop even if the receiver never reports empty or closed twice; the longest
  // expected list here has five entries.
  for (int i = 0; i < 64; ++i) {
    auto r = rx.try_recv();
    out.push_back(describe(r));
    // A single empty ends the drain, while closed must be seen twice running. Expected lists
    // therefore end in one "empty" or in "closed", "closed".
    if (r.is_empty()) break;
    // The size test has to come first: with one entry, size() - 2 would wrap around to a huge
    // unsigned index.
    if (r.is_closed() && out.size() >= 2 && out[out.size() - 2] == "closed") break;
  }
  return out;
}

// One table row. The name becomes part of the test's name, so it must be unique in the table and
// made of characters GoogleTest accepts. The expected list uses the words produced by describe(),
// in the order drain() meets them.
struct SemanticsCase {
  const char* name;
  std::size_t capacity;
  std::vector<int> sent_before_subscribe;
  std::vector<int> sent_after_subscribe;
  bool drop_senders;
  std::vector<std::string> expected;
};

class BroadcastSemantics : public ::testing::TestWithParam<SemanticsCase> {};

TEST_P(BroadcastSemantics, TryRecvSequence) {
  const SemanticsCase& c = GetParam();
  Broadcast<int> tx(c.capacity);
  // Keep a second receiver so values sent "before" are really stored in the ring.
  auto early = tx.subscribe();
  for (int v : c.sent_before_subscribe) tx.send(v);
  auto rx = tx.subscribe();
  for (int v : c.sent_after_subscribe) tx.send(v);
  // Closing comes after the sends, so the receiver must still deliver what the ring holds before
  // it reports closed.
  if (c.drop_senders) tx.reset();
  EXPECT_EQ(drain(rx), c.expected);
}

// The lag is the number of values sent after subscribing minus the capacity, when that is above
// zero. With capacity 3 and five values sent, 1 and 2 are overwritten: the receiver reads "lag 2"
// once, then carries on from the oldest value kept, 3. Three values in the same ring fit exactly
// and give no lag.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroadcastSemantics,
    ::testing::Values(
        SemanticsCase{"OnlyValuesSentAfterSubscribing", 4, {1, 2}, {3}, false, {"3", "empty"}},
        SemanticsCase{"NothingSentYet", 4, {1, 2, 3, 4, 5}, {}, false, {"empty"}},
        SemanticsCase{"InOrder", 4, {}, {1, 2, 3}, false, {"1", "2", "3", "empty"}},
        SemanticsCase{"ExactlyFullIsNotLagged", 3, {}, {1, 2, 3}, false, {"1", "2", "3", "empty"}},
        SemanticsCase{"LagThenOldestRetained", 3, {}, {1, 2, 3, 4, 5}, false,
                      {"lag 2", "3", "4", "5", "empty"}},
        SemanticsCase{"FarBehind", 2, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false,
                      {"lag 8", "9", "10", "empty"}},
        SemanticsCase{"CapacityOne", 1, {}, {1, 2}, false, {"lag 1", "2", "empty"}},
        SemanticsCase{"ClosedOnlyAfterDrain", 4, {}, {1, 2}, true, {"1", "2", "closed", "closed"}},
        SemanticsCase{"ClosedWithNothingSent", 4, {}, {}, true, {"closed", "closed"}},
        SemanticsCase{"LagStillReportedAfterClose", 2, {}, {1, 2, 3}, true,
                      {"lag 1", "2", "3", "closed", "closed"}},
        SemanticsCase{"OldValuesNotSeenEvenAfterClose", 4, {1, 2}, {}, true,
                      {"closed", "closed"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Broadcast, ClosesOnlyWhenEverySenderHandleIsGone) {
  Broadcast<int> tx(4);
  auto rx = tx.subscribe();
  auto copy = tx;
  Broadcast<int> moved(std::move(copy));  // the moved-from handle counts for nothing
  // Copying raised the count from 1 to 2, and moving the copy passed its share on, so the count
  // stays at 2.
  EXPECT_EQ(tx.sender_count(), 2u);
  // One live handle remains in moved, so the receiver must read empty here and not closed.
  tx.reset();
  EXPECT_TRUE(rx.try_recv().is_empty());
  EXPECT_EQ(moved.send(5), 1u);
  {
    Broadcast<int> assigned(1);
    assigned = moved;  // assignment releases assigned's own (separate) channel
    EXPECT_EQ(moved.sender_count(), 2u);
  }
  EXPECT_EQ(moved.sender_count(), 1u);
  // The value sent before the handles changed is still in the ring, as adding and releasing other
  // handles leaves it alone.
  EXPECT_EQ(rx.try_recv().value(), 5);
  EXPECT_TRUE(rx.try_recv().is_empty());
  moved = Broadcast<int>(2);  // replacing the last handle closes the first channel
  EXPECT_TRUE(rx.try_recv().is_closed());
}

TEST(Broadcast, SendCountsReceiversAndDropsWhenThereAreNone) {
  Broadcast<int> tx(4);
  // With nobody subscribed the value is dropped, which is why the first value read by a receiver
  // below is 2.
  EXPECT_EQ(tx.send(1), 0u);
  auto a = tx.subscribe();
  auto b = a.resubscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(tx.send(2), 2u);
  {
    // The move transfers b's registration and the end of the scope releases it, so the count falls
    // by exactly one, from 2 to 1.
    auto gone = std::move(b);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  EXPECT_EQ(tx.send(3), 1u);
  EXPECT_EQ(a.try_recv().value(), 2);
  EXPECT_EQ(a.try_recv().value(), 3);
}

TEST(Broadcast, ReceiversKeepIndependentCursors) {
  Broadcast<int> tx(2);
  auto fast = tx.subscribe();
  auto slow = tx.subscribe();
  for (int v = 1; v <= 4; ++v) {
    tx.send(v);
    // Reading straight after each send keeps this receiver at most one value behind, so it never
    // lags even though the ring holds two.
    EXPECT_EQ(fast.try_recv().value(), v);
  }
  // The pending count includes values already overwritten: 4 were sent and 2 are kept, and the
  // drain then splits them into a lag of 2 and the values 3 and 4.
  EXPECT_EQ(slow.pending(), 4u);
  EXPECT_EQ(drain(slow), (std::vector<std::string>{"lag 2", "3", "4", "empty"}));
  EXPECT_TRUE(fast.try_recv().is_empty());
}

TEST(Broadcast, ResubscribeStartsFromNow) {
  Broadcast<int> tx(4);
  auto rx = tx.subscribe();
  tx.send(1);
  // The new receiver starts at the newest position and not at rx's own cursor. The 1 that rx has
  // yet to read is therefore invisible to it.
  auto later = rx.resubscribe();
  tx.send(2);
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"1", "2", "empty"}));
  EXPECT_EQ(drain(later), (std::vector<std::string>{"2", "empty"}));
}

TEST(Broadcast, RejectsZeroCapacityAndEmptyHandles) {
  EXPECT_THROW(Broadcast<int>(0), std::invalid_argument);
  Broadcast<int> tx(1);
  Broadcast<int> other(std::move(tx));
  // A moved-from sender has no channel. Subscribing through it throws, while sending through it
  // just reports that no receiver was reached.
  EXPECT_THROW((void)tx.subscribe(), std::logic_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(tx.send(1), 0u);
  // A receiver without a channel reads closed and not empty, so a loop that runs until closed ends
  // at once.
  BroadcastReceiver<int> detached;
  EXPECT_TRUE(detached.try_recv().is_closed());
}

TEST(Broadcast, SendingNeverWaitsForAReceiverThatDoesNotRead) {
  Broadcast<std::string> tx(8);
  auto stalled = tx.subscribe();
  for (int i = 0; i < 100000; ++i) tx.send(std::to_string(i));
  auto r = stalled.try_recv();
  ASSERT_TRUE(r.is_lagged());
  // The values run from 0 to 99999 and the ring keeps the last eight, 99992 to 99999. So 99992
  // values are lost and the next read gives "99992".
  EXPECT_EQ(r.lagged_count(), 100000u - 8u);
  EXPECT_EQ(stalled.try_recv().value(), "99992");
}

// --- waiting receivers ---------------------------------------------------------------------

TEST(BroadcastWaiting, TimedWaitGivesEmptyWhenNothingComes) {
  Broadcast<int> tx(4);
  auto rx = tx.subscribe();
  EXPECT_TRUE(rx.recv_for(std::chrono::milliseconds(5)).is_empty());
}

TEST(BroadcastWaiting, BlockedThreadWakesForValueAndForClose) {
  Broadcast<int> tx(4);
  auto rx = tx.subscribe();
  // The future is declared after tx and rx. A future from std::async waits for its thread when
  // destroyed, so the captured references stay valid for as long as the thread runs.
  auto got = std::async(std::launch::async, [&] {
    std::vector<std::string> seen;
    for (;;) {
      auto r = rx.recv_blocking();
      seen.push_back(describe(r));
      if (r.is_closed()) return seen;
    }
  });
  // The pause makes it likely that the thread is already blocked when the first value comes. The
  // result does not depend on it, because rx subscribed before anything was sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  tx.send(1);
  tx.send(2);
  tx.reset();
  ASSERT_TRUE(ready_within(got));
  EXPECT_EQ(got.get(), (std::vector<std::string>{"1", "2", "closed"}));
}

TEST(BroadcastWaiting, ParkedTasksWakeForValueAndForClose) {
  Executor executor;
  Broadcast<int> tx(4);
  constexpr int kTasks = 6;  // more tasks than worker threads: parking must not hold a thread
  std::vector<std::future<std::vector<std::string>>> results;
  std::atomic<int> parked{0};
  for (int i = 0; i < kTasks; ++i) {
    auto done = std::make_shared<std::promise<std::vector<std::string>>>();
    results.push_back(done->get_future());
    // Subscribing in the capture happens here on the test thread, before any send, so a task that
    // starts late still sees both values.
    executor.spawn([rx = tx.subscribe(), done, &parked]() mutable -> Task<void> {
      std::vector<std::string> seen;
      // This is raised just before the first wait, so a full count shows that the tasks have
      // started, not that they are suspended. The short sleep after the check gives them time to
      // park.
      ++parked;
      for (;;) {
        auto r = co_await rx.recv();
        seen.push_back(describe(r));
        if (r.is_closed()) break;
      }
      done->set_value(seen);
    });
  }
  ASSERT_TRUE(eventually([&] { return parked.load() == kTasks; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  tx.send(10);
  tx.send(20);
  tx.reset();
  for (auto& f : results) {
    ASSERT_TRUE(ready_within(f));
    EXPECT_EQ(f.get(), (std::vector<std::string>{"10", "20", "closed"}));
  }
}

TEST(BroadcastWaiting, ParkedTaskIsReleasedWhenTheExecutorShutsDown) {
  Broadcast<int> tx(4);
  {
    // The inner scope destroys the executor while tx is still alive, so the receiver count can be
    // read afterwards.
    Executor executor;
    std::promise<void> started;
    executor.spawn([rx = tx.subscribe(), &started]() mutable -> Task<void> {
      started.set_value();
      (void)co_await rx.recv();  // never satisfied
    });
    started.get_future().wait();
    EXPECT_EQ(tx.receiver_count(), 1u);
  }
  // The parked task's frame, and the receiver it owned, went with the executor.
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(1), 0u);
}

// --- concurrency ---------------------------------------------------------------------------

struct Tagged {
  int sender;
  int seq;
};

// What one receiver saw. The ordered flag starts true and can only be cleared, so one value out of
// order marks the whole run.
struct Tally {
  std::uint64_t values = 0;
  std::uint64_t lagged = 0;
  bool ordered = true;
  bool closed = false;
};

// Adds one result to the tally. An empty result changes nothing.
void account(Tally& t, std::vector<int>& last_seq, const RecvResult<Tagged>& r) {
  if (r.is_lagged()) {
    t.lagged += r.lagged_count();
  } else if (r.has_value()) {
    ++t.values;
    int& last = last_seq[r.value().sender];
    // Numbers may jump forward after a lag but must never repeat or go back. After 4, a 7 is
    // accepted and a 4 or 3 is not. Starting from -1 lets the first number, 0, pass.
    if (r.value().seq <= last) t.ordered = false;
    last = r.value().seq;
  } else if (r.is_closed()) {
    t.closed = true;
  }
}

class BroadcastConcurrency : public ::testing::TestWithParam<std::size_t> {};

// Several senders on their own threads, receivers both parked as tasks and blocked on threads.
// Whatever the capacity, every value sent is either received or counted as lost, each sender's
// values arrive in the order sent, and every receiver ends with Closed.
TEST_P(BroadcastConcurrency, EveryValueIsReceivedOrCountedAsLost) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  constexpr int kTaskReceivers = 3;
  const std::size_t capacity = GetParam();

  Executor executor;
  Broadcast<Tagged> tx(capacity);
  std::vector<std::future<Tally>> tallies;
  for (int i = 0; i < kTaskReceivers; ++i) {
    auto done = std::make_shared<std::promise<Tally>>();
    tallies.push_back(done->get_future());
    // All receivers subscribe before a sender thread exists, so each one must account for all 4 *
    // 5000 = 20000 values.
    executor.spawn([rx = tx.subscribe(), done]() mutable -> Task<void> {
      Tally t;
      std::vector<int> last(kSenders, -1);
      while (!t.closed) account(t, last, co_await rx.recv());
      done->set_value(t);
    });
  }
  tallies.push_back(std::async(std::launch::async, [rx = tx.subscribe()]() mutable {
    Tally t;
    std::vector<int> last(kSenders, -1);
    while (!t.closed) account(t, last, rx.recv_blocking());
    return t;
  }));

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns a copy of the handle, so the channel stays open until the last sender has
    // finished.
    senders.emplace_back([handle = tx, s]() mutable {
      for (int i = 0; i < kPerSender; ++i) handle.send(Tagged{s, i});
    });
  }
  tx.reset();  // the sender threads' copies are now the only handles
  for (auto& t : senders) t.join();

  for (auto& f : tallies) {
    ASSERT_TRUE(ready_within(f));
    const Tally t = f.get();
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(t.ordered);
    // How values divide between received and lost depends on timing, but the sum does not: 3000
    // received must go with 17000 lost.
    EXPECT_EQ(t.values + t.lagged, std::uint64_t{kSenders} * kPerSender);
    if (capacity >= std::size_t{kSenders} * kPerSender) {
      // A ring as large as the total never overwrites anything, however slow the receiver is.
      EXPECT_EQ(t.lagged, 0u);
    }
  }
}

// 1 forces an overwrite whenever a receiver has a value unread at the next send, 16 allows short
// bursts, and 20000 equals the total sent and so brings in the no-loss check.
INSTANTIATE_TEST_SUITE_P(Capacities, BroadcastConcurrency, ::testing::Values(1, 16, 20000));

}  // namespace
}  // namespace tovrane::runtime
