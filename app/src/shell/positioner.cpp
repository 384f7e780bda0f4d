/*
 * Works out where a window's top-left corner goes for a named place in an area, and holds the last
 * recorded tray icon rectangle. Parsing and placing are pure functions; the rectangle is the only
 * state, shared under a mutex, and placing does not consult it.
 */
#include "shell/positioner.h"

#include <mutex>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tovrane::shell {

std::optional<Position> parse_position(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Position>, 9> kNames{{
      {"TopLeft", Position::TopLeft},
      {"TopRight", Position::TopRight},
      {"BottomLeft", Position::BottomLeft},
      {"BottomRight", Position::BottomRight},
      {"TopCenter", Position::TopCenter},
      {"BottomCenter", Position::BottomCenter},
      {"LeftCenter", Position::LeftCenter},
      {"RightCenter", Position::RightCenter},
      {"Center", Position::Center},
  }};
  // The match is exact and case-sensitive; any other name yields no position.
  for (const auto& [n, p] : kNames) {
    if (n == name) return p;
  }
  return std::nullopt;
}

PhysicalPoint place_window(Position position, const PhysicalRect& window, const PhysicalRect& area, bool constrained) {
  // Signed 64-bit values let `aw - ww` go negative when the window is larger than the area.
  const std::int64_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  const std::int64_t ww = window.width, wh = window.height;
  std::int64_t x = ax, y = ay;
  switch (position) {
    case Position::TopLeft: break;
    case Position::TopRight: x = ax + aw - ww; break;
    case Position::BottomLeft: y = ay + ah - wh; break;
    case Position::BottomRight: x = ax + aw - ww; y = ay + ah - wh; break;
    case Position::TopCenter: x = ax + (aw - ww) / 2; break;
    case Position::BottomCenter: x = ax + (aw - ww) / 2; y = ay + ah - wh; break;
    case Position::LeftCenter: y = ay + (ah - wh) / 2; break;
    case Position::RightCenter: x = ax + aw - ww; y = ay + (ah - wh) / 2; break;
    case Position::Center: x = ax + (aw - ww) / 2; y = ay + (ah - wh) / 2; break;
  }
  // Changes only a window larger than the area, since a smaller one already fits at all nine
  // places. The outer `max` makes the left and top edges win: 2000 wide at the right of a 1920
  // area from 0 gives -80, then 0.
  if (constrained) {
    x = std::max(ax, std::min(x, ax + aw - ww));
    y = std::max(ay, std::min(y, ay + ah - wh));
  }
  return PhysicalPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

namespace {
std::mutex g_tray_rect_mutex;
std::optional<PhysicalRect> g_tray_rect;
}  // namespace

// An empty `rect` clears the recorded one.
void record_tray_icon_rect(const std::optional<PhysicalRect>& rect) {
  std::lock_guard lock(g_tray_rect_mutex);
  g_tray_rect = rect;
}

// Returns a copy, so the caller's value stays unchanged by later recordings.
std::optional<PhysicalRect> tray_icon_rect() {
  std::lock_guard lock(g_tray_rect_mutex);
  return g_tray_rect;
}

}  // namespace tovrane::shell
