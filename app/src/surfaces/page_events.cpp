#include "surfaces/page_events.h"

#include "settings/settings_json.h"
#include "surfaces/guided_breaks.h"

namespace tovrane::page_events {

Json TimerUpdate::json(const Payload& state) { return timer_state_json(state); }

Json PreBreakWarning::json(const Payload& warning) {
  Json out;
  out["kind"] = json_name(warning.kind);
  out["remainingSeconds"] = warning.remaining_seconds;
  return out;
}

Json BreakExperienceUpdated::json(const Payload& experience) { return break_experience_json(experience); }

Json SettingsChanged::json(const Payload& settings) {
  // Through the unordered form, which sorts the keys: the bytes the pages have always received.
  return Json(nlohmann::json(settings::settings_to_json(settings)));
}

}  // namespace tovrane::page_events
