/*
 * Picks an exercise by taking a running counter modulo the list of fitting catalogue entries, then
 * steps forward when the result would repeat the last exercise or category. The selection and
 * cycling functions work on a GuidedBreakState that their caller has already locked, while the
 * functions taking an AppHandle do the locking themselves and emit from the returned copy
 * afterwards. ensure_break_experience reuses a pick made for the same kind of break, and
 * refresh_break_experience_after_settings_change replaces it when the selection inputs changed.
 * The counter serves both as the rotation position and as the nonce sent with each pick.
 */
#include "surfaces/guided_breaks.h"

#include "diagnostics/analytics.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/page_events.h"

#include <algorithm>
#include <limits>
#include <string>

namespace tovrane {

namespace {

using settings::GuidedBreakCategory;
constexpr std::string_view kTarget = "tovrane_lib";

// Buckets: micro, short, long.
constexpr std::array<GuidedBreakCandidate, 8> kCatalogue{{
    {"breathing_box_60", "guided-break-teaser-breathing-box", GuidedBreakCategory::Breathing, {true, true, false}},
    {"breathing_reset_30", "guided-break-teaser-breathing-reset", GuidedBreakCategory::Breathing, {true, false, false}},
    {"vision_202020", "guided-break-teaser-vision-202020", GuidedBreakCategory::Vision, {true, true, true}},
    {"neck_release_60", "guided-break-teaser-neck-release", GuidedBreakCategory::Movement, {false, true, false}},
    {"shoulder_rolls_60", "guided-break-teaser-shoulder-rolls", GuidedBreakCategory::Movement, {false, true, true}},
    {"spine_reset_90", "guided-break-teaser-spine-reset", GuidedBreakCategory::Movement, {false, false, true}},
    {"posture_tip_open_chest", "guided-break-teaser-open-chest", GuidedBreakCategory::Posture, {true, true, false}},
    {"posture_tip_feet_grounded", "guided-break-teaser-feet-grounded", GuidedBreakCategory::Posture, {true, true, false}},
}};

// Stands in for an empty list of allowed categories. A category missing here would be left out for
// users who restrict nothing. The order has no effect, because the list is only searched for
// membership.
constexpr std::array<GuidedBreakCategory, 4> kAllGuidedCategories{
    GuidedBreakCategory::Movement, GuidedBreakCategory::Breathing, GuidedBreakCategory::Vision,
    GuidedBreakCategory::Posture};

// Stops at the largest value instead of wrapping to 0, so a later nonce is never smaller than an
// earlier one.
std::uint64_t next_selection_counter(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// Both selection and cycling end here, so the active pick and the memory used to avoid repeats are
// written together. The last_ fields are separate from current because they must outlive it when
// the active pick is reset.
void remember_pick(GuidedBreakState& state, const BreakExperiencePayload& pick) {
  state.last_category = pick.category;
  state.last_experience_id = pick.experience_id;
  state.current = pick;
}

}  // namespace


// The pointer refers to the static catalogue, so it stays valid for the life of the program and
// the caller does not own it. An unknown id gives null, which callers must check.
const GuidedBreakCandidate* find_guided_break(std::string_view id) {
  for (const auto& c : kCatalogue) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The limits are exclusive and tested in ascending order, so the first match decides. A length of
// 0 counts as Micro.
GuidedBreakDurationBucket duration_bucket_for(std::uint32_t total_seconds) {
  if (total_seconds < 91) return GuidedBreakDurationBucket::Micro;
  if (total_seconds < 301) return GuidedBreakDurationBucket::Short;
  return GuidedBreakDurationBucket::Long;
}

std::string_view json_name(GuidedBreakDurationBucket bucket) {
  switch (bucket) {
    case GuidedBreakDurationBucket::Micro: return "micro";
    case GuidedBreakDurationBucket::Short: return "short";
    case GuidedBreakDurationBucket::Long: return "long";
  }
  // Reached only for a value outside the enum. With no default case in the switch, compilers can
  // still warn when a new bucket is not handled.
  return "micro";
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json break_experience_json(const BreakExperiencePayload& p) {
  nlohmann::ordered_json j;
  j["experienceId"] = p.experience_id;
  j["category"] = std::string(settings::json_name(p.category));
  j["breakKind"] = std::string(json_name(p.break_kind));
  j["durationBucket"] = std::string(json_name(p.duration_bucket));
  j["teaserKey"] = p.teaser_key;
  j["selectionNonce"] = p.selection_nonce;
  j["candidateIds"] = p.candidate_ids;
  return j;
}

nlohmann::ordered_json break_experience_json(const std::optional<BreakExperiencePayload>& p) {
  // Both branches must have the same type, hence the explicit JSON null. Dereferencing the
  // optional selects the overload for a plain payload, so this does not call itself.
  return p ? break_experience_json(*p) : nlohmann::ordered_json(nullptr);
}

// The values are matched to the struct's fields by position. The last two are both bool, so
// swapping them would compile and exchange their meaning.
GuidedBreakInputs guided_break_inputs(const settings::AppSettings& s) {
  return GuidedBreakInputs{s.guided_break_categories, s.guided_breaks_enabled,
                           s.guided_breaks_allow_suggestions_switch};
}

std::optional<BreakExperiencePayload> select_guided_break(GuidedBreakState& state, BreakType kind,
                                                          std::uint32_t total_seconds,
                                                          const GuidedBreakInputs& inputs) {
  // Only the active pick is dropped. The counter and the last pick stay as they were, so the
  // rotation resumes from there once guided breaks are enabled again.
  if (!inputs.enabled) {
    state.current.reset();
    return std::nullopt;
  }
  const GuidedBreakDurationBucket bucket = duration_bucket_for(total_seconds);
  const std::vector<GuidedBreakCategory> allowed =
      inputs.allowed_categories.empty()
          ? std::vector<GuidedBreakCategory>(kAllGuidedCategories.begin(), kAllGuidedCategories.end())
          : inputs.allowed_categories;
  auto is_allowed = [&](GuidedBreakCategory c) { return std::find(allowed.begin(), allowed.end(), c) != allowed.end(); };

  std::vector<const GuidedBreakCandidate*> candidates;
  for (const auto& c : kCatalogue) {
    if (c.fits(bucket) && is_allowed(c.category)) candidates.push_back(&c);
  }
  // The length class outranks the categories: when no allowed exercise fits, any fitting one is
  // offered. For example, a 600 s break with only Breathing allowed matches nothing at first, then
  // gets vision_202020, shoulder_rolls_60 and spine_reset_90.
  if (candidates.empty()) {
    for (const auto& c : kCatalogue) {
      if (c.fits(bucket)) candidates.push_back(&c);
    }
  }
  // Every bucket has entries, so this never happens; kept so a catalogue change cannot crash.
  if (candidates.empty()) return std::nullopt;

  // The old counter value chooses the entry and the advanced one becomes the nonce, so a pick made
  // at counter 4 carries nonce 5.
  const std::uint64_t k = state.selection_counter;
  state.selection_counter = next_selection_counter(k);
  const std::uint64_t n = candidates.size();
  const GuidedBreakCandidate* pick = candidates[k % n];
  // Without a last category there is nothing to avoid, and a single candidate has no alternative,
  // so the pick stands in both cases. Example: a micro break with all categories has five
  // candidates; at counter 1 after breathing_box_60 the pick is breathing_reset_30, again
  // Breathing, so the search moves on to vision_202020.
  if (n > 1 && state.last_category &&
      (pick->id == state.last_experience_id || pick->category == *state.last_category)) {
    // The first pass wants a different exercise from a different category; the second, run only if
    // that failed, settles for a different exercise. Both start just after the original pick and
    // wrap around. If neither finds one, the pick stays: with only shoulder_rolls_60 and
    // spine_reset_90 as candidates and shoulder_rolls_60 shown last, spine_reset_90 is kept
    // despite the shared category.
    const GuidedBreakCandidate* replacement = nullptr;
    for (std::uint64_t j = 1; j < n && !replacement; ++j) {
      const auto* c = candidates[(k + j) % n];
      if (c->id != state.last_experience_id && c->category != *state.last_category) replacement = c;
    }
    for (std::uint64_t j = 1; j < n && !replacement; ++j) {
      const auto* c = candidates[(k + j) % n];
      if (c->id != state.last_experience_id) replacement = c;
    }
    if (replacement) pick = replacement;
  }

  BreakExperiencePayload result;
  result.experience_id = std::string(pick->id);
  result.teaser_key = std::string(pick->teaser_key);
  result.category = pick->category;
  result.break_kind = kind;
  result.duration_bucket = bucket;
  result.selection_nonce = state.selection_counter;
  // The list is stored in catalogue order, after the fallback if that applied, so cycling later
  // moves through the same set without filtering again.
  for (const auto* c : candidates) result.candidate_ids.emplace_back(c->id);
  remember_pick(state, result);
  return result;
}

// Steps through the ids stored with the active pick, so categories changed since then do not alter
// the set. When switching is disabled or no next entry can be found, the current pick comes back
// unchanged with its old nonce. This only updates the state; it emits nothing.
std::optional<BreakExperiencePayload> cycle_guided_break_experience(GuidedBreakState& state,
                                                                    const GuidedBreakInputs& inputs) {
  if (!state.current) return std::nullopt;
  if (!inputs.enabled || !inputs.allow_suggestions_switch) return state.current;
  const BreakExperiencePayload& current = *state.current;
  const auto& ids = current.candidate_ids;
  if (ids.empty()) return state.current;
  const auto found = std::find(ids.begin(), ids.end(), current.experience_id);
  // An id absent from its own list is treated as position 0, so the step lands on the second
  // entry. The modulo returns from the last entry to the first; with one candidate the same
  // exercise comes back under a new nonce.
  const std::size_t i = found == ids.end() ? 0 : static_cast<std::size_t>(found - ids.begin());
  const GuidedBreakCandidate* next = find_guided_break(ids[(i + 1) % ids.size()]);
  if (!next) return state.current;

  state.selection_counter = next_selection_counter(state.selection_counter);
  // Starting from a copy keeps the break kind, length class and candidate list. Only the
  // exercise's own fields and the nonce are replaced.
  BreakExperiencePayload result = current;
  result.experience_id = std::string(next->id);
  result.teaser_key = std::string(next->teaser_key);
  result.category = next->category;
  result.selection_nonce = state.selection_counter;
  remember_pick(state, result);
  return result;
}

shell::Status emit_break_experience_updated(const AppHandle& app,
                                            const std::optional<BreakExperiencePayload>& payload) {
  page_events::emit<page_events::BreakExperienceUpdated>(app.shell(), payload);
  return shell::success();
}

std::optional<BreakExperiencePayload> select_break_experience(const AppHandle& app, Locked<GuidedBreakState>& state,
                                                              std::uint32_t total_seconds, BreakType kind,
                                                              const GuidedBreakInputs& inputs,
                                                              const GuidedBreakAnalytics& analytics) {
  // Only the selection runs under the lock. The event and the analytics below use the returned
  // copy.
  auto result = state.with([&](GuidedBreakState& s) { return select_guided_break(s, kind, total_seconds, inputs); });
  if (auto emitted = emit_break_experience_updated(app, result); !emitted) {
    // A failed emit is only logged: the pick remains active and is still recorded as shown.
    log::warn(kTarget, "Failed to emit break-experience-updated", {{"error", emitted.error()}});
  }
  if (result) {
    analytics("guided_break_shown",
                              {{"experience_id", result->experience_id},
                               {"category", std::string(settings::json_name(result->category))},
                               {"break_kind", std::string(json_name(result->break_kind))},
                               {"duration_bucket", std::string(json_name(result->duration_bucket))}});
  }
  return result;
}

std::optional<BreakExperiencePayload> ensure_break_experience(const AppHandle& app, AppState& state,
                                                              const TimerState& timer,
                                                              const GuidedBreakAnalytics& analytics) {
  const auto kind = break_type_of(timer.state);
  if (!kind) return std::nullopt;
  const GuidedBreakInputs inputs = guided_break_inputs(settings::current_settings(*state.settings));
  if (!inputs.enabled) {
    clear_break_experience(app, state);
    return std::nullopt;
  }
  // Only the kind is compared, so an active pick survives a change in the length of the break.
  // Returning it here also avoids a second event and a second analytics record for the same break.
  if (auto active = current_break_experience(state); active && active->break_kind == *kind) return active;
  return select_break_experience(app, *state.guided_break_state, timer.total_seconds, *kind, inputs, analytics);
}

void clear_break_experience(const AppHandle& app, AppState& state) {
  // Testing and resetting under one lock means that of two concurrent calls only one sees a pick
  // and emits the null.
  const bool had = state.guided_break_state->with([](GuidedBreakState& s) {
    const bool was = s.current.has_value();
    s.current.reset();
    return was;
  });
  if (!had) return;
  if (auto emitted = emit_break_experience_updated(app, std::nullopt); !emitted) {
    log::warn(kTarget, "Failed to emit cleared break experience", {{"error", emitted.error()}});
  }
}

std::optional<BreakExperiencePayload> current_break_experience(const AppState& state) {
  return state.guided_break_state->with([](GuidedBreakState& s) { return s.current; });
}

BreakExperienceInputsChange break_experience_inputs_changed(const settings::AppSettings& before,
                                                            const settings::AppSettings& after,
                                                            const TimerState& timer) {
  const auto kind = break_type_of(timer.state);
  if (!kind) return {};
  // Only the length setting of the running kind counts: changing the long break minutes during a
  // short break reports no change.
  const bool length_changed = *kind == BreakType::Long ? before.long_break_minutes != after.long_break_minutes
                                                       : before.short_break_minutes != after.short_break_minutes;
  const bool selection = before.guided_breaks_enabled != after.guided_breaks_enabled ||
                         before.guided_break_categories != after.guided_break_categories || length_changed ||
                         before.guided_breaks_allow_suggestions_switch != after.guided_breaks_allow_suggestions_switch;
  // A selection change also sets the surface flag, so the surface settings need no comparison in
  // that case.
  if (selection) return {true, true};
  const bool surface = before.break_mode != after.break_mode ||
                       before.light_break_position != after.light_break_position ||
                       before.break_discipline != after.break_discipline ||
                       before.snooze_duration_minutes != after.snooze_duration_minutes || before.locale != after.locale;
  return {surface, false};
}

void refresh_break_experience_after_settings_change(const AppHandle& app, AppState& state,
                                                    const settings::AppSettings& new_settings,
                                                    bool selection_inputs_changed,
                                                    const GuidedBreakAnalytics& analytics) {
  const TimerState timer = state.scheduler->get_state();
  const auto kind = break_type_of(timer.state);
  if (!kind || !selection_inputs_changed) return;
  // Only a manual pause blocks the new pick; a break paused for another reason continues below.
  if (timer.is_paused && timer.pause_reason == PauseReason::Manual) return;
  if (!new_settings.guided_breaks_enabled) {
    clear_break_experience(app, state);
    return;
  }
  // The inputs are read again from the store rather than taken from new_settings. If guided breaks
  // have been switched off there meanwhile, the selection clears the active pick and null is
  // emitted.
  const GuidedBreakInputs inputs = guided_break_inputs(settings::current_settings(*state.settings));
  (void)select_break_experience(app, *state.guided_break_state, timer.total_seconds, *kind, inputs, analytics);
}

// Works from the payload alone and reads no shared state, so it can also report a pick that is no
// longer active.
void track_guided_break_take_full_break(const BreakExperiencePayload& payload, const GuidedBreakAnalytics& analytics) {
  analytics("guided_break_take_full_break",
                            {{"experience_id", payload.experience_id},
                             {"category", std::string(settings::json_name(payload.category))}});
}

}  // namespace tovrane
