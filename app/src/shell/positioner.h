#pragma once
// Where the window positioner puts a window on its monitor's work area.
#include "shell/host.h"

#include <optional>
#include <string_view>

namespace tovrane::shell {

enum class Position { TopLeft, TopRight, BottomLeft, BottomRight, TopCenter, BottomCenter, LeftCenter, RightCenter, Center };

std::optional<Position> parse_position(std::string_view name);

// The window's new top-left corner; `constrained` keeps the whole window on the work area.
PhysicalPoint place_window(Position position, const PhysicalRect& window, const PhysicalRect& work_area, bool constrained);

// Where the tray icon stood at its last event (none when the desktop did not say). Any thread.
void record_tray_icon_rect(const std::optional<PhysicalRect>& rect);
std::optional<PhysicalRect> tray_icon_rect();

}  // namespace tovrane::shell
