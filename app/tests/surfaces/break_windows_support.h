#pragma once
// The break windows against the recording shell: a real scheduler and settings in memory, the
// monitors a test lays out, and waits that the test drives by hand.
#include "surfaces/break_windows_services.h"
#include "context/app_context.h"
#include "context/app_handle.h"
#include "context/app_state.h"
#include "runtime/executor.h"
#include "runtime/testing_clocks.h"
#include "settings/settings_store.h"
#include "shell/fake_host.h"
#include "surfaces/break_windows.h"
#include "surfaces/surface_intent.h"
#include "timer/break_scheduler.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::testing {

inline shell::Monitor monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                              double scale = 1.0, bool primary = false) {
  shell::Monitor m;
  m.name = std::move(name);
  m.physical = {x, y, w, h};
  m.work_area = m.physical;
  m.scale_factor = scale;
  m.primary = primary;
  return m;
}

// Polls until the condition holds; false after 10 s.
template <class F>
bool eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a task on the executor and waits for it on the test's thread.
inline void run(runtime::Executor& executor, runtime::Task<void> task) {
  std::promise<void> done;
  auto future = done.get_future();
  asio::co_spawn(executor.executor(), std::move(task), [&done](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the task did not finish";
  future.get();
}

class BreakWindowsTest : public ::testing::Test {
 protected:
  BreakWindowsTest()
      : host(std::make_shared<shell::FakeShellHost>()),
        executor(std::make_shared<runtime::Executor>()),
        app(host, executor, std::make_shared<AppContext>(build_app_context())),
        clock(std::make_shared<runtime::testing::FakeWallClock>()),
        parking_env(parking_environment()) {
    state = std::make_shared<AppState>();
    settings::AppSettings s;
    state->settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager(std::filesystem::path("/nonexistent/settings.json"), s, false));
    SchedulerConfig config;
    config.short_break_minutes = 5;
    config.long_break_minutes = 15;
    config.breaks_until_long = 4;
    config.pre_break_warning_seconds = 60;
    SchedulerEnvironment scheduler_env;
    scheduler_env.wall_clock = clock;
    state->scheduler = BreakScheduler::create(config, {}, scheduler_env).scheduler;
    host->set_monitors({monitor("main", 0, 0, 1920, 1080, 1.0, true)});

    // The application's environment is this test's, replaced between steps as the test goes.
    env_now = std::make_shared<BreakWindowsEnvironment>(parking_env);
    ShellServices services = with_surface_environments();
    services.break_windows = env_now;
    app = AppHandle(host, executor, std::make_shared<AppContext>(build_app_context()), services);
    app.set_state(state);
  }
  ~BreakWindowsTest() override { executor->stop(); }

  // The program's own environment, with what the tests drive by hand replaced.
  BreakWindowsEnvironment parking_environment() {
    BreakWindowsEnvironment env = *program_break_windows_environment(nullptr);
    // Waits never end unless a test scripts them: a watchdog a test did not ask for stays put.
    env.sleep = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
      {
        std::lock_guard lock(mutex);
        parked.push_back(d);
      }
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                        asio::steady_timer::time_point::max());
      std::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    env.pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      pauses.push_back(d);
      host_pause_marker();
    };
    env.wall_clock = clock;
    env.random_u64 = [this] { return random_value; };
    env.play_sound = [this](const AppHandle&, std::string_view id) {
      std::lock_guard lock(mutex);
      sounds.push_back(std::string(id));
    };
    return env;
  }

  // The environment in force, and its replacement for the next steps. Only while no task of
  // the runtime reads it: the program's own is never replaced.
  BreakWindowsEnvironment environment() const { return *env_now; }
  void set_environment(BreakWindowsEnvironment env) { *env_now = std::move(env); }

  void update_settings(const std::function<void(settings::AppSettings&)>& change) {
    auto guard = state->settings->lock();
    settings::AppSettings s = guard->copy();
    change(s);
    guard->replace(s);
  }
  // The scheduler on a break of the kind.
  void start_break(BreakType kind) { state->scheduler->start_break(kind); }

  // Back to waits that never end.
  void park_sleeps() { set_environment(parking_env); }
  // Waits that return at once, each first running the action scripted for it (1-based).
  void script_sleeps(std::function<void(int)> on_sleep) {
    BreakWindowsEnvironment env = environment();
    env.sleep = [this, on_sleep](std::chrono::milliseconds d) -> runtime::Task<void> {
      int n;
      {
        std::lock_guard lock(mutex);
        slept.push_back(d);
        n = static_cast<int>(slept.size());
      }
      if (on_sleep) on_sleep(n);
      co_return;
    };
    set_environment(env);
  }

  // The calls recorded since the last clear.
  std::vector<std::string> window_calls() const { return host->calls(); }
  std::vector<std::string> calls_with(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& c : host->calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  void host_pause_marker() { pause_marks.push_back(host->calls().size()); }

  std::shared_ptr<shell::FakeShellHost> host;
  std::shared_ptr<runtime::Executor> executor;
  AppHandle app;
  std::shared_ptr<runtime::testing::FakeWallClock> clock;
  std::shared_ptr<AppState> state;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> parked;
  std::vector<std::chrono::milliseconds> slept;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::size_t> pause_marks;
  std::vector<std::string> sounds;
  std::uint64_t random_value = 0;
  BreakWindowsEnvironment parking_env;
  std::shared_ptr<BreakWindowsEnvironment> env_now;
};

}  // namespace tovrane::testing
