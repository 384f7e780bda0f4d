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

}  // namespace tovrane::shell
