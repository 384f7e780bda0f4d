// The cursor badge's follower against a shell whose main thread runs posted work only when the
// test lets it, as a real event loop does: the badge's start is still queued when the follower
// begins, and the follower must not take the missing badge for a stopped one.
#include "surfaces/break_windows_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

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
  AppHandle app(host, executor, std::make_shared<AppContext>(build_app_context()));

  std::atomic<bool> active{false};
  std::atomic<int> follows{0};
  BreakWindowsEnvironment env;
  env.start_native_cursor_badge = [&] { active = true; };
  env.stop_native_cursor_badge = [&] { active = false; };
  env.follow_native_cursor_badge = [&] { follows++; };
  env.native_cursor_badge_active = [&] { return active.load(); };
  env.sleep = [](std::chrono::milliseconds) { return runtime::sleep_for(std::chrono::milliseconds(1)); };
  set_break_windows_environment(env);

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
  set_break_windows_environment({});
}

}  // namespace
}  // namespace tovrane::testing
