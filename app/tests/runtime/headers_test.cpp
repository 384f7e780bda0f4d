// Every runtime header compiles on its own and together, and the basic wiring works end to end.
#include "runtime/async_mutex.h"
#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/interval.h"
#include "runtime/main_thread.h"
#include "runtime/testing_clocks.h"

#include <gtest/gtest.h>

#include <future>

namespace tovrane::runtime {
namespace {

TEST(RuntimeSmoke, TaskReceivesBroadcastUnderAsyncLock) {
  Executor executor;
  Broadcast<int> tx(4);
  auto rx = tx.subscribe();
  AsyncMutex mutex;
  std::promise<int> got;
  executor.spawn([&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    auto r = co_await rx.recv();
    got.set_value(r.has_value() ? r.value() : -1);
  });
  tx.send(7);
  EXPECT_EQ(got.get_future().get(), 7);
}

}  // namespace
}  // namespace tovrane::runtime
