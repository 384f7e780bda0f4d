#pragma once
// The posture reminder's flash: a dimmed layer on every monitor with the application icon and a
// one-line label, gone by itself after the posture flash duration. The shell draws the windows
// (shell/native_overlays.h); this part picks the label and the duration, lays out one window per
// monitor and takes the flash down again.
//
// Every flash has a generation of its own, and its timed hide takes down only that flash: a
// flash started before an older one's hide fires keeps its full time on screen.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "runtime/executor.h"
#include "shell/host.h"
#include "shell/native_overlays.h"
#include "surfaces/break_windows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovrane {

inline constexpr std::uint32_t kDefaultPostureFlashMs = 600;
inline constexpr std::string_view kDefaultPostureLabel = "Posture reminder";

// The wait before the timed hide is the break windows' (break_windows_environment(app).sleep).

// The advanced customization's "postureFlashDurationMs" when it sets one, else the setting.
std::uint32_t effective_posture_flash_duration_ms(const AppState& state);
// The reminder-text override "posture.label" for the settings' locale, else the back end's
// "tray-label-posture" message in that locale.
std::string posture_flash_label(const AppState& state);
// One rect per monitor, in the monitor list's order, each logged.
std::vector<shell::NativeOverlayRect> build_posture_overlay_rects(const std::vector<MonitorInfo>& monitors);

// Puts the flash on every monitor and schedules its hide. Callers hold posture_flash_lock().
runtime::Task<shell::Status> show_posture_flash_overlays(AppHandle app);

}  // namespace tovrane
