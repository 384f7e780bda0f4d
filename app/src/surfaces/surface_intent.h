#pragma once
// The active break surface intent: which surface a running break wants, which request last
// asked for it and how far that request got. The overlay pages ask for it when they load and
// acknowledge it once on screen. A show asks where its request stands once, when it takes the
// request, and again only where it resumes after a wait, so a request overtaken by a newer one,
// or by the end of its break, does nothing.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "context/break_surface_intent.h"
#include "timer/break_scheduler_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

std::string_view intent_source_name(BreakSurfaceSource source);
std::string_view intent_status_name(BreakSurfaceStatus status);
// The intent's JSON form, or null.
nlohmann::ordered_json intent_json(const std::optional<ActiveBreakSurfaceIntent>& intent);

// "short:3:300": the kind word, the breaks completed and the total seconds of a running break;
// none outside a break and while the break is paused by hand.
std::optional<std::string> timer_surface_token(const TimerState& state);

// Records a fresh intent for the break (or updates the one of the same break) with a new
// request id and answers what is stored.
ActiveBreakSurfaceIntent record_active_break_surface_intent(const AppHandle& app, AppState& state,
                                                            const TimerState& timer, const SchedulerConfig& config,
                                                            BreakType kind, BreakSurfaceSource source);
// The only way to change a status. Once acknowledged or fallen back, only another
// acknowledgement or fall-back notice changes it.
std::optional<ActiveBreakSurfaceIntent> set_break_surface_intent_status(const AppHandle& app, AppState& state,
                                                                        std::string_view token,
                                                                        std::uint64_t request_id,
                                                                        BreakSurfaceStatus status,
                                                                        std::optional<std::string> reason);
void clear_active_break_surface_intent(const AppHandle& app, AppState& state);
bool clear_break_surface_intent_for_request(const AppHandle& app, AppState& state, std::string_view token,
                                            std::uint64_t request_id);
std::optional<ActiveBreakSurfaceIntent> current_break_surface_intent(const AppState& state);

// --- queries (change nothing) ----------------------------------------------------------------

// Where a show request of a `kind` break stands, read from one look at the timer and one at the
// intent: still waiting for its surface (requested or retrying); still the break's request but
// answered otherwise (seen, fallen back, held back, failed); or overtaken (a newer request, the
// break over or paused by hand, or a token the break does not have).
enum class SurfaceRequestStanding { Pending, Answered, Stale };
SurfaceRequestStanding surface_request_standing(const AppState& state, std::string_view token,
                                                std::uint64_t request_id, BreakType kind);

bool surface_request_matches(const std::optional<ActiveBreakSurfaceIntent>& intent, const TimerState& timer,
                             std::string_view token, std::uint64_t request_id, BreakType kind);
bool is_surface_request_current(const AppState& state, std::string_view token, std::uint64_t request_id);
bool is_surface_request_pending(const AppHandle& app, std::string_view token, std::uint64_t request_id,
                                BreakType kind);

// The body of the command: accepted only from an overlay window, during the break the token
// names, for the request id last recorded. Answers the intent after the call (or null).
std::optional<ActiveBreakSurfaceIntent> acknowledge_active_break_surface_visible(const AppHandle& app,
                                                                                 AppState& state,
                                                                                 std::string_view window_label,
                                                                                 std::string_view token,
                                                                                 std::uint64_t request_id);

}  // namespace tovrane
