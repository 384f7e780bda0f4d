#include "surfaces/surface_steps.h"

#include "context/app_state.h"
#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"

namespace tovrane {

namespace {

constexpr std::string_view kMiniPanel = "mini-panel";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Hides every window whose label begins with `prefix`; stops at the first failure.
shell::Status hide_prefixed(const AppHandle& app, std::string_view prefix, bool log_each) {
  for (const std::string& label : app.shell().window_labels()) {
    if (!starts_with(label, prefix)) continue;
    if (log_each) {
      log::debug("tovrane_lib::break_surface", "Concealing overlay window", {{"label", label}});
      add_window_action_breadcrumb(label, "hide", "conceal_transient_window");
    }
    if (auto s = app.shell().hide(label); !s) return s;
  }
  return shell::success();
}

shell::Status close_if_present(const AppHandle& app, std::string_view label) {
  if (!app.shell().has_window(label)) return shell::success();
  return app.shell().close(label);
}
}  // namespace

bool is_break_surface_label(std::string_view label) {
  if (label == kMiniPanel) return true;
  if (label.size() < 8) return false;
  return starts_with(label, "overlay-") || starts_with(label, "overlay-preview-") || starts_with(label, "posture-");
}

bool is_concealable_label(std::string_view platform, std::string_view label) {
  return platform == "windows" && is_break_surface_label(label);
}

SurfaceSteps default_surface_steps() {
  SurfaceSteps s;
  s.conceal_overlay_windows = [](const AppHandle& app) -> shell::Status {
    if (auto r = hide_prefixed(app, "overlay-", true); !r) return r;
    if (auto state = app.state()) state->overlay_route->set(std::nullopt);
    return shell::success();
  };
  s.hide_light_break_preview = [](const AppHandle& app) { return close_if_present(app, "light-break"); };
  s.conceal_break_overlay_previews = [hide_preview = s.hide_light_break_preview](const AppHandle& app) {
    (void)hide_preview(app);
    (void)hide_prefixed(app, "overlay-preview-", false);
  };
  s.close_light_break_window = [](const AppHandle& app) -> shell::Status {
    if (!app.shell().has_window("light-break")) return shell::success();
    log::debug("tovrane_lib::monitor", "Closing light break notification window");
    if (auto r = app.shell().close("light-break"); !r) return shell::Status::failure("Failed to close light break: " + r.error());
    return shell::success();
  };
  s.close_wellness_nudge_window = [](const AppHandle& app) -> shell::Status {
    if (!app.shell().has_window("wellness-nudge")) return shell::success();
    log::debug("tovrane_lib::monitor", "Closing wellness nudge window");
    if (auto r = app.shell().close("wellness-nudge"); !r) {
      return shell::Status::failure("Failed to close wellness nudge: " + r.error());
    }
    return shell::success();
  };
  s.hide_prebreak_ui = [](const AppHandle& app) {
    (void)close_if_present(app, "prebreak");
    (void)close_if_present(app, "cursor-badge");
  };
  return s;
}

}  // namespace tovrane
