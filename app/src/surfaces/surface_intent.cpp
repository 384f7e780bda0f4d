/*
 * Keeps one record, the intent, of the surface the running break wants, and judges every request
 * against it. A request is identified by a token, built from the break's kind, count and length,
 * together with a request id. Recording a request gives the intent a new id, which makes earlier
 * requests stale, and later status changes must match both values. The queries also compare the
 * token with the live timer, because an intent can outlast its break. An overlay's acknowledgement
 * must pass the window, timer, intent and position checks before it changes the status and retires
 * the fallback card.
 */
#include "surfaces/surface_intent.h"

#include "logging/logging.h"
#include "surfaces/break_windows.h"

#include <limits>

namespace tovrane {

namespace {

constexpr std::string_view kSurfaceIntentTarget = "tovrane_lib::break_surface";

// Only a pause by hand withdraws the token and makes requests stale; a pause for another reason
// leaves them valid.
bool manually_paused(const TimerState& t) { return t.is_paused && t.pause_reason == PauseReason::Manual; }

// The statuses that set_break_surface_intent_status protects from being overwritten by any other
// status.
bool settled(BreakSurfaceStatus s) {
  return s == BreakSurfaceStatus::AcknowledgedVisible || s == BreakSurfaceStatus::FallbackNotified;
}

// SuppressedPending is left out despite its name, so a request that was held back reads as
// answered and not as waiting.
bool pending(BreakSurfaceStatus s) { return s == BreakSurfaceStatus::Requested || s == BreakSurfaceStatus::Retrying; }

// Whether the window covers one monitor whole (a pixel either way is the rounding of a scaled one).
bool covers_a_monitor(const AppHandle& app, const shell::PhysicalRect& window) {
  // The 64-bit parameters keep the difference of two extreme 32-bit coordinates from overflowing.
  // A width of 1919 is near 1920, while 1918 is not.
  const auto near = [](std::int64_t a, std::int64_t b) { return a - b <= 1 && b - a <= 1; };
  for (const shell::Monitor& m : app.shell().monitors()) {
    const shell::PhysicalRect& r = m.physical;
    // All four values must fit the same monitor. A 1920x1040 window on a 1920x1080 monitor does
    // not cover it, and with no monitors listed the answer is false.
    if (near(window.x, r.x) && near(window.y, r.y) && near(window.width, r.width) && near(window.height, r.height)) {
      return true;
    }
  }
  return false;
}


log::Fields intent_fields(const ActiveBreakSurfaceIntent& i) {
  return {{"token", i.token},
          {"request_id", i.request_id},
          {"source", std::string(intent_source_name(i.source))},
          {"status", std::string(intent_status_name(i.status))},
          {"attempts", i.attempts}};
}

}  // namespace

std::string_view intent_source_name(BreakSurfaceSource source) {
  switch (source) {
    case BreakSurfaceSource::Automatic: return "automatic";
    case BreakSurfaceSource::Manual: return "manual";
    case BreakSurfaceSource::NativeManual: return "nativeManual";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new source has no name here.
  return "automatic";
}

std::string_view intent_status_name(BreakSurfaceStatus status) {
  switch (status) {
    case BreakSurfaceStatus::Requested: return "requested";
    case BreakSurfaceStatus::AcknowledgedVisible: return "acknowledged-visible";
    case BreakSurfaceStatus::FallbackNotified: return "fallback-notified";
    case BreakSurfaceStatus::SuppressedPending: return "suppressed-pending";
    case BreakSurfaceStatus::Retrying: return "retrying";
    case BreakSurfaceStatus::Failed: return "failed";
  }
  return "requested";
}

nlohmann::ordered_json intent_json(const std::optional<ActiveBreakSurfaceIntent>& intent) {
  if (!intent) return nullptr;
  nlohmann::ordered_json j;
  j["token"] = intent->token;
  j["requestId"] = intent->request_id;
  j["kind"] = json_name(intent->kind);
  j["source"] = intent_source_name(intent->source);
  j["status"] = intent_status_name(intent->status);
  // The key is present even without a reason, with null as its value.
  j["suppressionReason"] = intent->suppression_reason ? nlohmann::ordered_json(*intent->suppression_reason) : nullptr;
  j["attempts"] = intent->attempts;
  return j;
}

// The format must stay the same as in record_active_break_surface_intent, because the two strings
// are compared for equality. The dereference below relies on each break phase having a break type.
std::optional<std::string> timer_surface_token(const TimerState& state) {
  if (!is_break_phase(state.state) || manually_paused(state)) return std::nullopt;
  return std::string(json_name(*break_type_of(state.state))) + ":" + std::to_string(state.breaks_completed) + ":" +
         std::to_string(state.total_seconds);
}

// The token takes the length from the configuration, while timer_surface_token takes the timer's
// total seconds. Requests match only while both agree: with 300 configured and a timer of 300
// seconds both give "short:3:300", so the configuration passed in must be the one the break runs
// with.
ActiveBreakSurfaceIntent record_active_break_surface_intent(const AppHandle& app, AppState& state,
                                                            const TimerState& timer, const SchedulerConfig& config,
                                                            BreakType kind, BreakSurfaceSource source) {
  const std::uint32_t length = break_seconds(kind, config);
  const std::string token =
      std::string(json_name(kind)) + ":" + std::to_string(timer.breaks_completed) + ":" + std::to_string(length);
  // Drawn on every call, also when the intent of the same break is only updated, so that an older
  // request for that break no longer matches.
  const std::uint64_t request_id = state.next_surface_request_id();

  const ActiveBreakSurfaceIntent stored = state.active_break_surface_intent->with([&](auto& cell) {
    // No intent, or one of another break, is replaced whole: status requested, no suppression
    // reason, first attempt.
    if (!cell || cell->token != token) {
      cell = ActiveBreakSurfaceIntent{token, request_id, kind, source, BreakSurfaceStatus::Requested, std::nullopt, 1};
      return *cell;
    }
    ActiveBreakSurfaceIntent& i = *cell;
    const BreakSurfaceSource old_source = i.source;
    i.request_id = request_id;
    i.kind = kind;
    // An automatic request does not take over an intent the user asked for: manual followed by
    // automatic stays manual, while automatic followed by manual becomes manual.
    if (!(source == BreakSurfaceSource::Automatic && old_source != BreakSurfaceSource::Automatic)) i.source = source;
    i.suppression_reason.reset();
    // Stops at the largest value, since one more step would wrap the count to 0.
    if (i.attempts != std::numeric_limits<std::uint32_t>::max()) ++i.attempts;
    // A repeated request revives the status: held back or failed becomes retrying, and retrying
    // becomes requested. Both count as pending, so the new request can be shown.
    switch (i.status) {
      case BreakSurfaceStatus::SuppressedPending:
      case BreakSurfaceStatus::Failed: i.status = BreakSurfaceStatus::Retrying; break;
      case BreakSurfaceStatus::Requested:
      case BreakSurfaceStatus::Retrying: i.status = BreakSurfaceStatus::Requested; break;
      // A settled status otherwise survives the repeat although the request id is new, so a
      // repeated automatic request reads as answered and the surface is not asked for twice.
      case BreakSurfaceStatus::AcknowledgedVisible:
      case BreakSurfaceStatus::FallbackNotified:
        // A user's own request after an automatic surface asks for the surface anew.
        if (old_source == BreakSurfaceSource::Automatic && source != BreakSurfaceSource::Automatic) {
          i.status = BreakSurfaceStatus::Requested;
        }
        break;
    }
    return i;
  });
  log::debug(kSurfaceIntentTarget, "Active break surface intent requested", intent_fields(stored));
  return stored;
}

// Answers the intent as stored after the call, also when the update was stale or refused, and none
// only when there is no intent. A caller that needs to know whether its own change took effect
// must compare token, request id and status.
std::optional<ActiveBreakSurfaceIntent> set_break_surface_intent_status(const AppHandle& app, AppState& state,
                                                                        std::string_view token,
                                                                        std::uint64_t request_id,
                                                                        BreakSurfaceStatus status,
                                                                        std::optional<std::string> reason) {
  // Carried out of the lambda so that the logging can wait until the work on the cell is done.
  bool stale = false;
  const std::optional<ActiveBreakSurfaceIntent> after = state.active_break_surface_intent->with(
      [&](auto& cell) -> std::optional<ActiveBreakSurfaceIntent> {
        if (!cell) return std::nullopt;
        if (cell->token != token || cell->request_id != request_id) {
          stale = true;
          return cell;
        }
        // A late failure cannot undo an acknowledgement, but an overlay that appears after the
        // fallback notice can still move the status to acknowledged. The reason is replaced along
        // with the status, so passing none erases an earlier one.
        if (settled(status) || !settled(cell->status)) {
          cell->status = status;
          cell->suppression_reason = std::move(reason);
        }
        return cell;
      });
  if (!after) return std::nullopt;
  if (stale) {
    log::debug(kSurfaceIntentTarget, "Ignoring stale active break surface intent status update",
               {{"requested_token", std::string(token)},
                {"requested_request_id", request_id},
                {"current_token", after->token},
                {"current_request_id", after->request_id},
                {"current_status", std::string(intent_status_name(after->status))}});
  } else {
    log::debug(kSurfaceIntentTarget, "Active break surface intent status changed", intent_fields(*after));
  }
  return after;
}

// Removes the intent whichever request it belongs to. A caller acting for one particular request
// needs clear_break_surface_intent_for_request instead.
void clear_active_break_surface_intent(const AppHandle& app, AppState& state) {
  state.active_break_surface_intent->exchange(std::nullopt);
}

bool clear_break_surface_intent_for_request(const AppHandle& app, AppState& state, std::string_view token,
                                            std::uint64_t request_id) {
  // Comparison and removal happen in one visit to the cell, so an intent that a newer request has
  // already updated is left alone. True means that this call removed it.
  return state.active_break_surface_intent->with([&](auto& cell) {
    if (!cell || cell->token != token || cell->request_id != request_id) return false;
    cell.reset();
    return true;
  });
}

std::optional<ActiveBreakSurfaceIntent> current_break_surface_intent(const AppState& state) {
  return state.active_break_surface_intent->get();
}

// Works only on the values passed in. The timer must be in the phase of this kind and give the
// same token, and the intent must carry the same kind, token and id; if one of these differs, the
// request is overtaken.
bool surface_request_matches(const std::optional<ActiveBreakSurfaceIntent>& intent, const TimerState& timer,
                             std::string_view token, std::uint64_t request_id, BreakType kind) {
  if (timer.state != break_phase(kind) || manually_paused(timer)) return false;
  const auto timer_token = timer_surface_token(timer);
  if (!timer_token || *timer_token != token) return false;
  return intent && intent->kind == kind && intent->token == token && intent->request_id == request_id;
}

// Takes the kind from the timer, so outside a break the answer is false. The intent's status plays
// no part: a request already acknowledged or failed is still current.
bool is_surface_request_current(const AppState& state, std::string_view token, std::uint64_t request_id) {
  if (!state.scheduler) return false;
  const TimerState timer = state.scheduler->get_state();
  const std::optional<BreakType> kind = break_type_of(timer.state);
  return kind && surface_request_matches(current_break_surface_intent(state), timer, token, request_id, *kind);
}

SurfaceRequestStanding surface_request_standing(const AppState& state, std::string_view token,
                                                std::uint64_t request_id, BreakType kind) {
  if (!state.scheduler) return SurfaceRequestStanding::Stale;
  // One copy serves both the match and the status below, so the two cannot come from different
  // requests.
  const auto intent = current_break_surface_intent(state);
  if (!surface_request_matches(intent, state.scheduler->get_state(), token, request_id, kind)) {
    return SurfaceRequestStanding::Stale;
  }
  // The intent can be dereferenced here because a match requires one to exist.
  return pending(intent->status) ? SurfaceRequestStanding::Pending : SurfaceRequestStanding::Answered;
}

// A missing application state reads as not pending.
bool is_surface_request_pending(const AppHandle& app, std::string_view token, std::uint64_t request_id,
                                BreakType kind) {
  auto state = app.state();
  return state && surface_request_standing(*state, token, request_id, kind) == SurfaceRequestStanding::Pending;
}

// A refused acknowledgement is no error: it is logged, and the page gets the stored intent, or
// none, to see what is current.
std::optional<ActiveBreakSurfaceIntent> acknowledge_active_break_surface_visible(const AppHandle& app,
                                                                                 AppState& state,
                                                                                 std::string_view window_label,
                                                                                 std::string_view token,
                                                                                 std::uint64_t request_id) {
  const std::string label(window_label);
  // Only an overlay page ("overlay-<n>") speaks for the full-screen surface.
  const bool overlay = parse_overlay_window_index(window_label).has_value();
  if (!overlay) {
    log::debug(kSurfaceIntentTarget, "Ignoring active break surface acknowledgement from non-overlay window",
               {{"window_label", label}});
    return current_break_surface_intent(state);
  }
  const TimerState timer = state.scheduler ? state.scheduler->get_state() : TimerState{};
  const auto timer_token = timer_surface_token(timer);
  if (!timer_token) {
    log::debug(kSurfaceIntentTarget, "Ignoring active break surface acknowledgement outside an active break",
               {{"window_label", label}, {"state", std::string(log_name(timer.state))}});
    return current_break_surface_intent(state);
  }
  // Checked apart from the intent, which may still carry the token of a break that the timer has
  // already left.
  if (*timer_token != token) {
    log::debug(kSurfaceIntentTarget, "Ignoring active break surface acknowledgement for stale timer token",
               {{"window_label", label}, {"requested_token", std::string(token)}, {"current_timer_token", *timer_token}});
    return current_break_surface_intent(state);
  }
  const auto current = current_break_surface_intent(state);
  if (!current) {
    log::debug(kSurfaceIntentTarget, "Ignoring active break surface acknowledgement without active intent",
               {{"window_label", label}, {"requested_token", std::string(token)}, {"requested_request_id", request_id}});
    return std::nullopt;
  }
  // Requests of one break share the token, so the id tells them apart: a page answering for id 7
  // is refused once the intent holds 8.
  if (current->token != token || current->request_id != request_id) {
    log::debug(kSurfaceIntentTarget, "Ignoring active break surface acknowledgement for stale request",
               {{"window_label", label},
                {"requested_token", std::string(token)},
                {"requested_request_id", request_id},
                {"current_token", current->token},
                {"current_request_id", current->request_id}});
    return current;
  }
  // A page shown is not yet a monitor covered: a window manager that places windows itself may
  // have put the overlay elsewhere, and the monitor it was made for shows nothing of the break.
  if (auto bounds = app.shell().physical_bounds(label); bounds && !covers_a_monitor(app, bounds.value())) {
    // Only bounds that were read and fit no monitor are refused; if they cannot be read, the
    // acknowledgement goes on. The status stays as it was, so a later acknowledgement for the same
    // request can still be accepted.
    const shell::PhysicalRect& b = bounds.value();
    log::warn(kSurfaceIntentTarget, "Break overlay is not on its monitor; not counted as visible",
              {{"window_label", label}, {"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}});
    return current;
  }
  // Token and id are compared again inside this call, because a newer request may have been
  // recorded since the intent was read above.
  auto after = set_break_surface_intent_status(app, state, token, request_id, BreakSurfaceStatus::AcknowledgedVisible,
                                               std::nullopt);
  // The returned intent may belong to a newer request. The fallback card is retired only when this
  // acknowledgement is the one stored, so an overtaken page leaves it in place.
  if (after && after->token == token && after->request_id == request_id &&
      after->status == BreakSurfaceStatus::AcknowledgedVisible) {
    retire_light_card_fallback(app);
  }
  // Nothing comes back if the intent was cleared in the meantime; the second read then picks up
  // one recorded since, if there is one.
  return after ? after : current_break_surface_intent(state);
}

}  // namespace tovrane
