#pragma once
// The windows that interrupt the user around a break: the pre-break countdown and its cursor
// badge, one full-screen overlay per monitor or the light-break card, the clock-out overlay,
// the settings page's previews, and the full break on request. Every operation goes through the
// shell's window interface; none of them touches Qt.
//
// The operations are plain calls made from tasks of the runtime (the timer listener, command
// tasks); the shell carries each window change to the main thread. Those that wait do so on
// purpose: the 50 ms pause before a card is rebuilt blocks the caller, the acknowledgement
// watchdog and the cursor-badge follower are tasks of their own.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "context/break_windows_environment.h"
#include "context/break_surface_intent.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "settings/settings_enums.h"
#include "shell/host.h"
#include "shell/native_overlays.h"
#include "timer/break_scheduler_types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

// --- labels, routes and texts ----------------------------------------------------------------

inline constexpr std::string_view kOverlayLabelPrefix = "overlay-";
inline constexpr std::string_view kOverlayPreviewLabelPrefix = "overlay-preview-";
inline constexpr std::string_view kLightBreakLabel = "light-break";
// The settings page's light-card preview lives in a window of its own, so that a preview can
// never replace or close the card of a running break.
inline constexpr std::string_view kLightBreakPreviewLabel = "light-break-preview";
inline constexpr std::string_view kPrebreakLabel = "prebreak";
inline constexpr std::string_view kCursorBadgeLabel = "cursor-badge";
inline constexpr std::string_view kWellnessNudgeLabel = "wellness-nudge";

inline constexpr std::string_view kClockOutRoute = "overlay?type=clockout&theme=clockout";
inline constexpr std::string_view kLightBreakPreviewRoute = "light-break?type=short&preview=true";
inline constexpr std::string_view kAppStateUnavailable = "App state unavailable while showing break surface";

// Run in a break page to make it show itself, whether or not it has registered its hook yet.
inline constexpr std::string_view kShowHookScript =
    "if (window.__tovraneScheduleShow) { window.__tovraneScheduleShow(); } else { window.__tovranePendingShow = true; }";

inline constexpr std::string_view kBuiltinBreakThemes[] = {"forest",     "ocean", "mountains", "desert",
                                                           "beach",      "mountains2", "rainy", "space"};

// One request to show a break surface: the intent's token and request id.
struct SurfaceRequest {
  std::string token;
  std::uint64_t request_id = 0;
  bool operator==(const SurfaceRequest&) const = default;
};

// --- what the break windows need from outside ------------------------------------------------

// The environment (context/break_windows_environment.h) of this application.
const BreakWindowsEnvironment& break_windows_environment(const AppHandle& app);
// The program's environment: the runtime's waits, the system's wall clock and randomness, the
// notification sounds, and the cursor badge `overlays` draws (none without them).
std::shared_ptr<const BreakWindowsEnvironment> program_break_windows_environment(
    std::shared_ptr<shell::NativeOverlays> overlays);

// --- monitors and window creation ------------------------------------------------------------

struct MonitorInfo {
  std::string name;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;  // physical top-left on the virtual desktop
  std::int32_t y = 0;
  double scale_factor = 1.0;
  // Not part of the JSON form: where the card may sit without hiding under a panel.
  shell::PhysicalRect work_area;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// {"name", "size": [w, h], "position": [x, y], "scaleFactor"}.
nlohmann::ordered_json monitor_info_json(const MonitorInfo& monitor);

// The monitors in the shell's order ("Unknown" for a monitor without a name).
shell::Result<std::vector<MonitorInfo>> list_monitors(const AppHandle& app);

shell::Status create_overlay_window(const AppHandle& app, std::uint64_t index, const MonitorInfo& monitor,
                                    std::string_view route);
shell::Status create_overlay_preview_window(const AppHandle& app, std::uint64_t index, const MonitorInfo& monitor,
                                            std::string_view route);
// The real light-break card ("light-break"): an older card is closed first.
shell::Status create_light_break_window(const AppHandle& app, std::string_view route,
                                        settings::LightBreakPosition position);
// The settings page's preview of the card, in its own window ("light-break-preview").
shell::Status create_light_break_preview_window(const AppHandle& app, settings::LightBreakPosition position);
shell::Status create_wellness_nudge_window(const AppHandle& app, std::string_view route,
                                           settings::LightBreakPosition position);
shell::Status close_light_break_window(const AppHandle& app);
shell::Status close_wellness_nudge_window(const AppHandle& app);
shell::Status set_window_physical_bounds(const AppHandle& app, std::string_view label, const MonitorInfo& monitor);

// The wellness nudge's card, in logical pixels.
inline constexpr shell::LogicalSize kWellnessNudgeSize{360, 230};

// Where a card of `card` logical size sits at `position` on the monitor, in physical pixels of
// the virtual desktop: 24 logical pixels in from the edges of the monitor's work area (the
// monitor itself when no work area is known), and never outside that area.
shell::PhysicalRect card_bounds(const MonitorInfo& monitor, settings::LightBreakPosition position,
                                shell::LogicalSize card);

// --- routes, show signals and window helpers -------------------------------------------------

// "overlay?theme=...&surfaceToken=...&surfaceRequestId=...", every value percent-encoded.
std::string overlay_route_for_intent(std::string_view theme, const ActiveBreakSurfaceIntent& intent);
// Percent-encodes everything but the unreserved characters of a URL.
std::string percent_encode(std::string_view value);
std::optional<std::string> read_active_overlay_route(const AppHandle& app);
// Hands an overlay page waiting in standby (see prepare_overlay_windows) the overlay route in
// place, without a reload: its address becomes the route and the page starts as one loaded there.
// Any other page, or a route that is not the overlay's, is left alone.
shell::Status adopt_overlay_route(const AppHandle& app, std::string_view label, std::string_view route);
shell::Status refresh_overlay_route(const AppHandle& app, std::string_view label, std::string_view route);
// Shows the window, keeps it on top and runs its page's show hook.
shell::Status signal_overlay_show(const AppHandle& app, std::string_view label);
shell::Status conceal_break_window(const AppHandle& app, std::string_view label);
// The index of "<prefix><digits>" (at most a 64-bit number), none for anything else.
std::optional<std::uint64_t> parse_window_label_index(std::string_view label, std::string_view prefix);
std::optional<std::uint64_t> parse_overlay_window_index(std::string_view label);

std::string resolve_break_theme(const AppHandle& app, std::string_view theme);
std::string random_builtin_theme(const AppHandle& app);

// --- presentation ----------------------------------------------------------------------------

// Takes a new request for the break and, when it is the break's pending one, puts its surface on
// screen. The intent after the show; none when the timer is not on that break or the request
// was not pending when taken (a stale one takes down what it left); an error text when nothing
// could be shown.
shell::Result<std::optional<ActiveBreakSurfaceIntent>> show_break_surface(
    const AppHandle& app, BreakType kind, BreakSurfaceSource source,
    std::optional<settings::BreakMode> break_mode_override);
// show_break_surface for a break the timer started: automatic source, the user's break mode.
shell::Status show_automatic_break_surface(const AppHandle& app, BreakType kind);
// The steps below touch windows without asking about the request again: their caller took it
// (show_break_surface) or found it still pending after a wait (the watchdog).
//
// One overlay per monitor on `route`; answers the number of windows requested.
shell::Result<std::size_t> show_break_overlay_windows(const AppHandle& app, std::string_view route);
// The clock-out overlay on every monitor (no surface request).
shell::Result<std::size_t> show_clock_out_overlay(const AppHandle& app);
shell::Status show_light_break_notification(const AppHandle& app, BreakType kind);

// The watchdog of a full-screen show: without an acknowledgement within 3 s the overlays are
// shown once more, and 3 s later the light card replaces them. It asks where its request stands
// after each wait, since a newer request, an acknowledgement or the break's end may come during
// one.
void spawn_fullscreen_ack_timeout(const AppHandle& app, SurfaceRequest request, std::string route, BreakType kind);
// The light card made and shown for a request whose overlays failed: once it is seen on the
// screen (looked for every 250 ms for 2 s) and the request still waits, the card is recorded as
// its fallback for `reason`; a card that does not come leaves the request to the stand-in.
void spawn_light_card_fallback(const AppHandle& app, SurfaceRequest request, BreakType kind, std::string reason);
// The full-screen overlay of the running break request said it is on screen: a light card that
// stood in for it while it was slow goes, so that one break is one surface.
void retire_light_card_fallback(const AppHandle& app);
runtime::Task<void> fullscreen_ack_timeout(AppHandle app, SurfaceRequest request, std::string route, BreakType kind);

// --- concealment and previews ----------------------------------------------------------------

// Hides (keeps) every overlay window ("overlay-<n>") and forgets the overlay route.
shell::Status conceal_overlay_windows(const AppHandle& app);
// Closes the light-card preview and hides the overlay previews; never fails.
void conceal_break_overlay_previews(const AppHandle& app);
shell::Status hide_light_break_preview(const AppHandle& app);
// For a request found stale: forgets its intent and takes down what it put on screen, unless a
// newer request owns the intent and with it the windows.
void conceal_stale_break_requests(const AppHandle& app, const SurfaceRequest& request);

// The settings page's preview: overlays on every monitor, or the light card in light mode.
shell::Status show_break_overlay_preview(const AppHandle& app);

// --- pre-break warning and cursor badge ------------------------------------------------------

// Shows the pre-break countdown for the coming break of `state` (the scheduler's latest
// working state): sound, "prebreak" window, cursor badge, "pre-break-warning" event. Writes the
// coming break's kind and the countdown's end into the listener's cells; with the pre-break
// switch off nothing happens and the cells stay as they are.
void show_prebreak_warning(const AppHandle& app, const TimerState& state, std::optional<BreakType>& prebreak_kind,
                           std::optional<runtime::UnixNanos>& prebreak_deadline);
// Closes the pre-break window and the badge; always succeeds.
void hide_prebreak_ui(const AppHandle& app);
// The break is seconds away: the shell gets ready to make pages and, for a full-screen break,
// the overlay windows get their pages hidden (prepare_overlay_windows), so that the break does
// not wait for the web engine and a load. The countdown does it when it shows; without one, the
// timer listener does it a little before the break.
void prepare_break_windows(const AppHandle& app);
shell::Status position_prebreak_window(const AppHandle& app);
// The break is seconds away: every monitor's overlay window that is not on screen gets a page now,
// still hidden: the overlay page in standby, with the settings' theme when it is a built-in one,
// so that the break does not wait for a renderer, a page load or its picture.
void prepare_overlay_windows(const AppHandle& app);
// Keeps the badge next to the pointer every 33 ms while a badge exists; ends when none does.
runtime::Task<void> run_cursor_badge_task(AppHandle app);

// --- full break on request -------------------------------------------------------------------

// true: the full break was presented (or its presentation handled a stale request); false: the
// timer was in no state for it; an error text in the two failure cases.
shell::Result<bool> take_full_break(const AppHandle& app, AppState& state, const AnalyticsSink& analytics);

}  // namespace tovrane
