// The light break: a card in a corner of the primary monitor instead of the full-screen overlay,
// its preview for the settings page, and the card's way to the full break.
#include "surfaces/break_windows.h"

#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/break_windows_parts.h"
#include "surfaces/guided_breaks.h"
#include "surfaces/surface_intent.h"

namespace tovrane {

using namespace break_windows_detail;

namespace {

// Logical pixels, shared by the real card and its settings preview, so the preview has the size
// the user will get.
constexpr shell::LogicalSize kLightCardSize{380, 380};

}  // namespace

// The label is fixed, so later calls find, close or show this card through kLightBreakLabel alone.
// The route is left to the caller because it carries the break type, while the preview below has a
// constant route.
shell::Status create_light_break_window(const AppHandle& app, std::string_view route,
                                        settings::LightBreakPosition position) {
  return create_card_window(app, kLightBreakLabel, route, "Tovrane Break", kLightCardSize, position,
                            "Failed to create light break window: ", true);
}

shell::Status create_light_break_preview_window(const AppHandle& app, settings::LightBreakPosition position) {
  return create_card_window(app, kLightBreakPreviewLabel, kLightBreakPreviewRoute, "Tovrane Break", kLightCardSize,
                            position, "Failed to create light break window: ", false);
}

// A missing window counts as success, so callers can ask for the close without looking first. An
// error therefore means a card was there and the shell could not close it.
shell::Status close_light_break_window(const AppHandle& app) {
  if (!app.shell().has_window(kLightBreakLabel)) return shell::success();
  log::debug(kMonitorTarget, "Closing light break notification window");
  if (auto s = app.shell().close(kLightBreakLabel); !s) return fail("Failed to close light break: " + s.error());
  return shell::success();
}

// Creates the card, confirms that it exists, shows it without activation and then runs the show
// hook. The first failing step ends the chain and its error goes back to the caller; a request
// during shutdown counts as success and opens nothing.
shell::Status show_light_break_notification(const AppHandle& app, BreakType kind) {
  if (shutting_down(app)) {
    log::debug(kSurfaceTarget, "Skipping light break notification during shutdown");
    return shell::success();
  }
  // Stands when the application state or its settings are not available, so the card still gets a
  // corner.
  settings::LightBreakPosition position = settings::LightBreakPosition::BottomRight;
  if (auto state = app.state(); state && state->settings) {
    position = settings::current_settings(*state->settings).light_break_position;
  }
  const std::string route = "light-break?type=" + std::string(json_name(kind));
  if (auto s = create_light_break_window(app, route, position); !s) return s;
  // A card that is not on the screen is a failed surface, so the break's intent says so instead
  // of claiming the user saw it.
  if (!app.shell().has_window(kLightBreakLabel)) return shell::Status::failure("Light break window was not created");
  // The card never takes the keyboard from what the user is typing into.
  if (auto shown = app.shell().show_without_activating(kLightBreakLabel); !shown) return shown;
  (void)app.shell().eval_script(kLightBreakLabel, kShowHookScript);
  // The hook script's result is discarded above: by then the card is on the screen, which is what
  // success means here.
  return shell::success();
}

shell::Status hide_light_break_preview(const AppHandle& app) { return close_if_present(app, kLightBreakPreviewLabel); }

// --- full break on request ---------------------------------------------------------------------

shell::Result<bool> take_full_break(const AppHandle& app, AppState& state, const AnalyticsSink& analytics) {
  // State and configuration are read once, so the eligibility test and the recorded intent rest on
  // the same values. The timer can still move on meanwhile, which is why the result of
  // start_break_now is checked further down.
  const TimerState snapshot = state.scheduler->get_state();
  const SchedulerConfig config = state.scheduler->get_config();

  std::optional<BreakType> kind;
  bool set_pending = false;
  switch (snapshot.state) {
    case TimerPhase::Working:
    case TimerPhase::PreBreakWarning: {
      // While working, a break may start early only inside the warning window or in the last two
      // seconds. With notifications enabled and a warning of 60 seconds, 45 remaining is eligible
      // and 90 is not; with them disabled, 45 is refused and 1 is accepted.
      const bool eligible = snapshot.state == TimerPhase::PreBreakWarning || snapshot.remaining_seconds < 2 ||
                            (config.pre_break_notification_enabled &&
                             snapshot.remaining_seconds <= config.pre_break_warning_seconds);
      if (eligible) {
        kind = next_break_type(snapshot.breaks_completed, config.breaks_until_long);
        // set_pending records that this call stored the pending kind. The failure paths below
        // clear it only in that case, so a request made during a running break leaves the stored
        // value alone.
        state.pending_manual_break->set(*kind);
        set_pending = true;
      }
      break;
    }
    // A break is already running, so its kind comes from the phase and nothing is made pending.
    case TimerPhase::ShortBreak:
    case TimerPhase::LongBreak: kind = break_type_of(snapshot.state); break;
    default: break;
  }

  // No break is due or running, so the card that offered one is out of date. Failing to close it
  // is only logged, because the answer is false either way.
  if (!kind) {
    if (auto s = close_light_break_window(app); !s) {
      log::debug(kAppTarget, "Failed to hide stale light break notification", {{"error", s.error()}});
    }
    return false;
  }

  // Recorded before the card is closed, so that a failed close has an intent to be marked Failed
  // on.
  record_active_break_surface_intent(app, state, snapshot, config, *kind, BreakSurfaceSource::Manual);

  // The card has to go before the scheduler is touched. If it cannot be closed, the pending kind
  // is withdrawn, the intent gets the error and no break is started by this call.
  if (auto s = close_light_break_window(app); !s) {
    if (set_pending) state.pending_manual_break->set(std::nullopt);
    if (auto intent = current_break_surface_intent(state)) {
      set_break_surface_intent_status(app, state, intent->token, intent->request_id, BreakSurfaceStatus::Failed,
                                      s.error());
    }
    return shell::Result<bool>::failure(s.error());
  }

  // An empty result means the scheduler did not start a break. The pending kind and the intent are
  // both undone, so neither outlives the refused request, and the caller gets false rather than an
  // error.
  const auto started = state.scheduler->start_break_now();
  if (!started) {
    if (set_pending) state.pending_manual_break->set(std::nullopt);
    clear_active_break_surface_intent(app, state);
    log::debug(kAppTarget, "Ignoring stale take-full-break request after light notification closed");
    return false;
  }
  // The state is read again because the snapshot was taken before start_break_now.
  if (auto experience = ensure_break_experience(app, state, state.scheduler->get_state(), analytics)) {
    track_guided_break_take_full_break(*experience, analytics);
  }

  // The kind comes from what the scheduler started, not from the earlier estimate. Fullscreen is
  // passed explicitly, so this request does not depend on a configured mode. Only an unavailable
  // application state becomes an error; after other surface failures the break has still started,
  // so the result stays true.
  auto shown = show_break_surface(app, started->first, BreakSurfaceSource::Manual, settings::BreakMode::Fullscreen);
  if (!shown && shown.error() == kAppStateUnavailable) return shell::Result<bool>::failure(shown.error());
  return true;
}

}  // namespace tovrane
