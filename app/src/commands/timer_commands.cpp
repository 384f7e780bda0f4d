/*
 * Carries out the page's timer controls and break actions. The plain controls go straight to the
 * scheduler, while the break actions first check the user's break discipline, then ask the
 * scheduler whether a break is running, and change the scheduler and the break windows in an order
 * that depends on the action. Scheduler, settings and statistics are reached through AppState,
 * windows and analytics through TimerCommandDeps. A break can end between the check and the
 * action, so skip and snooze both have a path for a request that comes too late.
 */
#include "commands/timer_commands.h"

#include "commands/groups.h"
#include "commands/skip_break.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "statistics/statistics.h"

#include <memory>
#include <string>

namespace tovrane::commands {

namespace {

constexpr std::string_view kTimerCommandsTarget = "tovrane_lib";

using settings::BreakDiscipline;

// Reads the settings anew on each call, so a changed discipline applies from the next command.
BreakDiscipline discipline_of(AppState& state) {
  return settings::current_settings(*state.settings).break_discipline;
}

bool on_break(const AppState& state) { return is_break_phase(state.scheduler->get_state().state); }

// A snooze that finds its break already over is a stale request, not an error for the page.
Outcome<void> snooze_unless_stale(AppState& state, std::uint32_t seconds) {
  // The callers have already seen a break running, but it can end before this call. Only the error
  // equal to kSnoozeOutsideBreak counts as that case; other errors still reach the page.
  const runtime::Status r = state.scheduler->snooze(seconds);
  if (r.ok()) return done();
  if (r.error() == kSnoozeOutsideBreak) {
    log::debug(kTimerCommandsTarget, "Ignoring stale snooze request after break ended", {{"error", r.error()}});
    return done();
  }
  return fail(r.error());
}

// For windows whose failure to hide must not fail the command, because the break is already
// skipped or over by then.
void log_failed(const shell::Status& s, std::string_view message) {
  if (!s) log::debug(kTimerCommandsTarget, message, {{"error", s.error()}});
}

}  // namespace

// The setting is also handed to effective_value as the fallback. With no customization and a
// setting of 5 minutes, the result is 5 × 60 = 300.
std::uint32_t light_break_snooze_seconds(const AppState& state) {
  const std::uint32_t setting = settings::current_settings(*state.settings).snooze_duration_minutes;
  const std::uint32_t minutes =
      state.advanced_customization
          ? advanced_customization::effective_value(state.advanced_customization->timers.light_break_snooze_duration_minutes,
                                                    setting)
          : setting;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(minutes) * 60u);
}

Outcome<void> postpone_break(const AppHandle& app, AppState& state, std::uint32_t seconds,
                             const TimerCommandDeps& deps) {
  if (discipline_of(state) == BreakDiscipline::Strict) return fail(std::string(kPostponeNotAllowed));
  // The scheduler goes first: if it refuses, the pre-break window stays up, so the user can still
  // act on it.
  if (const runtime::Status r = state.scheduler->postpone(seconds); !r.ok()) return fail(r.error());
  deps.surfaces->hide_prebreak_ui(app);
  return done();
}

Outcome<void> skip_active_break(const AppHandle& app, AppState& state, const TimerCommandDeps& deps) {
  // Stricter than postpone and snooze, which refuse only Strict: here every discipline but Relaxed
  // is refused.
  if (discipline_of(state) != BreakDiscipline::Relaxed) return fail(std::string(kSkipNotAllowed));
  SurfaceOps& surfaces = *deps.surfaces;
  if (on_break(state)) {
    // An empty result means there was no break left to skip. Control then falls through to the
    // tidying below, and no skipped break is recorded.
    if (const auto kind = state.scheduler->skip_remaining_break(SkipSource::Unknown)) {
      if (state.statistics) state.statistics->record_break(*kind, statistics::BreakOutcome::Skipped);
      surfaces.hide_prebreak_ui(app);
      log_failed(surfaces.conceal_overlay_windows(app), "Failed to hide skipped break overlay windows");
      log_failed(surfaces.close_light_break_window(app), "Failed to hide skipped light break notification");
      return done();
    }
  }
  // The break is over already: only its surfaces are left to tidy away.
  log_failed(surfaces.conceal_overlay_windows(app), "Failed to hide stale break overlay windows");
  log_failed(surfaces.close_light_break_window(app), "Failed to hide stale light break notification");
  return done();
}

Outcome<void> snooze_break(const AppHandle& app, AppState& state, std::uint32_t seconds,
                           const TimerCommandDeps& deps) {
  if (discipline_of(state) == BreakDiscipline::Strict) return fail(std::string(kSnoozeNotAllowed));
  SurfaceOps& surfaces = *deps.surfaces;
  if (on_break(state)) {
    // The overlay is hidden before the scheduler is touched. If that fails, the command stops with
    // the break unchanged, instead of snoozing a break whose overlay still covers the screen.
    if (auto hidden = surfaces.conceal_overlay_windows(app); !hidden) return fail(hidden.error());
    return snooze_unless_stale(state, seconds);
  }
  log_failed(surfaces.conceal_overlay_windows(app), "Failed to hide stale break overlay windows");
  return done();
}

Outcome<void> snooze_light_break(const AppHandle& app, AppState& state, const TimerCommandDeps& deps) {
  if (discipline_of(state) == BreakDiscipline::Strict) return fail(std::string(kSnoozeNotAllowed));
  // The length is worked out here and not sent by the page, unlike in snooze_break.
  const std::uint32_t seconds = light_break_snooze_seconds(state);
  SurfaceOps& surfaces = *deps.surfaces;
  if (on_break(state)) {
    // Same order as in snooze_break: the card must be closed before the break is moved, and a
    // failure leaves the scheduler alone.
    if (auto closed = surfaces.close_light_break_window(app); !closed) return fail(closed.error());
    return snooze_unless_stale(state, seconds);
  }
  log_failed(surfaces.close_light_break_window(app), "Failed to hide stale light break notification");
  return done();
}

Outcome<void> dismiss_daily_limit(const AppHandle& app, AppState& state, const TimerCommandDeps& deps) {
  log::info(kTimerCommandsTarget, "Dismissing daily limit notification, continuing work");
  // No discipline check applies here. Work resumes before the screen is taken down, and the result
  // of hiding it is dropped, so this command answers success either way.
  state.scheduler->start_working(true);
  (void)deps.surfaces->conceal_overlay_windows(app);
  deps.analytics("daily_limit_dismissed", {{"action", "continue_working"}});
  return done();
}

void register_timer_commands(CommandTable& table, std::shared_ptr<const CommandServices> services) {
  using Shared = std::shared_ptr<AppState>;
  // Built once and copied into the handlers that need it; each copy shares ownership of the same
  // surfaces.
  const TimerCommandDeps deps{services->break_surfaces, services->analytics};

  table.add_sync("get_timer_state", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return timer_state_json(s.scheduler->get_state());
  }, state);
  table.add_sync("start_timer", [](AppState& s) -> Outcome<void> {
    s.scheduler->start_working(true);
    return done();
  }, state);
  table.add_sync("pause_timer", [](AppState& s) -> Outcome<void> {
    s.scheduler->pause_manually();
    return done();
  }, state);
  table.add_sync("resume_timer", [](AppState& s) -> Outcome<void> {
    s.scheduler->resume_from_pause();
    return done();
  }, state);
  table.add_sync("stop_timer", [](AppState& s) -> Outcome<void> {
    s.scheduler->stop_and_reset();
    return done();
  }, state);
  // Uses skip_break_body rather than skip_active_break, so the discipline and window handling in
  // this file do not apply to it.
  table.add_blocking("skip_break", [](AppHandle& a, AppState& s) -> Outcome<void> {
    if (auto r = skip_break_body(a, s); !r) return fail(r.error());
    return done();
  }, app, state);
  table.add_sync("postpone_break", [deps](AppHandle& a, AppState& s, std::uint32_t seconds) {
    return postpone_break(a, s, seconds, deps);
  }, app, state, arg<std::uint32_t>("seconds"));

  // The handler takes the state as a shared pointer, which keeps it alive until the coroutine has
  // finished.
  table.add_async("skip_active_break", [deps](AppHandle a, Shared s) -> runtime::Task<Outcome<void>> {
    co_return skip_active_break(a, *s, deps);
  }, app, state);
  table.add_async("snooze_break", [deps](AppHandle a, Shared s, std::uint32_t seconds) -> runtime::Task<Outcome<void>> {
    co_return snooze_break(a, *s, seconds, deps);
  }, app, state, arg<std::uint32_t>("seconds"));
  table.add_async("snooze_light_break", [deps](AppHandle a, Shared s) -> runtime::Task<Outcome<void>> {
    co_return snooze_light_break(a, *s, deps);
  }, app, state);
  table.add_async("dismiss_daily_limit", [deps](AppHandle a, Shared s) -> runtime::Task<Outcome<void>> {
    co_return dismiss_daily_limit(a, *s, deps);
  }, app, state);
}

}  // namespace tovrane::commands
