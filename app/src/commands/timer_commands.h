#pragma once
// The bodies of the timer commands: the plain controls (start, pause, resume, stop, read the
// state) and the break actions of the pre-break window, the overlays, the light card and the
// clock-out screen (skip, postpone, snooze, dismiss the daily limit). The break actions obey the
// user's break discipline and take down the surfaces of the break they end or move; a request
// that arrives after its break has ended only tidies those surfaces away.
//
// The commands own no state and emit no event: the scheduler broadcasts every change and the
// timer listener turns it into "timer-update", the tray and the work-session statistics.
#include "commands/dispatcher.h"
#include "context/app_handle.h"
#include "context/app_state.h"
#include "surfaces/surface_ops.h"
#include "timer/break_scheduler.h"

#include <cstdint>
#include <string_view>

namespace tovrane::commands {

inline constexpr std::string_view kPostponeNotAllowed = "Postpone not allowed in current discipline mode";
inline constexpr std::string_view kSnoozeNotAllowed = "Snooze not allowed in current discipline mode";

// What the break actions reach besides the application state, both required: the command table
// builds them once from its services (the program's: the break windows and the analytics
// client); tests pass recording stand-ins.
struct TimerCommandDeps {
  std::shared_ptr<SurfaceOps> surfaces;
  AnalyticsSink analytics;
};

Outcome<void> postpone_break(const AppHandle& app, AppState& state, std::uint32_t seconds,
                             const TimerCommandDeps& deps);
Outcome<void> skip_active_break(const AppHandle& app, AppState& state, const TimerCommandDeps& deps);
Outcome<void> snooze_break(const AppHandle& app, AppState& state, std::uint32_t seconds,
                           const TimerCommandDeps& deps);
Outcome<void> snooze_light_break(const AppHandle& app, AppState& state, const TimerCommandDeps& deps);
Outcome<void> dismiss_daily_limit(const AppHandle& app, AppState& state, const TimerCommandDeps& deps);

// The light card's snooze in seconds: the advanced customization's minutes when it has them,
// else the setting, × 60.
std::uint32_t light_break_snooze_seconds(const AppState& state);

}  // namespace tovrane::commands
