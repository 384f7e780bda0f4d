/*
 * Sorts window labels into break surfaces and others, and bundles the take-down functions into a
 * SurfaceSteps value that callers can run or replace entry by entry.
 */
#include "surfaces/surface_steps.h"

#include "context/app_state.h"
#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"
#include "surfaces/break_windows.h"

namespace tovrane {

namespace {

constexpr std::string_view kMiniPanel = "mini-panel";

// substr clamps to the length of s, so a label shorter than the prefix compares unequal and
// nothing is thrown.
bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool is_break_surface_label(std::string_view label) {
  if (label == kMiniPanel) return true;
  // The shortest prefixes, "overlay-" and "posture-", are 8 bytes, so a shorter label cannot
  // match. The bare prefix "overlay-" has exactly 8 and is accepted.
  if (label.size() < 8) return false;
  return has_prefix(label, "overlay-") || has_prefix(label, "overlay-preview-") || has_prefix(label, "posture-");
}

bool is_concealable_label(std::string_view platform, std::string_view label) {
  return platform == "windows" && is_break_surface_label(label);
}

SurfaceSteps default_surface_steps() {
  return {
      .conceal_overlay_windows = [](const AppHandle& app) { return conceal_overlay_windows(app); },
      .conceal_break_overlay_previews = [](const AppHandle& app) { conceal_break_overlay_previews(app); },
      .close_light_break_window = [](const AppHandle& app) { return close_light_break_window(app); },
      .close_wellness_nudge_window = [](const AppHandle& app) { return close_wellness_nudge_window(app); },
      .hide_light_break_preview = [](const AppHandle& app) { return hide_light_break_preview(app); },
      .hide_prebreak_ui = [](const AppHandle& app) { hide_prebreak_ui(app); },
  };
}

}  // namespace tovrane
