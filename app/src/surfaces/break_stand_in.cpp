#include "surfaces/break_stand_in.h"

#include "i18n/i18n.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/break_windows.h"
#include "surfaces/posture_flash.h"
#include "surfaces/surface_intent.h"

#include <fmt/format.h>

#include <future>
#include <vector>

namespace tovrane {

namespace {

constexpr std::string_view kStandInTarget = "tovrane_lib::break_surface";

// The break's page windows that should be on screen: the overlays of the break (not the
// settings page's previews) and the light card.
std::vector<std::string> wanted_break_windows(shell::ShellHost& shell) {
  std::vector<std::string> out;
  for (const std::string& label : shell.window_labels()) {
    if (!parse_overlay_window_index(label) && label != kLightBreakLabel) continue;
    if (shell.is_visible(label).value_or(false)) out.push_back(label);
  }
  return out;
}

}  // namespace

std::string break_stand_in_text(std::string_view locale, BreakType kind, std::uint32_t remaining_seconds) {
  const std::string mmss = fmt::format("{}:{:02}", remaining_seconds / 60, remaining_seconds % 60);
  return i18n::translate(locale, kind == BreakType::Long ? "break-stand-in-long" : "break-stand-in-short",
                         {{"mmss", mmss}});
}

void BreakStandIn::review(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now) {
  auto state = app.state();
  // Drawn at once as its host went: kept up (and redrawn) from here as if drawn here.
  if (drawn_at_once_.exchange(false)) {
    shown_ = true;
    if (!off_screen_since_) off_screen_since_ = now;
  }
  const auto kind = break_type_of(latest.state);
  const bool paused_by_hand = latest.is_paused && latest.pause_reason == PauseReason::Manual;
  const auto intent = state ? current_break_surface_intent(*state) : std::nullopt;
  if (!state || !kind || paused_by_hand || !intent || intent->status == BreakSurfaceStatus::SuppressedPending) {
    take_down(app, "the break is over or held back");
    return;
  }
  const std::vector<std::string> wanted = wanted_break_windows(app.shell());
  bool on_screen = false;
  for (const std::string& label : wanted) {
    if (app.shell().is_on_screen(label).value_or(false)) {
      on_screen = true;
      break;
    }
  }
  // Nothing of the break should be on screen (the user closed the card), or it is: nothing to
  // stand in for.
  if (wanted.empty() || on_screen) {
    take_down(app, on_screen ? "the break's windows are on screen again" : "the break shows no window");
    return;
  }
  if (!off_screen_since_) off_screen_since_ = now;
  const auto off_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now - *off_screen_since_));
  if (!shown_ && off_for < after_) return;

  shell::Status drawn = shell::Status::failure("the event loop is not running");
  try {
    drawn = app.shell().post_and_wait([&] { return draw(app, *state, *kind, latest.remaining_seconds); });
  } catch (const std::future_error&) {
  }
  if (!drawn) {
    if (!shown_) {
      log::error(kStandInTarget, "Failed to draw the break while its windows are not on screen",
                 {{"error", drawn.error()}, {"windows", wanted}});
    }
    return;
  }
  if (shown_) return;
  shown_ = true;
  note_drawn(app, *state, *kind, *intent, wanted, off_for);
}

void BreakStandIn::window_left_screen(const AppHandle& app, std::string_view label) {
  if (!parse_overlay_window_index(label) && label != kLightBreakLabel) return;
  auto state = app.state();
  if (!state || !state->scheduler) return;
  const TimerState latest = state->scheduler->get_state();
  const auto kind = break_type_of(latest.state);
  const bool paused_by_hand = latest.is_paused && latest.pause_reason == PauseReason::Manual;
  const auto intent = current_break_surface_intent(*state);
  if (!kind || paused_by_hand || !intent || intent->status == BreakSurfaceStatus::SuppressedPending) return;
  // Once is enough: the break's other windows go with the same host.
  if (drawn_at_once_ || shown_) return;
  const shell::Status drawn = draw(app, *state, *kind, latest.remaining_seconds);
  if (!drawn) {
    log::error(kStandInTarget, "Failed to draw the break while its windows are not on screen",
               {{"error", drawn.error()}, {"windows", std::vector<std::string>{std::string(label)}}});
    return;
  }
  drawn_at_once_ = true;
  note_drawn(app, *state, *kind, *intent, wanted_break_windows(app.shell()), std::chrono::milliseconds(0));
}

shell::Status BreakStandIn::draw(const AppHandle& app, const AppState& state, BreakType kind,
                                 std::uint32_t remaining_seconds) {
  auto overlays = app.services().native_overlays;
  if (!overlays) return shell::Status::failure("no native overlays");
  auto monitors = list_monitors(app);
  if (!monitors || monitors.value().empty()) return shell::Status::failure("no monitor");
  std::vector<shell::NativeOverlayRect> rects;
  for (const MonitorInfo& m : monitors.value()) {
    rects.push_back({static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height), m.x, m.y,
                     m.scale_factor > 0 ? m.scale_factor : 1.0});
  }
  const std::string locale = state.settings ? settings::current_settings(*state.settings).locale : std::string("en-US");
  return overlays->show_break_stand_in(rects, break_stand_in_text(locale, kind, remaining_seconds));
}

void BreakStandIn::note_drawn(const AppHandle& app, AppState& state, BreakType kind,
                              const ActiveBreakSurfaceIntent& intent, const std::vector<std::string>& windows,
                              std::chrono::milliseconds off_for) {
  log::warn(kStandInTarget, "The break's windows are not on screen; the break is drawn without them",
            {{"windows", windows}, {"off_screen_ms", off_for.count()}, {"token", intent.token}});
  // Shown now: a request that was still waiting for its page has fallen back to this.
  if (is_surface_request_pending(app, intent.token, intent.request_id, kind)) {
    set_break_surface_intent_status(app, state, intent.token, intent.request_id, BreakSurfaceStatus::FallbackNotified,
                                    "native-stand-in: break windows not on screen");
  }
}

void BreakStandIn::take_down(const AppHandle& app, std::string_view why) {
  off_screen_since_.reset();
  if (!shown_) return;
  shown_ = false;
  auto overlays = app.services().native_overlays;
  if (overlays) app.shell().post([overlays] { overlays->hide_break_stand_in(); });
  log::info(kStandInTarget, "The break is no longer drawn without its windows", {{"reason", std::string(why)}});
}

}  // namespace tovrane
