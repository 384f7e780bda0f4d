/*
 * Turns the timer's states into sounds, statistics, break windows, tray and page updates.
 * run_timer_event_listener receives the messages and awaits handle for one at a time; handle
 * settles which state to act on, compares it with previous_state_, runs the reactions and
 * publishes the state last. A break held back by a meeting or by no-interruptions waits in
 * AppState's deferred_break_surface until deferred_surface_check can show it. The order matters:
 * the pause and break-end reactions need the old previous_state_, so it is replaced only after
 * them.
 */
#include "surfaces/timer_listener.h"

#include "diagnostics/analytics.h"
#include "diagnostics/analytics_properties.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/guided_breaks.h"
#include "surfaces/meeting_listener.h"
#include "surfaces/page_events.h"
#include "surfaces/sounds.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view kTimerListenerTarget = kEventListenersLogTarget;

// A pause for another reason does not count, so it neither hides a break's surfaces nor restores
// them through the classification below.
bool is_manual_pause(const TimerState& s) { return s.is_paused && s.pause_reason == PauseReason::Manual; }

// remaining_seconds is left out because it counts down within one break: 120 and 119 seconds left
// of 300 are the same break, while a breaks_completed that went from 2 to 3 makes it another one.
bool same_break(const TimerState& a, const TimerState& b) {
  return a.state == b.state && a.breaks_completed == b.breaks_completed && a.total_seconds == b.total_seconds;
}

log::Fields state_fields(const TimerState& s) {
  return {{"phase", log_name(s.state)},
          {"remaining_seconds", s.remaining_seconds},
          {"breaks_completed", s.breaks_completed},
          {"paused", s.is_paused}};
}

// Without a meeting detector the user counts as not in a meeting, so nothing is suppressed on that
// account.
bool in_meeting_now(const AppState& state) { return state.meeting_detector && state.meeting_detector->is_in_meeting(); }

}  // namespace

// --- pure rules --------------------------------------------------------------------------------

TimerTransition classify_manual_pause_transition(const std::optional<TimerState>& previous, const TimerState& received,
                                                 const TimerState& presented) {
  TimerTransition t;
  // The signal is carried beside the presented state, because one message can bring a posture or
  // pre-break signal while the scheduler's latest state is a different phase.
  if (is_transient_signal(received)) t.signal = received;
  t.presented = presented;
  // The first state counts as a phase change, so a listener that starts in the middle of a break
  // still runs the break's start reaction. There is nothing to compare with, so no pause action is
  // chosen.
  if (!previous) {
    t.phase_changed = true;
    return t;
  }
  t.phase_changed = previous->state != presented.state;
  const bool was_manual = is_manual_pause(*previous);
  if (is_manual_pause(presented)) {
    // Acts only on the step into the manual pause. Further states of the same pause return without
    // an action, so the surfaces are not hidden again with each message.
    if (!was_manual) {
      t.action = is_break_phase(presented.state) ? ManualPauseAction::HidePrebreakAndBreakSurfaces
                                                 : ManualPauseAction::HidePrebreak;
    }
    return t;
  }
  if (!was_manual) return t;
  // The restore check: the same break goes on, no longer paused by hand.
  if (is_break_phase(previous->state) && is_break_phase(presented.state) && same_break(*previous, presented)) {
    t.action = presented.state == TimerPhase::LongBreak ? ManualPauseAction::RestoreLongBreak
                                                        : ManualPauseAction::RestoreShortBreak;
  }
  return t;
}

// Converts hours to whole seconds, dropping a fraction: 1.5 hours gives 5400. NaN and negative
// values give 0, and infinity gives the largest value. The range is checked before the cast
// because casting a float that does not fit the integer type is undefined behaviour.
std::uint64_t daily_limit_seconds(float hours) {
  const float product = hours * 3600.0f;
  if (std::isnan(product) || product < 0.0f) return 0;
  // 2^64 as a float; anything at or above it saturates.
  if (product >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

void set_pending_manual_break(AppState& state, BreakType kind) { state.pending_manual_break->set(kind); }

void clear_pending_manual_break(AppState& state) { state.pending_manual_break->set(std::nullopt); }

// The exchange empties the cell whatever it held. A pending long break asked about as a short one
// gives false and is gone as well, so an old mark cannot suppress a later break. An empty cell
// equals neither kind.
bool take_pending_manual_break(AppState& state, BreakType kind) {
  const auto held = state.pending_manual_break->exchange(std::nullopt);
  return held == kind;
}

// --- the listener ------------------------------------------------------------------------------

TimerListenerDeps program_timer_listener_deps(std::function<shell::Status(const AppHandle&)> update_tray_status,
                                              AnalyticsSink analytics) {
  TimerListenerDeps deps;
  // No wall clock or calendar is filled in here; the listener then falls back to the scheduler's
  // own.
  deps.surfaces = break_window_ops();
  deps.sounds = platform::system_sound_player();
  deps.analytics = std::move(analytics);
  deps.update_tray_status = std::move(update_tray_status);
  return deps;
}

TimerEventListener::TimerEventListener(AppHandle app, statistics::SharedStatisticsStore statistics,
                                       TimerListenerDeps deps)
    : app_(std::move(app)), statistics_(std::move(statistics)), deps_(std::move(deps)) {}

// A clock given in the dependencies wins, then the scheduler's, then the system's. Sharing the
// scheduler's clock lets the listener judge deadlines and dates by the same time as the scheduler.
const runtime::WallClock& TimerEventListener::wall_clock(const AppState* state) const {
  if (deps_.wall_clock) return *deps_.wall_clock;
  if (state && state->scheduler) return state->scheduler->wall_clock();
  return *runtime::system_wall_clock();
}

const runtime::LocalCalendar& TimerEventListener::calendar(const AppState* state) const {
  if (deps_.calendar) return *deps_.calendar;
  if (state && state->scheduler) return state->scheduler->calendar();
  return *runtime::system_local_calendar();
}

// The caller names the setting through a pointer to member, and the sound id is read at the moment
// of playing, so a changed setting counts from the next sound on. Without state or settings
// nothing is played.
void TimerEventListener::play(AppState* state, std::string settings::AppSettings::*sound) {
  if (!state || !state->settings) return;
  const std::string id = settings::current_settings(*state->settings).*sound;
  play_notification_sound(state, *deps_.sounds, id);
}

// Both cells go together: publish takes a set deadline to mean that a countdown is still up, and
// sends its kind to the pages.
void TimerEventListener::clear_prebreak_cells() {
  prebreak_kind_.reset();
  prebreak_deadline_.reset();
}

// Call this once per handled message. It overwrites was_in_meeting_, so a second call would no
// longer see the end of the meeting. Messages dropped before this point leave the flag alone, and
// the meeting's end is then noticed with the next message that gets this far.
TimerEventListener::Context TimerEventListener::read_context(AppState* state) {
  Context ctx;
  if (state) {
    ctx.force_break_on_meeting_end = settings::current_settings(*state->settings).force_break_on_meeting_end;
    ctx.no_interruptions = state->no_interruptions->load();
    ctx.in_meeting = in_meeting_now(*state);
  }
  ctx.meeting_ended = !ctx.in_meeting && was_in_meeting_;
  was_in_meeting_ = ctx.in_meeting;
  return ctx;
}

runtime::Task<TimerEventListener::Step> TimerEventListener::handle(TimerState received) {
  // The shared pointer is held for the whole coroutine, so the raw pointer s stays valid across
  // the wait in posture_signal.
  const std::shared_ptr<AppState> state = app_.state();
  AppState* s = state.get();

  // Which state to act on: the scheduler's latest, never a stale queued copy.
  const std::optional<TimerState> latest = s ? std::optional<TimerState>(s->scheduler->get_state()) : std::nullopt;
  const bool shutdown = s && s->is_shutdown_requested();
  const PresentationOutcome outcome = resolve_presented_state(received, latest, shutdown);
  if (outcome.kind == PresentationOutcome::Kind::Stop ||
      (outcome.kind == PresentationOutcome::Kind::Rejected && outcome.rejected_for_shutdown)) {
    log::debug(kTimerListenerTarget, "Timer listener stopping due to shutdown");
    co_return Step::Stop;
  }
  // A message rejected for another reason is dropped without touching previous_state_, so the next
  // one is still compared with the last state acted on.
  if (outcome.kind == PresentationOutcome::Kind::Rejected) co_return Step::Continue;
  const TimerState n = outcome.state;

  // An idle or working message that was still queued when a break began is skipped.
  // previous_state_ stays as it was, so the change into the break is still seen when a later
  // message gets through.
  if ((received.state == TimerPhase::Idle || received.state == TimerPhase::Working) && is_break_phase(n.state)) {
    log::debug(kTimerListenerTarget, "Skipping stale timer event while active break is current",
               {{"event_state", log_name(received.state)}, {"latest_state", log_name(n.state)}});
    co_return Step::Continue;
  }
  // Looks at the received message and not at n: by the time a break's last second is handled, the
  // scheduler may already be in the next phase, and n would no longer show that the break reached
  // zero. break_end_bookkeeping reads the note.
  if (!is_transient_signal(received) && is_break_phase(received.state) && received.remaining_seconds == 0) {
    ran_out_ = identity_of(received);
  }

  const TimerTransition t = classify_manual_pause_transition(previous_state_, received, n);
  const Context ctx = read_context(s);

  // Runs outside the phase check below, because pausing or resuming a break leaves its phase
  // unchanged.
  manual_pause_reaction(t.action, s, ctx, n);

  // This only asks the scheduler to start a break. n is the snapshot taken above and stays the
  // same for the rest of this message.
  if (s && ctx.meeting_ended && ctx.force_break_on_meeting_end && !ctx.no_interruptions) {
    force_break_after_meeting(*s);
  }

  if (!t.phase_changed) {
    log::trace(kTimerListenerTarget, "Timer tick", state_fields(n));
  } else {
    log::info(kTimerListenerTarget, "Timer state changed", state_fields(n));
    if (previous_state_) {
      // Must run before the switch below, whose idle, working and daily-limit cases clear the
      // break experience that the bookkeeping still reports on.
      break_end_bookkeeping(*previous_state_, n, s);
      if (previous_state_->state == TimerPhase::Working &&
          (n.state == TimerPhase::Idle || is_break_phase(n.state) || n.state == TimerPhase::DailyLimitReached)) {
        if (statistics_) statistics_->end_work_session();
        log::debug(kTimerListenerTarget, "Ended work session");
      }
    }
    // A posture or pre-break phase does not end the work session above, so coming back from one
    // must not start another: working, posture, working stays a single session. The first working
    // state ever seen does start one.
    if (n.state == TimerPhase::Working && (!previous_state_ || !is_transient_signal(*previous_state_))) {
      if (statistics_) statistics_->start_work_session();
      log::debug(kTimerListenerTarget, "Started work session");
    }
    switch (n.state) {
      case TimerPhase::Idle:
        if (s) {
          deps_.surfaces->clear_active_break_surface_intent(app_, *s);
          clear_break_experience(app_, *s);
        }
        break;
      case TimerPhase::Working: break_end_cleanup(n, s); break;
      case TimerPhase::ShortBreak:
      case TimerPhase::LongBreak: break_start(n, s, ctx); break;
      case TimerPhase::PostureReminder:
      case TimerPhase::PreBreakWarning:
        log::debug(kTimerListenerTarget, "Transient timer presentation is dispatched outside phase_changed");
        break;
      case TimerPhase::DailyLimitReached: clock_out_reaction(s, ctx); break;
    }
  }

  // Sent for the signal in the received message, whether or not the presented phase changed.
  if (t.signal) {
    if (t.signal->state == TimerPhase::PreBreakWarning) {
      prebreak_signal(*t.signal, state);
    } else {
      co_await posture_signal(*t.signal, state);
    }
  }

  // From here on the old state is gone; whatever compares the two states has to stand above this
  // line.
  previous_state_ = n;
  deferred_surface_check(n, s);
  deps_.surfaces->keep_break_on_screen(app_, n, wall_clock(s).now());

  // Leaving the working phase makes the next one prepare afresh. A paused working state changes
  // nothing, so pausing just before a break does not get its windows prepared twice.
  if (n.state == TimerPhase::Working && !n.is_paused) prepare_break_ahead(n, s);
  else if (n.state != TimerPhase::Working) break_prepared_ = false;

  if (n.state == TimerPhase::Working && !n.is_paused) {
    // One second per working state the scheduler sends. A tick can send more than one message
    // (a posture or pre-break signal before its working state, a break's last state before the
    // next session's first); only the working state counts, so the second is counted once.
    if (received.state == TimerPhase::Working) {
      // Without an idle monitor the user counts as active.
      const bool active = !s || !s->idle_monitor || s->idle_monitor->is_user_active();
      if (active && statistics_) statistics_->add_active_session_seconds(1);
    }
    // Checked even when this message added no second: the user may be idle while a clock-out
    // screen that was put off has become due.
    if (s) daily_limit_check(*s);
  }

  publish(n);
  co_return Step::Continue;
}

void TimerEventListener::prepare_break_ahead(const TimerState& n, AppState* s) {
  if (break_prepared_ || !s || !s->settings || !s->scheduler) return;
  // The countdown, when it shows, prepares the break itself.
  if (settings::current_settings(*s->settings).pre_break_notification_enabled) return;
  const runtime::TimeScale scale = s->scheduler->time_scale();
  // remaining_seconds is in the scheduler's seconds, which the time scale can stretch or shrink.
  // The lead is compared in real time, as that is what the windows need to get ready.
  if (scale.real(std::chrono::seconds(n.remaining_seconds)) > kBreakPrepareLead) return;
  // Set before the request, so later ticks inside the lead time do not ask again.
  break_prepared_ = true;
  deps_.surfaces->prepare_break_windows(app_);
}

// Sends the state to the pages and the tray, then looks after a running countdown. A tray failure
// is only logged, so the countdown is still updated or taken down.
void TimerEventListener::publish(const TimerState& n) {
  page_events::emit<page_events::TimerUpdate>(app_.shell(), n);
  if (auto r = deps_.update_tray_status(app_); !r) {
    log::warn(kTimerListenerTarget, "Failed to refresh tray status", {{"error", r.error()}});
  }
  if (!prebreak_deadline_) return;
  const AppState* s = app_.state().get();
  // The deadline itself already counts as over. The countdown is then removed without a last page
  // update, and the emptied cells keep later calls from hiding it again.
  if (wall_clock(s).now() >= *prebreak_deadline_) {
    deps_.surfaces->hide_prebreak_ui(app_);
    clear_prebreak_cells();
    return;
  }
  if (prebreak_kind_) {
    page_events::emit<page_events::PreBreakWarning>(app_.shell(), {*prebreak_kind_, n.remaining_seconds});
  }
}

// --- manual pause and restore ------------------------------------------------------------------

void TimerEventListener::manual_pause_reaction(ManualPauseAction action, AppState* s, const Context& ctx,
                                               const TimerState& n) {
  switch (action) {
    case ManualPauseAction::NoAction: return;
    case ManualPauseAction::HidePrebreak:
      deps_.surfaces->hide_prebreak_ui(app_);
      clear_prebreak_cells();
      return;
    case ManualPauseAction::HidePrebreakAndBreakSurfaces:
      deps_.surfaces->hide_prebreak_ui(app_);
      clear_prebreak_cells();
      if (s) {
        // The held-back break is dropped along with the surfaces. When the user resumes, the
        // restore case below decides anew whether to show it or hold it back.
        s->deferred_break_surface->set(std::nullopt);
        deps_.surfaces->clear_active_break_surface_intent(app_, *s);
      }
      if (auto r = deps_.surfaces->conceal_overlay_windows(app_); !r) {
        log::warn(kTimerListenerTarget, "Failed to hide break overlays for manual pause", {{"error", r.error()}});
      }
      // Tried even when concealing the overlays failed, since the break may be showing as the
      // light card instead.
      if (auto r = deps_.surfaces->close_light_break_window(app_); !r) {
        log::warn(kTimerListenerTarget, "Failed to hide light break surface for manual pause", {{"error", r.error()}});
      }
      return;
    case ManualPauseAction::RestoreShortBreak:
    case ManualPauseAction::RestoreLongBreak: {
      const BreakType kind = action == ManualPauseAction::RestoreLongBreak ? BreakType::Long : BreakType::Short;
      // Judged by the situation at the time of resuming. A meeting that began during the pause
      // puts the break in the deferred cell instead of on screen.
      if (!ctx.in_meeting && !ctx.no_interruptions) {
        if (auto r = deps_.surfaces->show_automatic_break_surface(app_, kind); !r) {
          log::warn(kTimerListenerTarget, "Failed to restore break surface after manual pause", {{"error", r.error()}});
        }
      } else if (s) {
        s->deferred_break_surface->set(kind);
        const SchedulerConfig config = s->scheduler->get_config();
        const ActiveBreakSurfaceIntent intent =
            deps_.surfaces->record_active_break_surface_intent(app_, *s, n, config, kind, BreakSurfaceSource::Automatic);
        // The intent has to be recorded first, because its token and request id address this
        // status change. When both causes hold, the reason given is "meeting".
        deps_.surfaces->set_break_surface_intent_status(app_, *s, intent.token, intent.request_id,
                                                        BreakSurfaceStatus::SuppressedPending,
                                                        ctx.in_meeting ? "meeting" : "no-interruptions");
      }
      return;
    }
  }
}

// --- the break after a meeting -----------------------------------------------------------------

void TimerEventListener::force_break_after_meeting(AppState& s) {
  // Asks the scheduler again instead of using the handled state, which may have moved on. Only a
  // running work phase is cut short; a break, an idle timer or a pause is left alone.
  const TimerState latest = s.scheduler->get_state();
  if (latest.state != TimerPhase::Working || latest.is_paused) return;
  const SchedulerConfig config = s.scheduler->get_config();
  const BreakType kind = next_break_type(latest.breaks_completed, config.breaks_until_long);
  log::info(kTimerListenerTarget, "Meeting ended, forcing next break immediately",
            {{"is_long_break", kind == BreakType::Long}, {"breaks_completed", latest.breaks_completed}});
  s.scheduler->start_break(kind);
}

// --- break start and end -----------------------------------------------------------------------

void TimerEventListener::break_end_bookkeeping(const TimerState& p, const TimerState& n, AppState* s) {
  if (!is_break_phase(p.state)) return;
  // A break ran out if its last handled state had 0 seconds left or if handle noted its zero.
  // Suppose the last handled state had 1 second left and the message with 0 arrived when the
  // scheduler was already working: the first test fails, but the note still matches the break.
  const bool ran_out = p.remaining_seconds == 0 || (ran_out_ && *ran_out_ == identity_of(p));
  // A break cut short, or one followed by something other than work, is neither recorded as
  // completed nor given the end sound.
  if (ran_out && n.state == TimerPhase::Working) {
    if (statistics_) statistics_->record_break(*break_type_of(p.state), statistics::BreakOutcome::Completed);
    log::debug(kTimerListenerTarget, p.state == TimerPhase::LongBreak ? "Recorded long break as completed"
                                                   : "Recorded short break as completed");
    play(s, &settings::AppSettings::sound_break_end);
  }
  // Going straight from one break phase to another sends no event; the guided break is reported
  // once no break follows.
  if (!is_break_phase(n.state) && s) {
    if (auto experience = current_break_experience(*s)) {
      const analytics::GuidedBreakFacts facts{experience->experience_id, experience->category};
      deps_.analytics(analytics::guided_break_event_name(ran_out),
                      analytics::guided_break_properties(facts, ran_out ? "natural_end" : "interrupted"));
    }
  }
}

void TimerEventListener::hold_back_surface(AppState& s, const TimerState& n, BreakType kind, bool in_meeting) {
  // The cell, the intent and its status are set inside one access to the cell, just as
  // break_end_cleanup clears cell and intent together, so the held-back kind and the recorded
  // intent stay in step.
  s.deferred_break_surface->with([&](std::optional<BreakType>& cell) {
    cell = kind;
    const SchedulerConfig config = s.scheduler->get_config();
    const ActiveBreakSurfaceIntent intent =
        deps_.surfaces->record_active_break_surface_intent(app_, s, n, config, kind, BreakSurfaceSource::Automatic);
    deps_.surfaces->set_break_surface_intent_status(app_, s, intent.token, intent.request_id,
                                                    BreakSurfaceStatus::SuppressedPending,
                                                    in_meeting ? "meeting" : "no-interruptions");
  });
}

void TimerEventListener::break_start(const TimerState& n, AppState* s, const Context& ctx) {
  // Leaves before the sound, the experience and the pending manual mark are touched. If the user
  // resumes this same break, its surface comes through the restore case of manual_pause_reaction.
  if (is_manual_pause(n)) {
    log::debug(kTimerListenerTarget, "Skipping break-start side effects while break surface is ineligible",
               {{"pause_reason", pause_reason_log(n.pause_reason)}});
    return;
  }
  // n must be in a break phase, which the switch in handle ensures; for another phase there would
  // be no break type to dereference.
  const BreakType kind = *break_type_of(n.state);
  if (s) (void)ensure_break_experience(app_, *s, n, deps_.analytics);
  play(s, &settings::AppSettings::sound_break_start);
  // The mark is used up here even if a meeting would suppress the surface anyway.
  const bool manual = s && take_pending_manual_break(*s, kind);
  if (!manual && !ctx.in_meeting && !ctx.no_interruptions) {
    // Drops an older held-back kind. Otherwise deferred_surface_check, which runs later in the
    // same message, could show the break a second time.
    if (s) s->deferred_break_surface->set(std::nullopt);
    if (auto r = deps_.surfaces->show_automatic_break_surface(app_, kind); !r) {
      log::warn(kTimerListenerTarget, "Failed to show break reminder", {{"error", r.error()}});
    }
  } else {
    log::info(kTimerListenerTarget, "Suppressing break overlay",
              {{"is_long_break", kind == BreakType::Long},
               {"in_meeting", ctx.in_meeting},
               {"no_interruptions", ctx.no_interruptions},
               {"manual_full_break_suppressed", manual}});
    if (s) {
      // A manual break's surface is left out for good, so the cell is emptied. One suppressed by a
      // meeting or by no-interruptions is only put off and stays in the cell.
      if (manual) {
        s->deferred_break_surface->set(std::nullopt);
      } else {
        hold_back_surface(*s, n, kind, ctx.in_meeting);
      }
    }
  }
  // The countdown comes down only after the break's surface has been requested, and also when that
  // surface was suppressed.
  deps_.surfaces->hide_prebreak_ui(app_);
  clear_prebreak_cells();
}

void TimerEventListener::break_end_cleanup(const TimerState& n, AppState* s) {
  log::debug(kTimerListenerTarget, "Hiding break overlays");
  // Asks again because a new break may have begun since n was read; hiding now would take down the
  // windows of that break.
  const TimerState latest = s ? s->scheduler->get_state() : n;
  if (is_break_phase(latest.state)) {
    log::debug(kTimerListenerTarget, "Skipping stale break surface hide",
               {{"event_state", log_name(n.state)}, {"latest_state", log_name(latest.state)}});
    return;
  }
  if (s) {
    s->deferred_break_surface->with([&](std::optional<BreakType>& cell) {
      cell.reset();
      deps_.surfaces->clear_active_break_surface_intent(app_, *s);
      clear_break_experience(app_, *s);
    });
  }
  if (auto r = deps_.surfaces->conceal_overlay_windows(app_); !r) {
    log::warn(kTimerListenerTarget, "Failed to hide break overlay windows", {{"error", r.error()}});
  }
  if (auto r = deps_.surfaces->close_light_break_window(app_); !r) {
    log::warn(kTimerListenerTarget, "Failed to hide light break notification", {{"error", r.error()}});
  }
}

// Runs with each state handled to the end, which makes it the poll that notices when a suppression
// is over. It reads the meeting and no-interruptions flags afresh, since they may have changed
// since the context was taken.
void TimerEventListener::deferred_surface_check(const TimerState& n, AppState* s) {
  if (!s || !is_break_phase(n.state) || is_manual_pause(n)) return;
  const std::optional<BreakType> deferred = s->deferred_break_surface->get();
  if (!deferred) return;
  if (s->no_interruptions->load() || in_meeting_now(*s)) return;
  log::info(kTimerListenerTarget, "Suppression ended, showing deferred break reminder",
            {{"is_long_break", *deferred == BreakType::Long}});
  auto shown = deps_.surfaces->show_break_surface(app_, *deferred, BreakSurfaceSource::Automatic, std::nullopt);
  // Only a surface that was really shown empties the cell. After an error or an ineligible request
  // the kind stays, and the next message during this break tries again.
  if (!shown) {
    log::warn(kTimerListenerTarget, "Failed to show deferred break reminder", {{"error", shown.error()}});
  } else if (shown.value()) {
    s->deferred_break_surface->set(std::nullopt);
  } else {
    log::debug(kTimerListenerTarget, "Deferred break surface request became ineligible");
  }
}

// --- daily limit and clock-out -----------------------------------------------------------------

void TimerEventListener::clock_out_reaction(AppState* s, const Context& ctx) {
  if (!s) return;
  clear_break_experience(app_, *s);
  if (!ctx.in_meeting && !ctx.no_interruptions) {
    log::info(kTimerListenerTarget, "Daily work limit reached, showing clock-out overlay");
    s->clock_out_deferred->store(false);
    play(s, &settings::AppSettings::sound_clock_out);
    if (auto r = deps_.surfaces->show_clock_out_overlay(app_); !r) {
      log::warn(kTimerListenerTarget, "Failed to show clock-out overlay", {{"error", r.error()}});
    }
    return;
  }
  log::info(kTimerListenerTarget, "Daily limit reached during suppression, deferring notification",
            {{"in_meeting", ctx.in_meeting}, {"no_interruptions", ctx.no_interruptions}});
  // The flag is set before the scheduler goes back to work, so the working states that follow
  // already find it. daily_limit_check runs only in the working phase and brings the clock-out
  // screen back from there.
  s->clock_out_deferred->store(true);
  s->scheduler->start_working(true);
}

void TimerEventListener::daily_limit_check(AppState& s) {
  const settings::AppSettings current = settings::current_settings(*s.settings);
  if (!current.daily_work_limit_enabled) return;
  const std::string today = calendar(&s).date_text_at(wall_clock(&s).now());
  // The flag counts only together with today's date. A notice given yesterday leaves the flag
  // true, but the dates differ, so the new day starts unnotified without a reset.
  const bool already = s.daily_limit_date->with([&](const std::optional<std::string>& date) {
    return date == today && s.daily_limit_notified->load();
  });
  if (!already && statistics_) {
    const std::uint64_t worked = statistics_->get_today_work_seconds();
    const std::uint64_t limit = daily_limit_seconds(current.daily_work_limit_hours);
    // Reaching the limit exactly is enough: with 1.5 hours the limit is 5400, and 5400 worked
    // seconds trigger it.
    if (worked >= limit) {
      log::info(kTimerListenerTarget, "Daily work limit reached, triggering notification",
                {{"work_today_secs", worked}, {"limit_secs", limit}});
      // Flag and date are stored before the scheduler changes phase, so the next check of the day
      // finds the notice already given.
      s.daily_limit_notified->store(true);
      s.daily_limit_date->set(today);
      s.scheduler->enter_daily_limit();
    }
  }
  // The test above stays quiet for the rest of the day, so a clock-out put off by a suppression
  // returns through this flag. It is cleared in clock_out_reaction, when the screen is requested.
  if (s.clock_out_deferred->load() && !in_meeting_now(s) && !s.no_interruptions->load()) {
    log::info(kTimerListenerTarget, "Suppression ended, showing deferred daily limit notification");
    s.scheduler->enter_daily_limit();
  }
}

// --- transient signals -------------------------------------------------------------------------

TransientInputs TimerEventListener::transient_inputs(std::shared_ptr<AppState> state) const {
  // The inputs are functions, so the values are read when the signal is judged and not when this
  // object is built. They hold the shared pointer and keep the state alive; without a state, the
  // latest state and the context come back empty.
  TransientInputs in;
  in.latest_state = [state]() -> std::optional<TimerState> {
    if (!state) return std::nullopt;
    return state->scheduler->get_state();
  };
  in.shutdown_requested = [state] { return state && state->is_shutdown_requested(); };
  in.context = [state]() -> std::optional<TransientPresentationContext> {
    if (!state) return std::nullopt;
    TransientPresentationContext c;
    c.pre_break_notification_enabled = settings::current_settings(*state->settings).pre_break_notification_enabled;
    c.in_meeting = in_meeting_now(*state);
    c.no_interruptions = state->no_interruptions->load();
    return c;
  };
  return in;
}

// The countdown is drawn from the latest state passed to the callback, not from the queued signal.
// The two cells are filled by that call, and publish then keeps the countdown going.
void TimerEventListener::prebreak_signal(const TimerState& signal, std::shared_ptr<AppState> state) {
  (void)validate_transient_signal(signal, transient_inputs(std::move(state)), [&](const TimerState& latest) {
    deps_.surfaces->show_prebreak_warning(app_, latest, prebreak_kind_, prebreak_deadline_);
  });
}

runtime::Task<void> TimerEventListener::posture_signal(const TimerState& signal, std::shared_ptr<AppState> state) {
  // Checked before the lock, so a listener that is shutting down does not wait for another flash
  // to be set up.
  if (state && state->is_shutdown_requested()) {
    (void)decide_transient_signal(signal, state->scheduler->get_state(), true, std::nullopt);
    co_return;
  }
  // Declared outside the block so that a failure is logged after the lock has been released.
  shell::Status flashed = shell::success();
  {
    runtime::AsyncMutex::Guard guard = co_await posture_flash_lock().lock();
    // Judged only once the lock is held: the wait may have been long enough for a break, a meeting
    // or a shutdown to overtake the signal.
    const TransientDecision decision = validate_posture_signal(signal, transient_inputs(state));
    if (decision.preserved()) {
      play(state.get(), &settings::AppSettings::sound_posture);
      if (!app_.state()) {
        flashed = shell::Status::failure("AppState unavailable while rendering posture flash");
      } else {
        flashed = co_await deps_.surfaces->show_posture_flash_overlays(app_);
      }
    }
  }
  if (!flashed) log::warn(kTimerListenerTarget, "Failed to show posture flash", {{"error", flashed.error()}});
}

// --- the task ----------------------------------------------------------------------------------

runtime::Task<void> run_timer_event_listener(AppHandle app, TimerReceiver receiver,
                                             statistics::SharedStatisticsStore statistics, TimerListenerDeps deps) {
  TimerEventListener listener(app, std::move(statistics), std::move(deps));
  // The next message is received only after the last one has been handled to the end, so the
  // listener's members are not touched by two messages at once.
  for (;;) {
    auto r = co_await receiver.recv();
    std::optional<TimerState> received;
    if (r.is_closed()) {
      log::debug(kTimerListenerTarget, "Timer event listener source closed");
      break;
    }
    if (r.is_lagged()) {
      // Shutdown is tested here because a lag that yields no state never reaches handle, where the
      // usual test is made.
      if (auto state = app.state(); state && state->is_shutdown_requested()) {
        log::debug(kTimerListenerTarget, "Timer listener stopping due to shutdown after lag");
        break;
      }
      received = recover_from_lag(receiver, r.lagged_count());
      if (!received) continue;
    } else {
      received = std::move(r).value();
    }
    if (co_await listener.handle(*received) == TimerEventListener::Step::Stop) break;
  }
  log::debug(kTimerListenerTarget, "Timer event listener exited");
}

void spawn_timer_event_listener(const AppHandle& app, TimerReceiver receiver,
                                statistics::SharedStatisticsStore statistics, TimerListenerDeps deps) {
  // A shared pointer can be copied along with the closure, whether or not the receiver itself can
  // be.
  auto shared_receiver = std::make_shared<TimerReceiver>(std::move(receiver));
  app.executor().spawn(
      [app, shared_receiver, statistics = std::move(statistics), deps = std::move(deps)]() {
        // The receiver is moved out, so the closure is good for a single run. The arguments are
        // passed by value and live in the coroutine's own frame, so the task does not depend on
        // the closure staying alive.
        return run_timer_event_listener(app, std::move(*shared_receiver), statistics, deps);
      },
      "timer-event-listener");
}

}  // namespace tovrane
