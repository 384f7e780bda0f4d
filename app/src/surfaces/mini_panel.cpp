/*
 * Creates, places, shows and hides the mini panel window, and moves other cards out of its way.
 * show_mini_panel is the entry: it reads the saved position, creates or reuses the window, and
 * hands over to restore_mini_panel_position, which applies that position or falls back to the
 * default corner. Each of those outcomes schedules a follow-up through the MiniPanelDefer, which
 * callers can supply themselves. The geometry functions work on plain rectangles and need no
 * window, while the operations read live bounds from the shell and log their failures. Physical
 * pixels are used throughout, except for the built-in size and the fallback, which are logical.
 */
#include "surfaces/mini_panel.h"

#include "context/shell_services.h"
#include "logging/logging.h"
#include "runtime/executor.h"
#include "shell/window_state.h"
#include "settings/settings_store.h"
#include "surfaces/break_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace tovrane {

namespace {
constexpr std::string_view kMiniPanelTarget = "tovrane_lib::tray";

// Infinities and NaN fail the isfinite test and become 0, as does a negative value such as -12.5.
double clamp_coordinate(double v) { return std::isfinite(v) && v >= 0 ? v : 0; }

// The size to keep when only the position changes: the window's own, or the size it was built
// with when that cannot be read.
shell::LogicalSize logical_size_of(const AppHandle& app) {
  // Read in logical pixels because place_by_fallback writes logical bounds; mixing in a physical
  // size would resize the panel on a scaled screen.
  if (auto b = app.shell().logical_bounds(kMiniPanelLabel)) return {b.value().width, b.value().height};
  return kMiniPanelSize;
}

// The nudge's box as the current settings place it; none without settings.
std::optional<shell::PhysicalRect> current_nudge_box(const AppHandle& app) {
  auto state = app.state();
  // Without settings the panel is placed as if no nudge existed.
  if (!state || !state->settings) return std::nullopt;
  return wellness_nudge_box(app.shell().primary_monitor(), settings::current_settings(*state->settings));
}

// The panel, at its own size, to its default box on its screen.
shell::Status move_to_default_place(const AppHandle& app, const shell::Monitor& monitor) {
  // The live size is read first because the default corner is measured from the panel's right and
  // bottom edges. If it cannot be read, the error sends position_mini_panel to its fallback.
  auto bounds = app.shell().physical_bounds(kMiniPanelLabel);
  if (!bounds) return shell::Status::failure(bounds.error());
  const shell::PhysicalRect target =
      mini_panel_default_bounds(monitor, bounds.value().width, bounds.value().height, current_nudge_box(app));
  return app.shell().set_physical_bounds(kMiniPanelLabel, target);
}

// The last resort of position_mini_panel: it needs neither the panel's monitor nor its physical
// bounds, and a failure to set the bounds is ignored because no further placement is left to try.
void place_by_fallback(const AppHandle& app) {
  const shell::LogicalPoint p = mini_panel_fallback_position(app.shell().primary_monitor(), current_nudge_box(app));
  const shell::LogicalSize size = logical_size_of(app);
  (void)app.shell().set_logical_bounds(kMiniPanelLabel, {p.x, p.y, size.width, size.height});
  log::debug(kMiniPanelTarget, "Fallback positioned mini-panel", {{"x", p.x}, {"y", p.y}});
}

// Applies the saved position through the window's own size; the position is the frame's
// top-left corner in physical pixels, as the store keeps it.
shell::Status apply_saved_position(const AppHandle& app, shell::PhysicalPoint saved) {
  auto bounds = app.shell().physical_bounds(kMiniPanelLabel);
  if (!bounds) return shell::Status::failure(bounds.error());
  // Starts from the current rectangle and replaces just the corner, so restoring a position leaves
  // the size alone.
  shell::PhysicalRect target = bounds.value();
  target.x = saved.x;
  target.y = saved.y;
  return app.shell().set_physical_bounds(kMiniPanelLabel, target);
}

}  // namespace

MiniPanelDefer runtime_mini_panel_defer(const AppHandle& app) {
  // The closure holds its own copy of the app handle, so it stays usable after the caller's
  // reference is gone. A step may run after the panel has been closed, so steps look the window up
  // again by label.
  return [app](std::chrono::milliseconds delay, std::function<void()> step) {
    app.executor().spawn(
        [delay, step = std::move(step)]() -> runtime::Task<void> {
          co_await runtime::sleep_for(delay);
          step();
        },
        "mini_panel_follow_up");
  };
}

shell::WindowConfig mini_panel_window_config() {
  shell::WindowConfig c;
  c.label = std::string(kMiniPanelLabel);
  c.url = std::string(kMiniPanelRoute);
  c.title = "Tovrane";
  c.size = kMiniPanelSize;
  // The minimum equals the size, so the card cannot be made smaller than its content was laid out
  // for.
  c.min_size = kMiniPanelSize;
  c.visible = true;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  // Its buttons are for the pointer; the keyboard stays with the window the user types in.
  c.focusable = false;
  // Where the window manager would place it itself (and give it the keyboard as it maps it), it
  // is kept out of its hands.
  c.placed_exactly = true;
  return c;
}

// On a screen at scale 1 with a 1920 x 1040 work area, a 120 x 130 panel goes to x = 1920 - 120 -
// 24 = 1776 and y = 1040 - 130 - 24 = 886. If a nudge whose top is at 900 overlaps that box, y
// becomes 900 - 130 - 8 = 762 while x stays.
shell::PhysicalRect mini_panel_default_bounds(const shell::Monitor& monitor, std::uint32_t width, std::uint32_t height,
                                              const std::optional<shell::PhysicalRect>& nudge) {
  // A zero or negative scale counts as 1, so the margin and the gap keep their nominal size.
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  shell::PhysicalRect area = monitor.work_area;
  if (area.width == 0 || area.height == 0) area = monitor.physical;
  // Signed 64-bit values keep the sums of position and size from overflowing, and let a
  // subtraction go below zero instead of wrapping as unsigned arithmetic would.
  const std::int64_t left = area.x, top = area.y;
  const std::int64_t right = left + area.width, bottom = top + area.height;
  const std::int64_t w = width, h = height;
  // The margin is logical, so it grows with the screen: at scale 1.5 it is 36 physical pixels.
  const auto margin = static_cast<std::int64_t>(std::lround(kMiniPanelMargin * s));
  std::int64_t x = right - w - margin;
  std::int64_t y = bottom - h - margin;
  if (nudge) {
    const shell::PhysicalRect box{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), width, height};
    // The nudge is wrapped as a monitor to reuse the overlap test, which reads nothing but the
    // physical rectangle.
    if (rect_intersects_any_monitor(box, {shell::Monitor{.physical = *nudge}})) {
      y = std::int64_t{nudge->y} - h - static_cast<std::int64_t>(std::lround(kMiniPanelNudgeGap * s));
    }
  }
  // Inside the work area; a panel larger than the area keeps its top-left corner on it.
  x = std::max(left, std::min(x, right - w));
  // The maximum must come last. With an area from 0 to 100 and a panel 130 high, the minimum gives
  // -30 and the maximum brings it back to 0; the other order would leave the top edge outside.
  y = std::max(top, std::min(y, bottom - h));
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), width, height};
}

shell::LogicalPoint mini_panel_fallback_position(const std::optional<shell::Monitor>& primary,
                                                 const std::optional<shell::PhysicalRect>& nudge) {
  if (!primary) return {0, 0};
  const double s = primary->scale_factor > 0 ? primary->scale_factor : 1.0;
  // The size is scaled up because the default box is computed in physical pixels, and the result
  // is divided back. At 1.5 the panel is 180 x 195; on a 2880 x 1560 work area the box starts at
  // (2664, 1329), which gives (1776, 886) in logical pixels.
  const auto width = static_cast<std::uint32_t>(std::lround(kMiniPanelSize.width * s));
  const auto height = static_cast<std::uint32_t>(std::lround(kMiniPanelSize.height * s));
  const shell::PhysicalRect box = mini_panel_default_bounds(*primary, width, height, nudge);
  return {clamp_coordinate(box.x / s), clamp_coordinate(box.y / s)};
}

// Goes through card_bounds with the nudge's own position setting and size, so the panel avoids a
// computed place even while no nudge is on the screen.
std::optional<shell::PhysicalRect> wellness_nudge_box(const std::optional<shell::Monitor>& primary,
                                                      const settings::AppSettings& settings) {
  if (!primary || !settings.wellness_nudges_enabled) return std::nullopt;
  MonitorInfo info;
  info.width = primary->physical.width;
  info.height = primary->physical.height;
  info.x = primary->physical.x;
  info.y = primary->physical.y;
  info.scale_factor = primary->scale_factor;
  info.work_area = primary->work_area;
  return card_bounds(info, settings.wellness_nudge_position, kWellnessNudgeSize);
}

bool rect_intersects_any_monitor(const shell::PhysicalRect& w, const std::vector<shell::Monitor>& monitors) {
  const std::int64_t x = w.x, y = w.y, ww = w.width, wh = w.height;
  for (const shell::Monitor& m : monitors) {
    const std::int64_t mx = m.physical.x, my = m.physical.y, mw = m.physical.width, mh = m.physical.height;
    // All four comparisons are strict. On a screen spanning x from 0 to 1920, a window starting at
    // 1920 fails the test, while one starting at 1919 passes if it also overlaps vertically.
    if (y < my + mh && mx < x + ww && x < mx + mw && my < y + wh) return true;
  }
  return false;
}

void position_mini_panel(const AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(kMiniPanelLabel)) return;
  // A failed monitor lookup and a failed move both end in the fallback below; a successful move
  // returns before reaching it.
  auto monitor = shell.current_monitor(kMiniPanelLabel);
  if (!monitor) {
    log::debug(kMiniPanelTarget, "Positioner monitor lookup failed for mini-panel", {{"error", monitor.error()}});
  } else if (shell::Status moved = move_to_default_place(app, monitor.value()); moved) {
    log::debug(kMiniPanelTarget, "Positioner moved mini-panel to BottomRight");
    return;
  } else {
    log::debug(kMiniPanelTarget, "Positioner failed to move mini-panel, falling back", {{"error", moved.error()}});
  }
  place_by_fallback(app);
}

bool window_intersects_any_monitor(const AppHandle& app, std::string_view label) {
  auto bounds = app.shell().physical_bounds(label);
  // Unreadable bounds count as off screen, so callers place the panel afresh rather than leave it
  // somewhere unknown.
  if (!bounds) return false;
  return rect_intersects_any_monitor(bounds.value(), app.shell().monitors());
}

void reapply_mini_panel_position(const AppHandle& app) {
  position_mini_panel(app);
  log::debug(kMiniPanelTarget, "Reapplied mini-panel position after delay");
}

void revalidate_mini_panel_position(const AppHandle& app) {
  // The window may have been closed during the delay before this follow-up.
  if (!app.shell().has_window(kMiniPanelLabel)) return;
  const bool on_monitor = app.shell().current_monitor(kMiniPanelLabel).ok();
  // Both are asked every time, the overlap even when a screen was already named.
  const bool overlaps = window_intersects_any_monitor(app, kMiniPanelLabel);
  // The position is kept if either check finds a screen; the panel is sent to its default place
  // only when both fail.
  if (on_monitor || overlaps) return;
  log::debug(kMiniPanelTarget, "Mini-panel offscreen after restore; repositioning");
  position_mini_panel(app);
}

void restore_mini_panel_position(const AppHandle& app, std::optional<shell::PhysicalPoint> saved,
                                 const MiniPanelDefer& defer) {
  // The saved position is applied first and tested afterwards, because the overlap test reads the
  // window's actual bounds. A position on a screen that has since been unplugged therefore moves
  // the panel there briefly, before the default placement below brings it back.
  if (saved) {
    if (shell::Status applied = apply_saved_position(app, *saved); !applied) {
      log::debug(kMiniPanelTarget, "Failed to restore mini-panel position", {{"error", applied.error()}});
    } else if (!window_intersects_any_monitor(app, kMiniPanelLabel)) {
      log::debug(kMiniPanelTarget, "Restored mini-panel position is offscreen; falling back");
    } else {
      log::debug(kMiniPanelTarget, "Restored mini-panel position from window-state");
      // This follow-up only checks, so a panel that is still on a screen stays where the user left
      // it. The one after a default placement repeats the placement unconditionally.
      defer(kMiniPanelRevalidateDelay, [app] { revalidate_mini_panel_position(app); });
      return;
    }
  }
  position_mini_panel(app);
  defer(kMiniPanelReapplyDelay, [app] { reapply_mini_panel_position(app); });
}

// Only y changes, so the card stays in its column. With a gap of 8, a 380 high card over a panel
// at y = 886 moves to 886 - 380 - 8 = 498. In a top corner, a panel at y = 24 and 130 high sends
// the card to 24 + 130 + 8 = 162.
shell::PhysicalRect card_clear_of_mini_panel(const shell::PhysicalRect& card, const shell::PhysicalRect& panel,
                                             settings::LightBreakPosition position, std::int32_t gap) {
  if (!rect_intersects_any_monitor(card, {shell::Monitor{.physical = panel}})) return card;
  using P = settings::LightBreakPosition;
  shell::PhysicalRect moved = card;
  switch (position) {
    case P::BottomRight:
    case P::BottomLeft:
      moved.y = static_cast<std::int32_t>(std::int64_t{panel.y} - card.height - gap);
      break;
    case P::TopRight:
    case P::TopLeft:
      moved.y = static_cast<std::int32_t>(std::int64_t{panel.y} + panel.height + gap);
      break;
    case P::Center:
      break;
  }
  return moved;
}

void keep_card_clear_of_mini_panel(const AppHandle& app, std::string_view label, settings::LightBreakPosition position) {
  auto& shell = app.shell();
  if (!shell.has_window(kMiniPanelLabel)) return;
  // A hidden panel needs no room, and an unreadable visibility is treated the same way, leaving
  // the card where it is.
  if (auto visible = shell.is_visible(kMiniPanelLabel); !visible || !visible.value()) return;
  auto panel = shell.physical_bounds(kMiniPanelLabel);
  auto card = shell.physical_bounds(label);
  if (!panel || !card) return;
  double scale = 1.0;
  // The gap uses the scale of the panel's screen, so 8 logical pixels become 12 at 1.5. If the
  // lookup fails, the scale stays 1.
  if (auto monitor = shell.current_monitor(kMiniPanelLabel); monitor && monitor.value().scale_factor > 0) {
    scale = monitor.value().scale_factor;
  }
  const shell::PhysicalRect moved =
      card_clear_of_mini_panel(card.value(), panel.value(), position, static_cast<std::int32_t>(std::lround(8 * scale)));
  // Nothing to do when there was no overlap; this spares the window system a needless move.
  if (moved == card.value()) return;
  if (shell::Status s = shell.set_physical_bounds(label, moved); !s) {
    log::debug(kMiniPanelTarget, "Failed to move a card off the mini panel", {{"label", std::string(label)}, {"error", s.error()}});
  }
}

void show_mini_panel(const AppHandle& app, const settings::AppSettings& settings) {
  show_mini_panel(app, settings, runtime_mini_panel_defer(app));
}

void show_mini_panel(const AppHandle& app, const settings::AppSettings& settings, const MiniPanelDefer& defer) {
  auto& shell = app.shell();
  if (!settings.mini_panel_enabled) {
    // The window is hidden, not closed, so enabling the setting again takes the reuse path below.
    if (shell.has_window(kMiniPanelLabel)) (void)shell.hide(kMiniPanelLabel);
    return;
  }
  // Read before the window is built or moved: the store notes every move of the panel.
  std::optional<shell::PhysicalPoint> saved;
  if (const auto& store = app.services().window_state) saved = store->saved_position(kMiniPanelLabel);

  if (shell.has_window(kMiniPanelLabel)) {
    (void)shell.set_min_size(kMiniPanelLabel, kMiniPanelSize);
    (void)shell.set_max_size(kMiniPanelLabel, std::nullopt);
    // The placement comes before show, so a hidden panel does not first appear at its old place.
    restore_mini_panel_position(app, saved, defer);
    (void)shell.set_always_on_top(kMiniPanelLabel, true);
    if (shell::Status shown = shell.show(kMiniPanelLabel); !shown) {
      log::warn(kMiniPanelTarget, "Failed to show mini panel window", {{"error", shown.error()}});
    }
    return;
  }
  // Made on the primary screen, where its default corner is: the placement below puts it in
  // the corner of the screen it was made on, and a window system's own choice may be another.
  shell::WindowConfig config = mini_panel_window_config();
  // Uses the settings passed in, whereas the placement that follows reads the stored settings
  // through current_nudge_box. Callers should therefore have stored the new settings before
  // showing the panel, or the two may disagree about the nudge.
  config.position = mini_panel_fallback_position(shell.primary_monitor(), wellness_nudge_box(shell.primary_monitor(), settings));
  if (shell::Status built = shell.create_window(config); !built) {
    log::warn(kMiniPanelTarget, "Failed to show mini panel window", {{"error", built.error()}});
    return;
  }
  // A new window needs no call to show, because its configuration already makes it visible. The
  // saved position was read before creation, so the move recorded for the new window cannot
  // replace it.
  restore_mini_panel_position(app, saved, defer);
  (void)shell.set_always_on_top(kMiniPanelLabel, true);
  // Some window managers only honour "stay on top" once the window is mapped.
  defer(kMiniPanelTopmostDelay, [app] { (void)app.shell().set_always_on_top(kMiniPanelLabel, true); });
}

}  // namespace tovrane
