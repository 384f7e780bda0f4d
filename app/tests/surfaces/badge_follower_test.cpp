// The cursor badge's follower against a shell whose main thread runs posted work only when the
// test lets it, as a real event loop does: the badge's start is still queued when the follower
// begins, and the follower must not take the missing badge for a stopped one.
#include "surfaces/break_windows_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

namespace tovrane::testing {
namespace {

class QueueingHost final : public shell::FakeShellHost {
 public:
  bool is_main_thread() const override { return false; }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  std::size_t pending() {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
  }
  // Runs what has been posted so far; answers how many ran.
  int drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex_);
      batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
  }

 private:
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
};

TEST(CursorBadgeFollower, FollowsABadgeWhoseStartWasStillQueuedWhenItBegan) {
  auto host = std::make_shared<QueueingHost>();
  auto executor = std::make_shared<runtime::Executor>();
  std::atomic<bool> active{false};
  std::atomic<int> follows{0};
  BreakWindowsEnvironment env = *program_break_windows_environment(nullptr);
  env.start_native_cursor_badge = [&] { active = true; };
  env.stop_native_cursor_badge = [&] { active = false; };
  env.follow_native_cursor_badge = [&] { follows++; };
  env.native_cursor_badge_active = [&] { return active.load(); };
  env.sleep = [](std::chrono::milliseconds) { return runtime::sleep_for(std::chrono::milliseconds(1)); };
  ShellServices services;
  services.break_windows = std::make_shared<const BreakWindowsEnvironment>(env);
  AppHandle app(host, executor, std::make_shared<AppContext>(build_app_context()), services);

  // As the pre-break warning does: the start goes to the main thread, the follower starts at once.
  std::atomic<bool> ended{false};
  app.shell().post(env.start_native_cursor_badge);
  asio::co_spawn(executor->executor(), run_cursor_badge_task(app), [&](std::exception_ptr) { ended = true; });
  // The follower's first pass comes before the main thread gets round to the start.
  ASSERT_TRUE(eventually([&] { return ended.load() || host->pending() > 1; }));

  ASSERT_TRUE(eventually([&] {
    host->drain();
    return follows.load() >= 3;
  })) << "the follower ended before the badge it was to follow had started";
  EXPECT_FALSE(ended.load());

  // Stopped: the follower ends at its next pass.
  host->post(env.stop_native_cursor_badge);
  ASSERT_TRUE(eventually([&] {
    host->drain();
    return ended.load();
  }));

  executor->stop();
}

// A main thread held up (a busy X server, the compositor) holds up neither the follower nor the
// runtime's worker it runs on, and the passes that wait for it do not pile up.
TEST(CursorBadgeFollower, NeverWaitsForAMainThreadThatIsHeldUp) {
  auto host = std::make_shared<QueueingHost>();
  auto executor = std::make_shared<runtime::Executor>();
  std::atomic<bool> active{false};
  std::atomic<int> follows{0};
  std::atomic<int> naps{0};
  BreakWindowsEnvironment env = *program_break_windows_environment(nullptr);
  env.start_native_cursor_badge = [&] { active = true; };
  env.stop_native_cursor_badge = [&] { active = false; };
  env.follow_native_cursor_badge = [&] { follows++; };
  env.native_cursor_badge_active = [&] { return active.load(); };
  env.sleep = [&](std::chrono::milliseconds) {
    ++naps;
    return runtime::sleep_for(std::chrono::milliseconds(1));
  };
  ShellServices services;
  services.break_windows = std::make_shared<const BreakWindowsEnvironment>(env);
  AppHandle app(host, executor, std::make_shared<AppContext>(build_app_context()), services);

  std::atomic<bool> ended{false};
  app.shell().post(env.start_native_cursor_badge);
  asio::co_spawn(executor->executor(), run_cursor_badge_task(app), [&](std::exception_ptr) { ended = true; });
  // Nothing runs on the main thread meanwhile: the follower goes on with its periods.
  ASSERT_TRUE(eventually([&] { return naps.load() >= 20; })) << "the follower waited for the main thread";
  std::promise<void> ran;
  auto worker_free = ran.get_future();
  executor->post([&ran] { ran.set_value(); });
  EXPECT_EQ(worker_free.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(host->pending(), 2u) << "the badge's start and one pass, however long the main thread takes";
  EXPECT_EQ(follows.load(), 0);

  // Once the main thread runs, so do the passes, one at a time.
  ASSERT_TRUE(eventually([&] {
    host->drain();
    return follows.load() >= 3;
  }));
  host->post(env.stop_native_cursor_badge);
  ASSERT_TRUE(eventually([&] {
    host->drain();
    return ended.load();
  }));
  executor->stop();
}

// The program's environment drives the badge the shell draws itself: the pre-break warning's
// start, the follower's moves and the stop reach the shell's native overlays, and the follower
// asks them whether the badge is still wanted.
class CountingBadge final : public shell::NativeOverlays {
 public:
  shell::Status show_posture_overlays(const std::vector<shell::NativeOverlayRect>&, std::string_view,
                                      std::uint64_t) override {
    return {};
  }
  bool hide_posture_overlays(std::optional<std::uint64_t>) override { return false; }
  std::size_t posture_overlay_count() const override { return 0; }
  shell::Status start_cursor_badge() override {
    active = true;
    return {};
  }
  void stop_cursor_badge() override { active = false; }
  void follow_cursor_badge() override { ++follows; }
  bool cursor_badge_active() const override { return active.load(); }
  std::atomic<bool> active{false};
  std::atomic<int> follows{0};
};

TEST(BreakWindowsEnvironment, TheProgramsEnvironmentDrivesTheShellsNativeBadge) {
  auto badge = std::make_shared<CountingBadge>();
  const auto env = program_break_windows_environment(badge);
  EXPECT_FALSE(env->native_cursor_badge_active());
  env->start_native_cursor_badge();
  EXPECT_TRUE(env->native_cursor_badge_active());
  env->follow_native_cursor_badge();
  env->follow_native_cursor_badge();
  EXPECT_EQ(badge->follows.load(), 2);
  env->stop_native_cursor_badge();
  EXPECT_FALSE(env->native_cursor_badge_active());

  // Without native drawing nothing is ever active, and every badge step is still there to call.
  const auto plain = program_break_windows_environment(nullptr);
  plain->start_native_cursor_badge();
  plain->follow_native_cursor_badge();
  plain->stop_native_cursor_badge();
  EXPECT_FALSE(plain->native_cursor_badge_active());
}

}  // namespace
}  // namespace tovrane::testing
