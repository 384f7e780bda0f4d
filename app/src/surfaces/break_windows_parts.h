#pragma once
// What the break windows' own sources share (the overlays, the light break, the pre-break
// warning, the cursor badge): their log targets, the corner cards, and the shutdown check each
// makes before it shows a window. Nothing outside those sources includes it.
#include "surfaces/break_windows.h"

#include "logging/logging.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::break_windows_detail {

inline constexpr std::string_view kSurfaceTarget = "tovrane_lib::break_surface";
inline constexpr std::string_view kMonitorTarget = "tovrane_lib::monitor";
inline constexpr std::string_view kAppTarget = "tovrane_lib";

// How long a card's old window is given to go before the new one takes its label.
inline constexpr auto kCardClosePause = std::chrono::milliseconds(50);
inline constexpr shell::Rgba kTransparent{0, 0, 0, 0};

// The route as a path of our own pages: exactly one leading slash, whatever it came with.
std::string in_app_url(std::string_view route);
shell::Status fail(std::string text);
shell::Status close_if_present(const AppHandle& app, std::string_view label);

// Builds a card window ("light-break", its preview, the wellness nudge) in its corner: hidden,
// transparent, without focus, kept on top.
shell::Status create_card_window(const AppHandle& app, std::string_view label, std::string_view route,
                                 std::string_view title, shell::LogicalSize size, settings::LightBreakPosition position,
                                 std::string_view error_prefix, bool log_creation);

bool shutting_down(const AppHandle& app);
// Whether the window is on screen, asked of the main thread, where the shell answers at once: the
// calling task resumes on its own executor with the answer, and its thread does not wait for the
// main thread's turn meanwhile.
runtime::Task<bool> looked_on_screen(AppHandle app, std::string label);
log::Fields request_fields(const SurfaceRequest& r);

// Keeps the badge beside the pointer until its window is gone.
runtime::Task<void> follow_cursor_badge(AppHandle app, BreakWindowsEnvironment env);

}  // namespace tovrane::break_windows_detail
