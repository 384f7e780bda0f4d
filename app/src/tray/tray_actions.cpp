/*
 * Carries out a click on a tray menu entry, which arrives as the entry's id.
 * handle_tray_menu_event logs and reports the id, then runs down a chain of comparisons to the
 * matching action. Ids that stand for a pause go through pause_duration_for_menu_id, and pause()
 * turns the result into a call on the scheduler. Actions that need the application state do
 * nothing when app.state() is empty. Every path except quitting ends by refreshing the tray, so
 * the menu shows the new state.
 */
#include "tray/tray.h"
#include "updates/update_tray_item.h"

#include "logging/logging.h"
#include "runtime/time_scale.h"
#include "settings/settings_store.h"
#include "settings/working_hours.h"
#include "surfaces/page_events.h"

#include <chrono>
#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view T = kTrayLogTarget;
constexpr std::string_view kSource = "tray";

void pause(AppState& state, const TrayPauseDuration& duration) {
  // A copy of the settings is taken for every pause; only the rest-of-day pause reads it.
  const settings::AppSettings s = settings::current_settings(*state.settings);
  BreakScheduler& scheduler = *state.scheduler;
  switch (duration.kind) {
    case TrayPauseDuration::Kind::Indefinitely: scheduler.pause_manually(); return;
    // Half an hour of pause is schedule time; the rest of the day ends at an hour of the real day.
    case TrayPauseDuration::Kind::Seconds:
      // The 1800 of the half-hour entry is schedule time, so the scheduler's scale converts it
      // first. The rest-of-day span below is measured against the wall clock and is passed on
      // unscaled.
      scheduler.pause_for(scheduler.time_scale().real(std::chrono::seconds(duration.seconds)));
      return;
    case TrayPauseDuration::Kind::RestOfDay: {
      const settings::PauseDuration rest =
          settings::rest_of_day_pause_duration(s.working_hours, scheduler.wall_clock().now(), scheduler.calendar());
      // With less than one whole second left no pause starts: 0 seconds and 900000000 nanoseconds
      // is dropped, while 1 second and the same fraction pauses for 1.9 seconds.
      if (rest.seconds < 1) return;
      scheduler.pause_for(std::chrono::seconds(rest.seconds) + std::chrono::nanoseconds(rest.nanoseconds));
      return;
    }
  }
}

void toggle_no_interruptions(const AppHandle& app, AppState& state, const TrayEnvironment& env) {
  // The new value is worked out once, so the stored flag, the log, the page event and the
  // analytics all report the same one.
  const bool enabled = !state.no_interruptions->load();
  state.no_interruptions->store(enabled);
  log::info(T, "No Interruptions Mode toggled from tray", {{"enabled", enabled}});
  page_events::emit<page_events::NoInterruptionsChanged>(app.shell(), enabled);

  nlohmann::json properties = {{"enabled", enabled}, {"source", kSource}};
  const auto now = env.monotonic_clock->now();
  // The duration is added only when mark_no_interruptions returns one; otherwise the property is
  // absent rather than zero.
  if (auto lasted = mark_no_interruptions(state, enabled, now)) properties["duration_seconds"] = *lasted;
  env.analytics("no_interruptions_mode_toggled", std::move(properties));
}

}  // namespace

// An id that is no pause gives nullopt, which lets the caller use this as one test in its chain.
// The seconds count only for Kind::Seconds; the other kinds carry a 0 that pause() does not read.
std::optional<TrayPauseDuration> pause_duration_for_menu_id(std::string_view id) {
  using K = TrayPauseDuration::Kind;
  if (id == tray_id::kPauseIndefinitely) return TrayPauseDuration{K::Indefinitely, 0};
  if (id == tray_id::kPause30Min) return TrayPauseDuration{K::Seconds, 1800};
  if (id == tray_id::kPause1H) return TrayPauseDuration{K::Seconds, 3600};
  if (id == tray_id::kPause2H) return TrayPauseDuration{K::Seconds, 7200};
  if (id == tray_id::kPause4H) return TrayPauseDuration{K::Seconds, 14400};
  if (id == tray_id::kPauseRestOfDay) return TrayPauseDuration{K::RestOfDay, 0};
  return std::nullopt;
}

void handle_tray_menu_event(const AppHandle& app, const std::string& id, const TrayEnvironment& env) {
  log::debug(T, "Tray menu action invoked", {{"menu_item", id}});
  env.analytics("tray_action_clicked", {{"action", id}});

  // Quitting reports the end of the session before it requests the shutdown, and returns without
  // the tray refresh.
  if (id == tray_id::kQuit) {
    env.analytics("app_session_ended", {{"exit_source", "tray_quit"}});
    env.request_shutdown(app, "tray_quit");
    return;
  }
  if (id == tray_id::kResume) {
    if (auto state = app.state()) state->scheduler->resume_from_pause();
  } else if (id == tray_id::kSettings) {
    log::debug(T, "Settings menu item clicked from tray");
    env.open_settings_window(app, std::string("/settings"), std::string(kSource));
  } else if (auto duration = pause_duration_for_menu_id(id)) {
    if (auto state = app.state()) pause(*state, *duration);
  } else if (id == tray_id::kNoInterruptions) {
    if (auto state = app.state()) toggle_no_interruptions(app, *state, env);
  } else if (id == tray_id::kGamificationSummary) {
    log::debug(T, "Gamification summary menu item clicked from tray");
    env.open_settings_window(app, std::string("/settings?section=statistics"), std::string(kSource));
    // The settings window is shown by posted work; the request follows it in the same queue, so
    // a page already loaded hears it after the window has come forward at that address.
    app.shell().post(
        [app] { page_events::emit<page_events::SettingsSectionRequested>(app.shell(), "statistics"); });
  } else if (id == tray_id::kUpdateAvailable) {
    log::debug(T, "Update available menu item clicked from tray");
    std::optional<std::string> version;
    // A missing item and an item without a version both leave this empty, and the event then
    // carries a JSON null.
    if (auto item = app.services().update_tray_item->get()) version = item->latest_version();
    env.analytics("update_clicked",
                  {{"source", kSource}, {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)}});
    env.open_settings_window(app, std::string("/settings?section=about"), std::string(kSource));
  }

  // This also runs for an id that matched nothing. A failure is only logged, because the action
  // itself has already been carried out.
  if (shell::Status refreshed = update_tray_status(app); !refreshed) {
    log::warn(T, "Failed to update tray status after menu action", {{"error", refreshed.error()}});
  }
}

}  // namespace tovrane
