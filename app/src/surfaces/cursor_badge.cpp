// The cursor badge: follows the pointer through the pre-break warning, drawn natively where the
// shell can, else as a small window moved by hand.
#include "surfaces/break_windows.h"

#include "surfaces/break_windows_parts.h"

#include <future>
#include <utility>

namespace tovrane {

using namespace break_windows_detail;

namespace {

constexpr auto kBadgePeriod = std::chrono::milliseconds(33);

}  // namespace

namespace break_windows_detail {

runtime::Task<void> follow_cursor_badge(AppHandle app, BreakWindowsEnvironment env) {
  auto& shell = app.shell();
  // The native badge's start was posted to the main thread just before this task began: let it
  // run first, or the first pass would find no badge yet and end the follower at once.
  try {
    shell.post_and_wait([] {});
  } catch (const std::future_error&) {
    co_return;  // the main loop is gone
  }
  for (;;) {
    if (env.native_cursor_badge_active()) {
      shell.post(env.follow_native_cursor_badge);
    } else {
      if (!shell.has_window(kCursorBadgeLabel)) co_return;
      const shell::PhysicalPoint pointer = shell.cursor_position();
      if (auto bounds = shell.logical_bounds(kCursorBadgeLabel); bounds) {
        (void)shell.set_logical_bounds(kCursorBadgeLabel, {pointer.x + 12.0, pointer.y + 16.0, bounds.value().width,
                                                           bounds.value().height});
        (void)shell.show_without_activating(kCursorBadgeLabel);
      }
    }
    co_await env.sleep(kBadgePeriod);
  }
}

}  // namespace break_windows_detail

runtime::Task<void> run_cursor_badge_task(AppHandle app) {
  const BreakWindowsEnvironment env = break_windows_environment(app);
  return follow_cursor_badge(std::move(app), env);
}

}  // namespace tovrane
