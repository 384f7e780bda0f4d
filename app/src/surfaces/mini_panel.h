#pragma once
// The mini panel: a small always-on-top card ("mini-panel") that shows the timer while the user
// works. show_mini_panel makes the window match the setting miniPanelEnabled; the panel is put
// back where the user last left it (the window-state store keeps its position), or in the
// bottom-right corner of its screen's work area, clear of the desktop's panels and of the
// wellness nudge. A placement is checked or repeated once a moment later,
// because a window manager may still move a window that has just been mapped.
//
// Nothing here takes a lock or keeps state: every call looks the window up by its label, and
// overlapping calls only repeat the placement.
#include "context/app_handle.h"
#include "settings/settings.h"
#include "shell/host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrane {

inline constexpr std::string_view kMiniPanelLabel = "mini-panel";
inline constexpr std::string_view kMiniPanelRoute = "/mini-panel?controls=0";
inline constexpr shell::LogicalSize kMiniPanelSize{120, 130};
// Between the panel's default place and the right and bottom edges of the work area, as for the
// cards; and between the panel and a wellness nudge just below it.
inline constexpr double kMiniPanelMargin = 24;
inline constexpr double kMiniPanelNudgeGap = 8;

inline constexpr std::chrono::milliseconds kMiniPanelReapplyDelay{150};
inline constexpr std::chrono::milliseconds kMiniPanelTopmostDelay{200};
inline constexpr std::chrono::milliseconds kMiniPanelRevalidateDelay{300};

// Runs `step` once, `delay` from now, detached from the caller. The default sleeps in a task of
// the application's runtime and runs the step on that worker thread.
using MiniPanelDefer = std::function<void(std::chrono::milliseconds delay, std::function<void()> step)>;
MiniPanelDefer runtime_mini_panel_defer(const AppHandle& app);

// --- geometry ------------------------------------------------------------------------------------

// The window as it is built: transparent, undecorated, always on top, out of the taskbar.
shell::WindowConfig mini_panel_window_config();

// The panel's default box on `monitor`, in physical pixels, for a panel of `width` x `height`
// physical pixels: in the bottom-right corner of the screen's work area (the desktop's panels
// and docks, where the notification area lives, left out; the whole screen when no work area is
// known), the cards' margin in from its edges. Where that box would overlap `nudge` (the
// wellness nudge's box, when nudges come to that corner) it stands just above the nudge instead.
// Never outside the work area.
shell::PhysicalRect mini_panel_default_bounds(const shell::Monitor& monitor, std::uint32_t width, std::uint32_t height,
                                              const std::optional<shell::PhysicalRect>& nudge);

// Where the fallback puts the panel, in logical pixels: its default box on the primary screen
// (above), with the scale factor taken out; (0, 0) without a primary screen. A coordinate below 0
// or not a number becomes 0.
shell::LogicalPoint mini_panel_fallback_position(const std::optional<shell::Monitor>& primary,
                                                 const std::optional<shell::PhysicalRect>& nudge = std::nullopt);

// Where the wellness nudge would appear on the primary screen with these settings; none while
// nudges are off or without a primary screen.
std::optional<shell::PhysicalRect> wellness_nudge_box(const std::optional<shell::Monitor>& primary,
                                                      const settings::AppSettings& settings);

// True when the window's rectangle shares at least one pixel with some screen; touching an
// edge is not enough.
bool rect_intersects_any_monitor(const shell::PhysicalRect& window, const std::vector<shell::Monitor>& monitors);

// --- operations ----------------------------------------------------------------------------------

// The default place: the default box on the screen the panel is on, or the fallback on the
// primary screen. Does nothing without a panel window; never fails.
void position_mini_panel(const AppHandle& app);

// The panel's outer rectangle against every screen; false when something cannot be read.
bool window_intersects_any_monitor(const AppHandle& app, std::string_view label);

// Applies `saved` (the position the window-state store held for the panel) when it lies on a
// screen and schedules the revalidation; otherwise places the panel by default and schedules
// that once more. The caller reads the saved position before it creates the window, since the
// store records every move of the panel, its creation included.
void restore_mini_panel_position(const AppHandle& app, std::optional<shell::PhysicalPoint> saved,
                                 const MiniPanelDefer& defer);

// The two follow-ups restore_mini_panel_position schedules.
void reapply_mini_panel_position(const AppHandle& app);
void revalidate_mini_panel_position(const AppHandle& app);

// Shows the mini panel when miniPanelEnabled is on (creating it on first use), hides it when the
// setting is off. Callable from any thread; failures are logged, never returned.
// --- cards beside the panel -----------------------------------------------------------------------

// Where a card made in its corner goes so that it leaves a visible mini panel uncovered: just
// above the panel for a card in a bottom corner, just below it for one in a top corner. A card
// that does not overlap the panel, or one in the centre, stays where it is.
shell::PhysicalRect card_clear_of_mini_panel(const shell::PhysicalRect& card, const shell::PhysicalRect& panel,
                                             settings::LightBreakPosition position, std::int32_t gap);
// Moves the card window `label` off the mini panel when the panel is on screen.
void keep_card_clear_of_mini_panel(const AppHandle& app, std::string_view label, settings::LightBreakPosition position);

void show_mini_panel(const AppHandle& app, const settings::AppSettings& settings);
void show_mini_panel(const AppHandle& app, const settings::AppSettings& settings, const MiniPanelDefer& defer);

}  // namespace tovrane
