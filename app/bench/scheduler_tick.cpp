// Cost of the scheduler's one-second step: one tick with its broadcast, and one full hand-off of
// a tick's message to a listener task waiting on another thread.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <thread>

#include "timer/break_scheduler.h"
#include "runtime/testing_clocks.h"

namespace {

using namespace tovrane;

struct Bench {
  Bench() : clock(std::make_shared<runtime::testing::FakeWallClock>()) {
    SchedulerEnvironment env;
    env.wall_clock = clock;
    env.calendar = std::make_shared<runtime::testing::FakeLocalCalendar>(0);
    env.analytics = [](std::string_view, nlohmann::json) {};
    SchedulerConfig config;
    config.work_minutes = 71'582'788;  // a session that never ends during the run
    config.posture_enabled = false;
    config.pre_break_notification_enabled = false;
    auto created = BreakScheduler::create(config, {}, env);
    scheduler = created.scheduler;
    receiver = std::move(created.receiver);
    scheduler->start_working(true);
    loop = std::make_unique<SchedulerLoop>(scheduler);
    loop->start();
  }
  std::shared_ptr<runtime::testing::FakeWallClock> clock;
  std::shared_ptr<BreakScheduler> scheduler;
  TimerReceiver receiver;
  std::unique_ptr<SchedulerLoop> loop;
};

// One tick: clock-gap test, working hours, countdown and the broadcast, drained by the caller.
void BM_SchedulerTick(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    b.clock->advance(std::chrono::seconds(1));
    b.loop->tick();
    auto r = b.receiver.try_recv();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SchedulerTick);

// One tick and the wait until a listener coroutine on another thread has received that message
// and read the latest state, as the timer listener does for each message.
void BM_TickToListenerHandOff(benchmark::State& state) {
  Bench b;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::atomic<std::uint64_t> handled{0};
  std::atomic<bool> stop{false};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!stop.load()) {
          auto r = co_await b.receiver.recv();
          if (r.is_closed()) co_return;
          const TimerState latest = b.scheduler->get_state();
          benchmark::DoNotOptimize(latest);
          handled.fetch_add(1, std::memory_order_release);
        }
      },
      asio::detached);
  std::thread listener([&] { io.run(); });

  std::uint64_t sent = 0;
  for (auto _ : state) {
    b.clock->advance(std::chrono::seconds(1));
    b.loop->tick();
    ++sent;
    while (handled.load(std::memory_order_acquire) < sent) {
    }
  }
  stop = true;
  b.scheduler->pause_manually();  // one more message wakes the listener so it sees `stop`
  guard.reset();
  io.stop();
  listener.join();
}
BENCHMARK(BM_TickToListenerHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
