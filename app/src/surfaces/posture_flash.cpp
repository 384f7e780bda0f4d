/*
 * Shows a posture flash on the monitors and takes it down after a wait.
 * show_posture_flash_overlays() first gathers monitors, duration and label, then posts the show to
 * the shell; that posted step spawns the timed hide, which posts back to the shell when its wait
 * ends. The generation counter is the state that successive flashes share, and its number travels
 * with both the show and the hide.
 */
#include "surfaces/posture_flash.h"

#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"
#include "settings/advanced_customization.h"
#include "settings/settings_store.h"
#include "i18n/i18n.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view kPostureSurfaceTarget = "tovrane_lib::break_surface";
constexpr std::string_view kOverlayTarget = "tovrane_lib::native_overlay";

std::atomic<std::uint64_t> g_generation{0};

struct PostureFlashEnvironment {
  // The wait before the timed hide.
  std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep;
};

// Copies the sleep function out, so the waiting task holds its own and not a reference into the
// break windows' environment.
PostureFlashEnvironment environment(const AppHandle& app) { return {break_windows_environment(app).sleep}; }

// Everything is taken by value because the coroutine goes on after the posted step that spawned it
// has finished.
runtime::Task<void> schedule_posture_flash_hide(AppHandle app, std::uint32_t duration_ms, std::uint64_t generation,
                                                PostureFlashEnvironment env) {
  co_await env.sleep(std::chrono::milliseconds(duration_ms));
  auto overlays = app.services().native_overlays;
  if (!overlays) co_return;
  app.shell().post([overlays, generation] {
    add_window_action_breadcrumb("posture-native", "hide", "show_posture_flash");
    // The generation decides what happens: if flash 2 was shown while flash 1 was waiting, the
    // hide for 1 returns false and flash 2 stays up.
    if (overlays->hide_posture_overlays(generation)) {
      log::debug(kOverlayTarget, "Native posture overlay hidden", {{"generation", generation}});
    } else {
      log::debug(kOverlayTarget, "Native posture overlay already replaced", {{"generation", generation}});
    }
  });
}

}  // namespace

// Reads the settings pointer without a test, as posture_flash_label() does, so callers must check
// it first. Without an advanced customization, custom stays empty and the stored setting applies.
std::uint32_t effective_posture_flash_duration_ms(const AppState& state) {
  const settings::AppSettings s = settings::current_settings(*state.settings);
  std::optional<std::uint32_t> custom;
  if (state.advanced_customization) custom = state.advanced_customization->timers.posture_flash_duration_ms;
  return advanced_customization::effective_value(custom, s.posture_flash_duration_ms);
}

std::string posture_flash_label(const AppState& state) {
  const settings::AppSettings s = settings::current_settings(*state.settings);
  if (state.advanced_customization) {
    // An override that yields no text falls through to the translated message below.
    if (auto text = advanced_customization::render_reminder_copy_override(state.advanced_customization->copy, s.locale,
                                                                          "posture.label")) {
      return *text;
    }
  }
  return i18n::translate(s.locale, "tray-label-posture");
}

std::vector<shell::NativeOverlayRect> build_posture_overlay_rects(const std::vector<MonitorInfo>& monitors) {
  std::vector<shell::NativeOverlayRect> rects;
  rects.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorInfo& m = monitors[i];
    log::info(kPostureSurfaceTarget, "Creating native posture overlay window",
              {{"label", "posture-native-" + std::to_string(i)},
               {"monitor_name", m.name},
               {"monitor_width", m.width},
               {"monitor_height", m.height},
               {"monitor_x", m.x},
               {"monitor_y", m.y},
               {"monitor_scale_factor", m.scale_factor},
               {"platform", "linux"}});
    // Size and position pass through unscaled. A scale factor of zero or less becomes 1.0, so a
    // 1920 by 1080 monitor reporting 0 is laid out as 1920 by 1080 at 1.0.
    rects.push_back({static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height), m.x, m.y,
                     m.scale_factor > 0 ? m.scale_factor : 1.0});
  }
  return rects;
}

runtime::Task<shell::Status> show_posture_flash_overlays(AppHandle app) {
  auto monitors = list_monitors(app);
  if (!monitors) co_return shell::Status::failure("Failed to get monitors: " + monitors.error());
  log::info(kPostureSurfaceTarget, "Showing posture flash overlays",
            {{"monitors", monitors.value().size()}, {"native_posture_overlay", true}});

  // These defaults, 600 ms and a fixed English label, remain in use when the application state or
  // its settings are not there, so the flash still appears.
  std::uint32_t duration_ms = kDefaultPostureFlashMs;
  std::string label(kDefaultPostureLabel);
  if (auto state = app.state(); state && state->settings) {
    duration_ms = effective_posture_flash_duration_ms(*state);
    label = posture_flash_label(*state);
  }
  std::vector<shell::NativeOverlayRect> rects = build_posture_overlay_rects(monitors.value());
  add_window_action_breadcrumb("posture-native", "show", "show_posture_flash");

  auto overlays = app.services().native_overlays;
  // Returns before a generation is taken or anything is posted, so this failure leaves a flash
  // already on screen alone.
  if (!overlays) co_return shell::Status::failure("Failed to dispatch native posture overlay: no native overlays");
  // fetch_add returns the value before the addition, hence the extra 1: the first flash gets 1,
  // the next 2. Being atomic, it gives overlapping calls different numbers.
  const std::uint64_t generation = g_generation.fetch_add(1) + 1;
  const PostureFlashEnvironment env = environment(app);
  // The flash's time starts once the windows are up: a busy main thread may take a second or more
  // to get to them, and a wait started at the ask would then cut a short flash to nothing. The
  // hide is scheduled after a failed show too, for whatever of it did reach the screen.
  app.shell().post([app, overlays, rects = std::move(rects), label = std::move(label), generation, duration_ms, env] {
    if (shell::Status s = overlays->show_posture_overlays(rects, label, generation); !s) {
      log::warn(kOverlayTarget, "Failed to show native posture overlays", {{"error", s.error()}});
    } else {
      log::debug(kOverlayTarget, "Native posture overlay shown",
                 {{"monitors", rects.size()}, {"generation", generation}});
    }
    app.executor().spawn([app, duration_ms, generation, env] {
      return schedule_posture_flash_hide(app, duration_ms, generation, env);
    }, "posture_flash_hide");
  });
  // Success means the show was posted, not that it is visible. A later failure to show reaches the
  // log and not the caller.
  co_return shell::success();
}

}  // namespace tovrane
