#pragma once
// Guided breaks: the fixed catalogue of eight short exercises, the rule that picks one for a
// break from its length and the categories the user allows, the one active pick of the process
// (AppState::guided_break_state), the "break-experience-updated" event that carries it to every
// page, and the analytics of what was shown. The pages hold the exercise content and look it
// up by id; the back end only sends ids, a category, a length class, a teaser key and a nonce.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "context/break_experience.h"
#include "settings/settings.h"
#include "shell/host.h"
#include "timer/break_scheduler.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrane {

struct GuidedBreakCandidate {
  std::string_view id;
  std::string_view teaser_key;
  settings::GuidedBreakCategory category;
  std::array<bool, 3> buckets;  // indexed by GuidedBreakDurationBucket
  bool fits(GuidedBreakDurationBucket bucket) const { return buckets[static_cast<std::size_t>(bucket)]; }
};

const GuidedBreakCandidate* find_guided_break(std::string_view id);

// 90 s is micro, 91 to 300 s short, 301 s and more long.
GuidedBreakDurationBucket duration_bucket_for(std::uint32_t total_seconds);
std::string_view json_name(GuidedBreakDurationBucket bucket);

// {"experienceId","category","breakKind","durationBucket","teaserKey","selectionNonce",
// "candidateIds"}; null for none.
nlohmann::ordered_json break_experience_json(const BreakExperiencePayload& payload);
nlohmann::ordered_json break_experience_json(const std::optional<BreakExperiencePayload>& payload);

// What the selection reads of the settings, taken from a fresh copy each time.
struct GuidedBreakInputs {
  std::vector<settings::GuidedBreakCategory> allowed_categories;  // empty: all four
  bool enabled = true;
  bool allow_suggestions_switch = true;
};
GuidedBreakInputs guided_break_inputs(const settings::AppSettings& settings);

// The selection rule. The caller holds the state's lock; the state is updated.
std::optional<BreakExperiencePayload> select_guided_break(GuidedBreakState& state, BreakType kind,
                                                          std::uint32_t total_seconds,
                                                          const GuidedBreakInputs& inputs);
// The move to the next suggestion among the current pick's candidates. The caller holds the
// state's lock.
std::optional<BreakExperiencePayload> cycle_guided_break_experience(GuidedBreakState& state,
                                                                    const GuidedBreakInputs& inputs);

// Where the analytics events of guided breaks go.
using GuidedBreakAnalytics = AnalyticsSink;

// Emits "break-experience-updated" to every page with the payload or null.
shell::Status emit_break_experience_updated(const AppHandle& app,
                                            const std::optional<BreakExperiencePayload>& payload);

// Selects under the state's lock, then emits the result (or null) and records
// "guided_break_shown" for a pick.
std::optional<BreakExperiencePayload> select_break_experience(const AppHandle& app, Locked<GuidedBreakState>& state,
                                                              std::uint32_t total_seconds, BreakType kind,
                                                              const GuidedBreakInputs& inputs,
                                                              const GuidedBreakAnalytics& analytics);

// Keeps the active experience when it is for a break of the same kind, else picks one. None
// outside a break and when guided breaks are off (which also clears the active one).
std::optional<BreakExperiencePayload> ensure_break_experience(const AppHandle& app, AppState& state,
                                                              const TimerState& timer,
                                                              const GuidedBreakAnalytics& analytics);

// Unsets the active experience; emits null only when there was one. The last pick and the
// counter stay, so the next break still avoids the exercise shown last.
void clear_break_experience(const AppHandle& app, AppState& state);

// A copy of the active experience.
std::optional<BreakExperiencePayload> current_break_experience(const AppState& state);

struct BreakExperienceInputsChange {
  bool surface_inputs_changed = false;
  bool selection_inputs_changed = false;
  bool operator==(const BreakExperienceInputsChange&) const = default;
};
// What a settings change touched during a break (both false outside one).
BreakExperienceInputsChange break_experience_inputs_changed(const settings::AppSettings& before,
                                                            const settings::AppSettings& after,
                                                            const TimerState& timer);

// After a stored settings change: picks again (or clears, when guided breaks were switched
// off) during a break that is not paused by hand, when the selection inputs changed.
void refresh_break_experience_after_settings_change(const AppHandle& app, AppState& state,
                                                    const settings::AppSettings& new_settings,
                                                    bool selection_inputs_changed,
                                                    const GuidedBreakAnalytics& analytics);

// "guided_break_take_full_break" with "experience_id" and "category".
void track_guided_break_take_full_break(const BreakExperiencePayload& payload,
                                        const GuidedBreakAnalytics& analytics);

}  // namespace tovrane
