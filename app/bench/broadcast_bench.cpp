// Throughput of the broadcast channel: sending alone (into a full ring), and sending with one
// or several receivers reading, on one thread and across threads / tasks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/broadcast.h"
#include "runtime/executor.h"

namespace {

using tovrane::runtime::Broadcast;
using tovrane::runtime::BroadcastReceiver;
using tovrane::runtime::Executor;
using tovrane::runtime::Task;

// A payload about the size of a timer-state update.
struct Update {
  std::uint64_t generation;
  std::int64_t remaining;
  std::int64_t total;
  std::uint32_t breaks;
  std::uint8_t phase;
  bool paused;
};

// Sending with one receiver that never reads: every send overwrites the oldest value.
void BM_Send(benchmark::State& state) {
  Broadcast<Update> tx(static_cast<std::size_t>(state.range(0)));
  auto idle = tx.subscribe();
  std::uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tx.send(Update{n++, 1500, 1500, 3, 1, false}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Send)->Arg(16)->Arg(128)->Arg(1024);

// Send one value and let each receiver take it, all on one thread.
void BM_SendTryRecv(benchmark::State& state) {
  Broadcast<Update> tx(128);
  std::vector<BroadcastReceiver<Update>> rxs;
  for (int i = 0; i < state.range(0); ++i) rxs.push_back(tx.subscribe());
  std::uint64_t n = 0;
  for (auto _ : state) {
    tx.send(Update{n++, 1500, 1500, 3, 1, false});
    for (auto& rx : rxs) benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTryRecv)->Arg(1)->Arg(4)->Arg(16);

// One sending thread, receivers blocked on threads of their own. Counts values sent; the
// receivers' losses (Lagged) show how far they fall behind.
void BM_SendRecvThreads(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  std::uint64_t received = 0, lost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Broadcast<Update> tx(128);
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> got(receivers), missed(receivers);
    for (int i = 0; i < receivers; ++i) {
      threads.emplace_back([rx = tx.subscribe(), &got, &missed, i]() mutable {
        for (;;) {
          auto r = rx.recv_blocking();
          if (r.is_closed()) return;
          if (r.is_lagged()) {
            missed[i] += r.lagged_count();
          } else {
            ++got[i];
          }
        }
      });
    }
    state.ResumeTiming();
    for (std::uint64_t n = 0; n < 100000; ++n) tx.send(Update{n, 1500, 1500, 3, 1, false});
    tx.reset();
    for (auto& t : threads) t.join();
    for (int i = 0; i < receivers; ++i) {
      received += got[i];
      lost += missed[i];
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  state.counters["received_per_rx"] =
      benchmark::Counter(static_cast<double>(received) / receivers, benchmark::Counter::kAvgIterations);
  state.counters["lost_per_rx"] =
      benchmark::Counter(static_cast<double>(lost) / receivers, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SendRecvThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One sending thread, receivers as tasks on the executor awaiting recv().
void BM_SendRecvTasks(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  Executor executor;
  std::uint64_t received = 0, lost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Broadcast<Update> tx(128);
    std::atomic<int> finished{0};
    std::vector<std::uint64_t> got(receivers), missed(receivers);
    for (int i = 0; i < receivers; ++i) {
      executor.spawn([rx = tx.subscribe(), &got, &missed, &finished, i]() mutable -> Task<void> {
        for (;;) {
          auto r = co_await rx.recv();
          if (r.is_closed()) break;
          if (r.is_lagged()) {
            missed[i] += r.lagged_count();
          } else {
            ++got[i];
          }
        }
        ++finished;
      });
    }
    state.ResumeTiming();
    for (std::uint64_t n = 0; n < 100000; ++n) tx.send(Update{n, 1500, 1500, 3, 1, false});
    tx.reset();
    while (finished.load() < receivers) std::this_thread::yield();
    for (int i = 0; i < receivers; ++i) {
      received += got[i];
      lost += missed[i];
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  state.counters["received_per_rx"] =
      benchmark::Counter(static_cast<double>(received) / receivers, benchmark::Counter::kAvgIterations);
  state.counters["lost_per_rx"] =
      benchmark::Counter(static_cast<double>(lost) / receivers, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SendRecvTasks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
