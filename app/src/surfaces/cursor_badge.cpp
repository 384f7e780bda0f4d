// The cursor badge: follows the pointer through the pre-break warning, drawn natively where the
// shell can, else as a small window moved by hand.
#include "surfaces/break_windows.h"

#include "surfaces/break_windows_parts.h"

#include <atomic>
#include <memory>
#include <utility>

namespace tovrane {

using namespace break_windows_detail;

namespace {

constexpr auto kBadgePeriod = std::chrono::milliseconds(33);

// What the follower and its passes on the main thread share.
struct BadgeFollow {
  std::atomic<bool> queued{false};  // a pass waits on the main thread
  std::atomic<bool> over{false};    // the badge is gone, or the main loop is
};

// One pass, handed to the main thread. A pass the main loop drops unrun (it is shutting down)
// ends the follower.
class BadgePass {
 public:
  BadgePass(AppHandle app, std::shared_ptr<const BreakWindowsEnvironment> env, std::shared_ptr<BadgeFollow> follow)
      : app_(std::move(app)), env_(std::move(env)), follow_(std::move(follow)) {}
  BadgePass(const BadgePass&) = delete;
  BadgePass& operator=(const BadgePass&) = delete;
  ~BadgePass() {
    if (!ran_) follow_->over = true;
  }

  void run() {
    ran_ = true;
    move_badge();
    follow_->queued = false;
  }

 private:
  void move_badge() {
    if (env_->native_cursor_badge_active()) {
      env_->follow_native_cursor_badge();
      return;
    }
    auto& shell = app_.shell();
    if (!shell.has_window(kCursorBadgeLabel)) {
      follow_->over = true;
      return;
    }
    const shell::PhysicalPoint pointer = shell.cursor_position();
    if (auto bounds = shell.logical_bounds(kCursorBadgeLabel); bounds) {
      (void)shell.set_logical_bounds(kCursorBadgeLabel,
                                     {pointer.x + 12.0, pointer.y + 16.0, bounds.value().width, bounds.value().height});
      (void)shell.show_without_activating(kCursorBadgeLabel);
    }
  }

  AppHandle app_;
  std::shared_ptr<const BreakWindowsEnvironment> env_;
  std::shared_ptr<BadgeFollow> follow_;
  bool ran_ = false;
};

}  // namespace

namespace break_windows_detail {

// Each pass runs whole on the main thread, where the badge lives, and the follower only hands
// passes over: it never waits for a main thread that a busy desktop holds up, and while one pass
// waits there no second one is queued behind it. A pass is queued after the native badge's start,
// which the pre-break warning posted just before this task began, so the first pass finds the
// badge there.
runtime::Task<void> follow_cursor_badge(AppHandle app, BreakWindowsEnvironment env) {
  const auto shared_env = std::make_shared<const BreakWindowsEnvironment>(std::move(env));
  const auto follow = std::make_shared<BadgeFollow>();
  for (;;) {
    if (!follow->queued.exchange(true)) {
      auto pass = std::make_shared<BadgePass>(app, shared_env, follow);
      app.shell().post([pass] { pass->run(); });
    }
    if (follow->over) co_return;
    co_await shared_env->sleep(kBadgePeriod);
  }
}

}  // namespace break_windows_detail

runtime::Task<void> run_cursor_badge_task(AppHandle app) {
  const BreakWindowsEnvironment env = break_windows_environment(app);
  return follow_cursor_badge(std::move(app), env);
}

}  // namespace tovrane
