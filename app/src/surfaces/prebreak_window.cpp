// The pre-break warning: a small card in the top-right corner that counts down to the break,
// with the sound, the cursor badge and the break's windows made ready behind it.
#include "surfaces/break_windows.h"

#include "logging/logging.h"
#include "settings/settings_store.h"
#include "shell/positioner.h"
#include "surfaces/break_windows_parts.h"
#include "surfaces/page_events.h"

#include <algorithm>
#include <cmath>

namespace tovrane {

using namespace break_windows_detail;

namespace {

constexpr auto kPrebreakReposition = std::chrono::milliseconds(150);
constexpr shell::LogicalSize kPrebreakSize{360, 240};

}  // namespace

shell::Status position_prebreak_window(const AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(kPrebreakLabel)) return shell::success();
  // The monitor the window is on: the card goes flush into the top-right corner of its work
  // area, where the positioner puts windows (the page keeps its own margin around the card).
  if (auto current = shell.current_monitor(kPrebreakLabel); current) {
    const shell::Monitor& on = current.value();
    const double scale = on.scale_factor > 0 ? on.scale_factor : 1.0;
    const auto w = static_cast<std::uint32_t>(std::lround(kPrebreakSize.width * scale));
    const auto h = static_cast<std::uint32_t>(std::lround(kPrebreakSize.height * scale));
    const shell::PhysicalPoint at = shell::place_window(shell::Position::TopRight, {0, 0, w, h}, on.work_area, false);
    if (auto moved = shell.set_physical_bounds(kPrebreakLabel, {at.x, at.y, w, h}); moved) {
      log::debug(kSurfaceTarget, "Positioner moved prebreak to TopRight");
      return shell::success();
    } else {
      log::debug(kSurfaceTarget, "Positioner failed to move prebreak, falling back", {{"error", moved.error()}});
    }
  } else {
    log::debug(kSurfaceTarget, "Positioner monitor lookup failed for prebreak", {{"error", current.error()}});
  }
  // By hand, in logical pixels: 16 in from the top-right corner of the primary monitor's full
  // bounds, or the desktop's origin when there is no primary monitor to read.
  double x = 0;
  double y = 0;
  if (const std::optional<shell::Monitor> primary = shell.primary_monitor()) {
    const double s = primary->scale_factor > 0 ? primary->scale_factor : 1.0;
    x = std::max(0.0, primary->physical.x / s + primary->physical.width / s - kPrebreakSize.width - 16);
    y = std::max(0.0, primary->physical.y / s + 16);
  }
  (void)shell.set_logical_bounds(kPrebreakLabel, {x, y, kPrebreakSize.width, kPrebreakSize.height});
  log::debug(kSurfaceTarget, "Fallback positioned prebreak", {{"x", x}, {"y", y}});
  return shell::success();
}

void show_prebreak_warning(const AppHandle& app, const TimerState& state, std::optional<BreakType>& prebreak_kind,
                           std::optional<runtime::UnixNanos>& prebreak_deadline) {
  auto app_state = app.state();
  if (!app_state || !app_state->settings || !app_state->scheduler) return;
  const settings::AppSettings current = settings::current_settings(*app_state->settings);
  if (!current.pre_break_notification_enabled) return;
  const BreakWindowsEnvironment& env = break_windows_environment(app);

  const SchedulerConfig config = app_state->scheduler->get_config();
  env.play_sound(app, current.sound_prebreak);
  prebreak_kind = next_break_type(state.breaks_completed, config.breaks_until_long);

  auto& shell = app.shell();
  if (shell.has_window(kPrebreakLabel)) {
    (void)shell.close(kPrebreakLabel);
    env.pause(kCardClosePause);
  }
  shell::WindowConfig window;
  window.label = std::string(kPrebreakLabel);
  window.url = "/prebreak?type=" + std::string(json_name(*prebreak_kind));
  window.title = "Break Incoming";
  window.size = kPrebreakSize;
  window.visible = false;
  window.decorations = false;
  window.transparent = true;
  window.background = kTransparent;
  window.shaped_by_page = true;
  window.always_on_top = true;
  window.focus = false;
  window.focusable = false;
  window.placed_exactly = true;
  window.notification = true;
  window.resizable = false;
  window.skip_taskbar = true;
  if (auto s = shell.create_window(window); !s) {
    log::warn(kSurfaceTarget, "Failed to ensure prebreak window", {{"error", s.error()}});
  } else {
    (void)position_prebreak_window(app);
    if (shell.has_window(kPrebreakLabel)) {
      (void)shell.show_without_activating(kPrebreakLabel);
      // Some window managers place a new window themselves once it maps; put it back.
      app.executor().spawn(
          [app, sleep = env.sleep]() -> runtime::Task<void> {
            co_await sleep(kPrebreakReposition);
            if (auto s = position_prebreak_window(app); s) {
              log::debug(kSurfaceTarget, "Reapplied prebreak position after delay");
            } else {
              log::debug(kSurfaceTarget, "Delayed prebreak positioning failed", {{"error", s.error()}});
            }
          },
          "reapply_prebreak_position_later");
    }
    // The seconds left are schedule time; the deadline is an instant of the wall clock.
    const runtime::TimeScale scale = app_state->scheduler->time_scale();
    prebreak_deadline = env.wall_clock->now() + scale.real(std::chrono::seconds(state.remaining_seconds)).count();
  }

  prepare_break_windows(app);

  if (current.cursor_badge_enabled) {
    shell.post(env.start_native_cursor_badge);
    app.executor().spawn([app, env]() { return follow_cursor_badge(app, env); }, "cursor_badge_follower");
  }

  page_events::emit<page_events::PreBreakWarning>(shell, {*prebreak_kind, state.remaining_seconds});
}

void hide_prebreak_ui(const AppHandle& app) {
  (void)close_if_present(app, kPrebreakLabel);
  (void)close_if_present(app, kCursorBadgeLabel);
  const BreakWindowsEnvironment& env = break_windows_environment(app);
  app.shell().post([stop = env.stop_native_cursor_badge, hide = env.hide_native_prebreak_toast] {
    stop();
    hide();
  });
}

}  // namespace tovrane
