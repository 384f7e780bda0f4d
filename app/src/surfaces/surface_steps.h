#pragma once
// The plain window work that takes break surfaces down: concealing the overlays, closing the
// light-break card, the wellness nudge and the pre-break surfaces. The shutdown clean-up and the
// skip command both run these steps.
#include "context/app_handle.h"
#include "runtime/required.h"
#include "shell/host.h"

#include <functional>
#include <string_view>

namespace tovrane {

// The break-surface operations the clean-up runs (their bodies belong to the break surfaces).
struct SurfaceSteps {
  Required<std::function<shell::Status(const AppHandle&)>> conceal_overlay_windows;
  Required<std::function<void(const AppHandle&)>> conceal_break_overlay_previews;  // never fails
  Required<std::function<shell::Status(const AppHandle&)>> close_light_break_window;
  Required<std::function<shell::Status(const AppHandle&)>> close_wellness_nudge_window;
  Required<std::function<shell::Status(const AppHandle&)>> hide_light_break_preview;
  Required<std::function<void(const AppHandle&)>> hide_prebreak_ui;  // never fails
};

// The window operations of those steps as far as they are plain window work.
SurfaceSteps default_surface_steps();

// A break-surface label begins "overlay-", "overlay-preview-" or "posture-" (and is at least 8
// bytes long), or is exactly "mini-panel".
bool is_break_surface_label(std::string_view label);
// A break-surface label on the platform "windows".
bool is_concealable_label(std::string_view platform, std::string_view label);

}  // namespace tovrane
