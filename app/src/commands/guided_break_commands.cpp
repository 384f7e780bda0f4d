/*
 * Moves the break overlay on to another suggestion: the timer's phase gates the request, the
 * shared guided-break state picks the next one from the current settings, and the result goes to
 * analytics, to the pages and back to the caller.
 */
#include "commands/groups.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/guided_breaks.h"

namespace tovrane::commands {

void register_guided_break_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: handle, state -> BreakExperiencePayload or null
  t.add_sync("cycle_break_experience", [services](AppHandle& a, AppState& s) -> Outcome<nlohmann::ordered_json> {
    const TimerState timer = s.scheduler->get_state();
    // Outside a break the answer is null, and the guided-break state stays as it was.
    if (timer.state != TimerPhase::ShortBreak && timer.state != TimerPhase::LongBreak) {
      return nlohmann::ordered_json(nullptr);
    }
    const GuidedBreakInputs inputs = guided_break_inputs(settings::current_settings(*s.settings));
    const std::optional<BreakExperiencePayload> next =
        s.guided_break_state->with([&](GuidedBreakState& guided) { return cycle_guided_break_experience(guided, inputs); });
    if (next) {
      services->analytics("guided_break_changed", {{"experience_id", next->experience_id},
                                                   {"category", std::string(settings::json_name(next->category))}});
    }
    // An empty suggestion is emitted too, though analytics skips it. A failed emit is only logged,
    // so the caller still gets its answer.
    if (shell::Status emitted = emit_break_experience_updated(a, next); !emitted) {
      log::warn("tovrane_lib", "Failed to emit cycled break experience", {{"error", emitted.error()}});
    }
    return break_experience_json(next);
  }, app, state);
}

}  // namespace tovrane::commands
