/*
 * Shows short wellness cards on a schedule while the work timer runs and no conflicting window is
 * visible. A background loop runs one tick per period: it reads the settings, gathers a context
 * from the timer, detectors and windows, and asks the selection step whether a nudge is not due,
 * suppressed or chosen. Selection stores the chosen payload as the active nudge in the shared
 * state, and the show step reads it back from there, so selection must come first. Previews fill
 * the same slot without moving the schedule. Due outcomes go to analytics, breadcrumbs and the
 * log.
 */
#include "surfaces/wellness_nudges.h"

#include "diagnostics/analytics.h"
#include "diagnostics/analytics_properties.h"
#include "diagnostics/crash_breadcrumbs.h"
#include "logging/logging.h"
#include "runtime/time_scale.h"
#include "settings/settings_store.h"
#include "settings/working_hours.h"
#include "i18n/i18n.h"
#include "surfaces/break_windows.h"
#include "surfaces/mini_panel.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view T = "tovrane_lib::wellness_nudges";
using Category = settings::WellnessNudgeCategory;
using time_point = runtime::MonotonicClock::time_point;

// Table order matters: selection walks the entries in this order, starting from a counter. Ids
// must stay unique, because the last shown id is what keeps a nudge from coming twice in a row.
// With two entries per category, a user who enables a single category still gets alternating
// cards.
constexpr std::array<WellnessNudgeCatalogEntry, 10> kCatalog{{
    {"movement_shoulder_roll", "wellness-nudge-title-movement-shoulder-roll",
     "wellness-nudge-body-movement-shoulder-roll", "wellness-nudge-detail-movement-shoulder-roll", Category::Movement},
    {"movement_stand_tall", "wellness-nudge-title-movement-stand-tall", "wellness-nudge-body-movement-stand-tall",
     "wellness-nudge-detail-movement-stand-tall", Category::Movement},
    {"posture_feet_flat", "wellness-nudge-title-posture-feet-flat", "wellness-nudge-body-posture-feet-flat",
     "wellness-nudge-detail-posture-feet-flat", Category::Posture},
    {"posture_screen_height", "wellness-nudge-title-posture-screen-height",
     "wellness-nudge-body-posture-screen-height", "wellness-nudge-detail-posture-screen-height", Category::Posture},
    {"vision_far_focus", "wellness-nudge-title-vision-far-focus", "wellness-nudge-body-vision-far-focus",
     "wellness-nudge-detail-vision-far-focus", Category::Vision},
    {"vision_soft_blink", "wellness-nudge-title-vision-soft-blink", "wellness-nudge-body-vision-soft-blink",
     "wellness-nudge-detail-vision-soft-blink", Category::Vision},
    {"breathing_slow_exhale", "wellness-nudge-title-breathing-slow-exhale",
     "wellness-nudge-body-breathing-slow-exhale", "wellness-nudge-detail-breathing-slow-exhale", Category::Breathing},
    {"breathing_reset", "wellness-nudge-title-breathing-reset", "wellness-nudge-body-breathing-reset",
     "wellness-nudge-detail-breathing-reset", Category::Breathing},
    {"hydration_water_nearby", "wellness-nudge-title-hydration-water-nearby",
     "wellness-nudge-body-hydration-water-nearby", "wellness-nudge-detail-hydration-water-nearby", Category::Hydration},
    {"hydration_next_sip", "wellness-nudge-title-hydration-next-sip", "wellness-nudge-body-hydration-next-sip",
     "wellness-nudge-detail-hydration-next-sip", Category::Hydration},
}};

// Stands in for an empty category list, so a new category has to be added here as well as to the
// catalogue, or users with an empty list would not get it.
constexpr std::array<Category, 5> kAllCategories{Category::Movement, Category::Posture, Category::Vision,
                                                  Category::Breathing, Category::Hydration};

// Stays at the maximum instead of wrapping to 0. The result serves both as the rotation position
// and as the payload's nonce, so a counter of 0 gives the first payload nonce 1.
std::uint64_t saturating_increment(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// A frequency of 0 becomes one minute. Without this floor the next due time would equal the
// present moment and the nudge would be due again on the following tick.
std::chrono::minutes nudge_interval(std::uint32_t frequency_minutes) {
  return std::chrono::minutes(std::max<std::uint32_t>(1, frequency_minutes));
}


analytics::NudgeFacts facts_of(const WellnessNudgePayload& nudge) {
  return {nudge.id, nudge.category, nudge.selection_nonce, nudge.is_preview};
}

// A null nudge leaves the facts empty; the suppressed path uses that, since no card has been
// picked by then.
nlohmann::json nudge_properties(const settings::AppSettings& settings, const WellnessNudgePayload* nudge) {
  std::optional<analytics::NudgeFacts> facts;
  if (nudge) facts = facts_of(*nudge);
  return analytics::wellness_nudge_event_properties(settings, facts);
}

std::string category_name(Category c) { return std::string(settings::json_name(c)); }

// These strings end up in the log and in analytics properties, so changing one changes the
// reported data.
std::string_view phase_name(TimerPhase phase) {
  switch (phase) {
    case TimerPhase::Idle: return "idle";
    case TimerPhase::Working: return "working";
    case TimerPhase::ShortBreak: return "short_break";
    case TimerPhase::LongBreak: return "long_break";
    case TimerPhase::PostureReminder: return "posture_reminder";
    case TimerPhase::PreBreakWarning: return "prebreak_warning";
    case TimerPhase::DailyLimitReached: return "daily_limit_reached";
  }
  // Reached only by a value outside the listed phases. With no default label in the switch,
  // compilers can still warn when a new phase is left out.
  return "idle";
}

// A break or nudge window the user can see. Windows that exist but are hidden do not count:
// the overlays are kept hidden between breaks, and counting them would hold every nudge back
// from the first full-screen break on.
bool visible(shell::ShellHost& shell, std::string_view label) {
  // A visibility query that gives no answer counts as hidden, so it does not hold a nudge back.
  return shell.is_visible(label).value_or(false);
}

// Returns the first match in a fixed order, so with both the pre-break window and an overlay
// visible the answer is "prebreak". The nudge card itself is included: a card still on screen
// keeps the next one from replacing it.
std::optional<std::string> active_surface(shell::ShellHost& shell) {
  if (shell.has_window(kWellnessNudgeLabel) && visible(shell, kWellnessNudgeLabel)) return "wellness_nudge";
  if (shell.has_window(kPrebreakLabel) && visible(shell, kPrebreakLabel)) return "prebreak";
  if (shell.has_window(kLightBreakLabel) && visible(shell, kLightBreakLabel)) return "light_break";
  for (const std::string& label : shell.window_labels()) {
    // Overlays are found by label prefix rather than by one fixed label, so several of them can
    // exist and a single visible one is enough.
    if (label.size() > 7 && label.starts_with(kOverlayLabelPrefix) && visible(shell, label)) return "overlay";
  }
  return std::nullopt;
}

}  // namespace

// --- catalogue and selection ---------------------------------------------------------------------

std::span<const WellnessNudgeCatalogEntry> wellness_nudge_entries() { return kCatalog; }

WellnessNudgeSettings wellness_nudge_settings(const settings::AppSettings& s,
                                              const advanced_customization::AdvancedCustomizationResult* custom) {
  WellnessNudgeSettings out;
  out.enabled = s.wellness_nudges_enabled;
  out.categories = s.wellness_nudge_categories;
  out.frequency_minutes = s.wellness_nudge_frequency_minutes;
  out.auto_dismiss_seconds = s.wellness_nudge_auto_dismiss_seconds;
  // Advanced customization reaches only these two timers. The enabled flag and the categories come
  // straight from the settings even when a customization result is present.
  if (custom) {
    out.frequency_minutes =
        advanced_customization::effective_value(custom->timers.wellness_nudge_frequency_minutes, out.frequency_minutes);
    out.auto_dismiss_seconds = advanced_customization::effective_value(
        custom->timers.wellness_nudge_auto_dismiss_seconds, out.auto_dismiss_seconds);
  }
  return out;
}

const WellnessNudgeCatalogEntry& wellness_nudge_catalog(const WellnessNudgeState& state,
                                                        const std::vector<Category>& enabled_list) {
  // An empty list means all categories, not none. Turning nudges off is the job of the enabled
  // flag.
  const std::span<const Category> enabled =
      enabled_list.empty() ? std::span<const Category>(kAllCategories) : std::span<const Category>(enabled_list);
  // The pointers refer to the static catalogue, so the reference returned stays valid after this
  // vector is gone. Candidates follow catalogue order, whatever the order of the enabled list, and
  // a category listed twice adds nothing.
  std::vector<const WellnessNudgeCatalogEntry*> candidates;
  for (const auto& entry : kCatalog) {
    if (std::find(enabled.begin(), enabled.end(), entry.category) != enabled.end()) candidates.push_back(&entry);
  }
  // Only reachable with categories no entry has; every category has two entries.
  if (candidates.empty()) return kCatalog.front();
  const std::size_t n = candidates.size();
  // The counter picks where the walk starts and the walk wraps round once, so each candidate can
  // be looked at. With 10 candidates and a counter of 12 it starts at index 2 and would end at
  // index 1.
  const std::size_t start = static_cast<std::size_t>(state.selection_counter % n);
  auto at = [&](std::size_t step) { return candidates[(start + step) % n]; };
  const auto differs_in_category = [&](const WellnessNudgeCatalogEntry* e) {
    return !state.last_category || e->category != *state.last_category;
  };

  // With no earlier nudge there is no id to avoid, only possibly a category. If neither is set,
  // the entry at the starting position wins at once.
  if (!state.last_nudge_id) {
    for (std::size_t i = 0; i < n; ++i) {
      if (differs_in_category(at(i))) return *at(i);
    }
    return *at(0);
  }
  // A sole candidate is returned even if it was the last one shown, since there is nothing to
  // alternate with.
  if (n == 1) return *candidates.front();
  const WellnessNudgeCatalogEntry* other_id = nullptr;
  // The best choice differs in both id and category; the first entry that differs only in id is
  // kept as a fallback. Example with all categories, counter 1 and movement_shoulder_roll shown
  // last: index 1, movement_stand_tall, becomes the fallback because its category is the same,
  // then index 2, posture_feet_flat, is returned.
  for (std::size_t i = 0; i < n; ++i) {
    const WellnessNudgeCatalogEntry* e = at(i);
    if (e->id == *state.last_nudge_id) continue;
    if (differs_in_category(e)) return *e;
    if (!other_id) other_id = e;
  }
  // The fallback is used when all candidates share the last category. With only Movement enabled,
  // counter 1 and movement_shoulder_roll shown last, the walk keeps movement_stand_tall, skips the
  // repeated id and returns movement_stand_tall.
  return other_id ? *other_id : *candidates.front();
}

// Carries translation keys, not translated text, and copies them out of the catalogue entry into
// strings the payload owns.
WellnessNudgePayload build_wellness_nudge_payload(const WellnessNudgeCatalogEntry& entry,
                                                  std::uint32_t auto_dismiss_seconds, std::uint64_t selection_nonce,
                                                  bool is_preview) {
  WellnessNudgePayload p;
  p.id = std::string(entry.id);
  p.category = entry.category;
  p.title_key = std::string(entry.title_key);
  p.body_key = std::string(entry.body_key);
  // The detail line is optional; an entry without one leaves the payload's detail key unset, and
  // the translation check then skips it.
  if (entry.detail_key) p.detail_key = std::string(*entry.detail_key);
  p.auto_dismiss_seconds = auto_dismiss_seconds;
  p.selection_nonce = selection_nonce;
  p.is_preview = is_preview;
  return p;
}

// Advances the counter but leaves the last id, last category, last shown time and next due time
// alone, so a preview neither delays the next scheduled nudge nor counts as the one to avoid.
// Before the first scheduled nudge, repeated previews therefore step through the candidates in
// order.
WellnessNudgePayload select_wellness_nudge_preview(WellnessNudgeState& state, const WellnessNudgeSettings& settings) {
  const WellnessNudgeCatalogEntry& entry = wellness_nudge_catalog(state, settings.categories);
  state.selection_counter = saturating_increment(state.selection_counter);
  WellnessNudgePayload payload =
      build_wellness_nudge_payload(entry, settings.auto_dismiss_seconds, state.selection_counter, true);
  // The show step takes its payload from this slot, so it has to be filled before the window is
  // requested.
  state.active_nudge = payload;
  return payload;
}

// Drops only the active card. The rotation and the next due time stay as selection left them.
void clear_active_wellness_nudge(WellnessNudgeState& state) { state.active_nudge.reset(); }

// --- when a due nudge may interrupt --------------------------------------------------------------

std::optional<WellnessSuppression> wellness_nudge_suppression(const WellnessNudgeSuppressionContext& c,
                                                              std::uint32_t auto_dismiss_seconds) {
  using std::chrono::seconds;
  // The checks run in order and the first match gives the reported reason, so a paused timer
  // during a meeting is reported as paused. The duration is how long to wait before trying again:
  // 60 seconds for a meeting or No Interruptions, 300 for surfaces and a near break, 900 for the
  // rest. The last flag marks a deferral for logs and analytics; the waiting time applies whether
  // or not it is set.
  if (!c.timer_working) return WellnessSuppression{"timer_not_working", "timer", seconds(900), false};
  if (c.timer_paused) return WellnessSuppression{"timer_paused", "timer", seconds(900), false};
  if (c.in_meeting) return WellnessSuppression{"meeting", "context", seconds(60), true};
  if (c.no_interruptions) return WellnessSuppression{"no_interruptions", "context", seconds(60), true};
  if (!c.within_working_hours) return WellnessSuppression{"outside_working_hours", "context", seconds(900), false};
  if (c.is_idle) return WellnessSuppression{"idle", "context", seconds(900), false};
  if (c.active_surface) return WellnessSuppression{"active_surface", "surface", seconds(300), true};
  if (c.seconds_until_break) {
    // The card's time on screen plus 10 s must end before the pre-break window begins. Summed
    // wide, so that huge values hold the nudge back instead of wrapping round to small ones.
    const std::uint64_t needed = std::uint64_t{auto_dismiss_seconds} + 10 + c.pre_break_warning_seconds;
    // With a 20 second card and a 30 second warning the sum is 60: a break 60 seconds away holds
    // the nudge back, one 61 seconds away lets it through.
    if (*c.seconds_until_break <= needed) return WellnessSuppression{"prebreak_soon", "surface", seconds(300), true};
  }
  return std::nullopt;
}

// Decides and updates the state in one go, so the caller must hold the state's lock for the whole
// call, as the tick does through with(). A nudge is due from the exact moment of next_due onward.
WellnessNudgeDecision select_wellness_nudge(WellnessNudgeState& state, time_point now,
                                            const WellnessNudgeSettings& settings,
                                            const WellnessNudgeSuppressionContext& context) {
  WellnessNudgeDecision d;
  if (now < state.next_due) return d;
  if (auto suppression = wellness_nudge_suppression(context, settings.auto_dismiss_seconds)) {
    // Only the due time moves here. The counter and the last shown id stay untouched, so the
    // rotation resumes where it was once the obstacle is gone.
    state.next_due = now + suppression->retry;
    d.kind = WellnessNudgeDecision::Kind::Suppressed;
    d.suppression = suppression;
    return d;
  }
  const WellnessNudgeCatalogEntry& entry = wellness_nudge_catalog(state, settings.categories);
  // The entry is chosen with the old counter and the payload carries the new one, so successive
  // payloads get different nonces until the counter reaches its maximum.
  state.selection_counter = saturating_increment(state.selection_counter);
  WellnessNudgePayload payload =
      build_wellness_nudge_payload(entry, settings.auto_dismiss_seconds, state.selection_counter, false);
  state.last_nudge_id = payload.id;
  state.last_category = payload.category;
  state.last_shown_at = now;
  state.active_nudge = payload;
  // The interval counts from now, not from the previous due time. After a long suppression or a
  // late tick the user gets one card, not a burst making up for missed ones.
  state.next_due = now + nudge_interval(settings.frequency_minutes);
  d.kind = WellnessNudgeDecision::Kind::Selected;
  d.payload = std::move(payload);
  return d;
}

// The warning window is tested before the fixed ranges and may cover them: with a 180 second
// warning, 150 seconds left gives "prebreak-window", not "2-10m". With a 60 second warning, 120
// seconds left gives "0-2m" and 121 gives "2-10m".
std::string_view seconds_until_break_bucket(const WellnessNudgeSuppressionContext& c) {
  if (!c.timer_working || !c.seconds_until_break) return "unknown";
  const std::uint32_t left = *c.seconds_until_break;
  if (c.pre_break_warning_seconds >= left) return "prebreak-window";
  if (left < 121) return "0-2m";
  if (left < 601) return "2-10m";
  return "10m+";
}

// Elapsed time is cut to whole seconds and each upper bound is inclusive: 900 seconds is still
// "0-15m", 901 is "15-60m", 3600 is "15-60m" and 14400 is "1-4h".
std::string_view seconds_since_last_shown_bucket(std::optional<time_point> last_shown_at, time_point now) {
  if (!last_shown_at) return "first";
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_shown_at).count();
  if (elapsed < 901) return "0-15m";
  if (elapsed < 3601) return "15-60m";
  if (elapsed < 14401) return "1-4h";
  return "4h+";
}

// --- environment -------------------------------------------------------------------------------

const WellnessNudgeEnvironment& wellness_nudge_environment(const AppHandle& app) {
  return *app.services().wellness_nudges;
}

// The result has to be in the application's services before a card is shown or the task runs,
// because wellness_nudge_environment dereferences the stored pointer directly.
std::shared_ptr<const WellnessNudgeEnvironment> program_wellness_nudge_environment(AnalyticsSink analytics) {
  return std::make_shared<const WellnessNudgeEnvironment>(WellnessNudgeEnvironment{
      .clock = runtime::schedule_monotonic_clock(),
      .track = std::move(analytics),
      .breadcrumb = [](std::string_view message, const settings::AppSettings* settings,
                       const WellnessNudgePayload* nudge, std::optional<std::string_view> reason,
                       std::optional<std::uint64_t> count, bool warning) {
        // Lives in the lambda so that the pointer handed to the breadcrumb call below stays valid
        // until that call returns.
        std::optional<analytics::NudgeFacts> facts;
        if (nudge) facts = facts_of(*nudge);
        crash::add_wellness_nudge_breadcrumb(message, settings, facts ? &*facts : nullptr, reason, count,
                                             warning ? crash::BreadcrumbLevel::Warning : crash::BreadcrumbLevel::Info);
      },
      .translate = [](std::string_view locale, std::string_view id) { return i18n::translate(locale, id); },
      .sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
  });
}

// --- the task and the card -----------------------------------------------------------------------

WellnessNudgeSuppressionContext wellness_nudge_suppression_context(const AppHandle& app, AppState& state) {
  // Needs a scheduler and settings in the state; the tick checks both before calling. The sources
  // are read one after another, so this is a close picture of the moment rather than one atomic
  // snapshot.
  WellnessNudgeSuppressionContext c;
  const TimerState timer = state.scheduler->get_state();
  c.timer_state = std::string(phase_name(timer.state));
  c.timer_working = timer.state == TimerPhase::Working;
  // Set only while working, because in a break the remaining seconds count down the break itself,
  // not the time until one.
  if (c.timer_working) c.seconds_until_break = timer.remaining_seconds;
  c.timer_paused = timer.is_paused;
  const settings::AppSettings settings = settings::current_settings(*state.settings);
  c.within_working_hours = settings::working_hours_contains_now(settings.working_hours);
  // The idle monitor and the meeting detector may be absent. The user then counts as active and
  // not in a meeting, so neither check holds nudges back.
  c.is_idle = state.idle_monitor ? !state.idle_monitor->is_user_active() : false;
  c.in_meeting = state.meeting_detector ? state.meeting_detector->is_in_meeting() : false;
  c.no_interruptions = state.no_interruptions->load();
  c.active_surface = active_surface(app.shell());
  c.pre_break_warning_seconds = state.scheduler->get_config().pre_break_warning_seconds;
  return c;
}

// Reports missing translations but does not block the card: the caller only records the returned
// count.
std::uint64_t check_wellness_nudge_translations(const AppHandle& app, const settings::AppSettings& settings,
                                                const WellnessNudgePayload& payload) {
  const WellnessNudgeEnvironment& env = wellness_nudge_environment(app);
  std::vector<std::pair<std::string_view, std::string>> keys{
      {"category", "wellness-nudge-category-" + category_name(payload.category)},
      {"title", payload.title_key},
      {"body", payload.body_key}};
  if (payload.detail_key) keys.emplace_back("detail", *payload.detail_key);
  std::vector<std::pair<std::string_view, std::string>> unresolved;
  for (auto& [type, key] : keys) {
    // A translation that comes back equal to its key is taken as missing.
    if (env.translate(settings.locale, key) == key) unresolved.emplace_back(type, key);
  }
  // Recorded even when nothing is missing, with a count of 0 at info level; one or more missing
  // keys raise it to a warning.
  env.breadcrumb("wellness_nudge_translation_checked", &settings, &payload, std::nullopt, unresolved.size(),
                 !unresolved.empty());
  for (const auto& [type, key] : unresolved) {
    nlohmann::json p = nudge_properties(settings, &payload);
    p["locale"] = settings.locale;
    p["key_type"] = type;
    p["key"] = key;
    env.track("wellness_nudge_i18n_missing", std::move(p));
    log::warn(T, "Missing wellness nudge translation",
              {{"locale", settings.locale},
               {"key_type", std::string(type)},
               {"key", key},
               {"nudge_id", payload.id},
               {"category", category_name(payload.category)},
               {"surface", "webview"}});
  }
  return unresolved.size();
}

// Works on whichever nudge is active, so a scheduled card and a preview can share it. On failure
// the active nudge is left in place and clearing it is up to the caller, as the tick does.
shell::Status show_wellness_nudge_window(const AppHandle& app, const settings::AppSettings& settings) {
  auto state = app.state();
  std::optional<WellnessNudgePayload> payload;
  // Copies the payload under the lock and releases it, so the translation lookups and window calls
  // below run without holding the state.
  if (state) payload = state->wellness_nudge_state->with([](WellnessNudgeState& s) { return s.active_nudge; });
  if (!payload) return shell::Status::failure(std::string(kNoActiveWellnessNudge));
  const WellnessNudgeEnvironment& env = wellness_nudge_environment(app);

  const std::uint64_t unresolved = check_wellness_nudge_translations(app, settings, *payload);
  env.breadcrumb("wellness_nudge_show_requested", &settings, &*payload, std::nullopt, unresolved, false);
  log::debug(T, "Showing wellness nudge",
             {{"nudge_id", payload->id},
              {"category", category_name(payload->category)},
              {"position", std::string(settings::json_name(settings.wellness_nudge_position))},
              {"locale", settings.locale},
              {"surface", "webview"},
              {"unresolved_i18n_count", unresolved}});

  if (auto created = create_wellness_nudge_window(app, kWellnessNudgeRoute, settings.wellness_nudge_position);
      !created) {
    return created;
  }
  keep_card_clear_of_mini_panel(app, kWellnessNudgeLabel, settings.wellness_nudge_position);
  auto& shell = app.shell();
  // The window may already be gone by now, in which case showing is skipped. The returned status
  // covers creation only; the results of showing the window and running its script are not part of
  // it.
  if (shell.has_window(kWellnessNudgeLabel)) {
    (void)shell.show_without_activating(kWellnessNudgeLabel);
    (void)shell.eval_script(kWellnessNudgeLabel, kWellnessShowHookScript);
  }
  env.breadcrumb("wellness_nudge_show_succeeded", &settings, &*payload, std::nullopt, unresolved, false);
  log::debug(T, "Wellness nudge shown",
             {{"nudge_id", payload->id}, {"category", category_name(payload->category)}, {"surface", "webview"}});
  return shell::success();
}

// Returns false only when shutdown has been requested, which ends the loop. Other early exits
// return true, so a state, settings or scheduler that is not there yet is simply looked for again
// on the next tick.
bool wellness_nudge_tick(const AppHandle& app) {
  auto state = app.state();
  if (state && state->is_shutdown_requested()) {
    log::debug(T, "Wellness nudge task stopping due to shutdown");
    return false;
  }
  if (!state || !state->settings || !state->scheduler) return true;
  const settings::AppSettings settings = settings::current_settings(*state->settings);
  const WellnessNudgeSettings nudge_settings = wellness_nudge_settings(settings, state->advanced_customization.get());
  // Leaves before the due time is touched. If nudges are switched off across a due time and later
  // switched on again, the first tick afterwards finds one already due.
  if (!nudge_settings.enabled) return true;

  const WellnessNudgeEnvironment& env = wellness_nudge_environment(app);
  const WellnessNudgeSuppressionContext context = wellness_nudge_suppression_context(app, *state);
  const time_point now = env.clock->now();
  // Has to be read before selection, which sets the last shown time to now. Read afterwards, a
  // nudge just selected would report "0-15m" whatever the real gap.
  const std::string_view since_bucket = state->wellness_nudge_state->with(
      [&](WellnessNudgeState& s) { return seconds_since_last_shown_bucket(s.last_shown_at, now); });
  const WellnessNudgeDecision decision = state->wellness_nudge_state->with(
      [&](WellnessNudgeState& s) { return select_wellness_nudge(s, now, nudge_settings, context); });
  const std::string_view until_bucket = seconds_until_break_bucket(context);

  switch (decision.kind) {
    case WellnessNudgeDecision::Kind::NotDue:
      return true;
    case WellnessNudgeDecision::Kind::Suppressed: {
      const WellnessSuppression& s = *decision.suppression;
      env.breadcrumb("wellness_nudge_due_evaluated", &settings, nullptr, std::nullopt, std::nullopt, false);
      log::debug(T, "Wellness nudge due but suppressed",
                 {{"reason", std::string(s.reason)},
                  {"reason_group", std::string(s.reason_group)},
                  {"deferred", s.deferred},
                  {"timer_state", context.timer_state},
                  {"surface", "webview"}});
      // A suppressed nudge still counts as due: the due event goes out first, then the suppressed
      // event with its reason. Neither carries nudge facts, because selection stops before
      // choosing an entry.
      nlohmann::json due = nudge_properties(settings, nullptr);
      due["timer_state"] = context.timer_state;
      due["seconds_until_break_bucket"] = until_bucket;
      env.track("wellness_nudge_due", std::move(due));
      env.breadcrumb("wellness_nudge_suppressed", &settings, nullptr, s.reason, std::nullopt, false);
      nlohmann::json p = nudge_properties(settings, nullptr);
      p["reason"] = s.reason;
      p["reason_group"] = s.reason_group;
      p["timer_state"] = context.timer_state;
      p["in_meeting"] = context.in_meeting;
      p["no_interruptions"] = context.no_interruptions;
      p["within_working_hours"] = context.within_working_hours;
      p["is_idle"] = context.is_idle;
      p["active_surface"] = context.active_surface ? nlohmann::json(*context.active_surface) : nlohmann::json(nullptr);
      p["deferred"] = s.deferred;
      env.track("wellness_nudge_suppressed", std::move(p));
      return true;
    }
    case WellnessNudgeDecision::Kind::Selected:
      break;
  }

  // Present here because the other two outcomes have returned above and selection fills the
  // payload whenever it reports Selected.
  const WellnessNudgePayload& payload = *decision.payload;
  env.breadcrumb("wellness_nudge_due_evaluated", &settings, &payload, std::nullopt, std::nullopt, false);
  env.breadcrumb("wellness_nudge_payload_selected", &settings, &payload, std::nullopt, std::nullopt, false);
  log::debug(T, "Wellness nudge payload selected",
             {{"nudge_id", payload.id},
              {"category", category_name(payload.category)},
              {"frequency_minutes", nudge_settings.frequency_minutes},
              {"auto_dismiss_seconds", nudge_settings.auto_dismiss_seconds},
              {"surface", "webview"}});
  nlohmann::json due = nudge_properties(settings, &payload);
  due["timer_state"] = context.timer_state;
  due["seconds_until_break_bucket"] = until_bucket;
  env.track("wellness_nudge_due", std::move(due));

  if (const shell::Status shown = show_wellness_nudge_window(app, settings); shown) {
    nlohmann::json p = nudge_properties(settings, &payload);
    p["seconds_since_last_shown_bucket"] = since_bucket;
    p["seconds_until_break_bucket"] = until_bucket;
    env.track("wellness_nudge_shown", std::move(p));
  } else {
    // Without this the state would go on naming a card that never appeared. The due time set at
    // selection stays, so the next attempt comes after the full interval instead of on the next
    // tick.
    state->wellness_nudge_state->with([](WellnessNudgeState& s) { clear_active_wellness_nudge(s); });
    env.breadcrumb("wellness_nudge_show_failed", &settings, &payload, shown.error(), std::nullopt, true);
    nlohmann::json p = nudge_properties(settings, &payload);
    p["error_kind"] = shown.error();
    p["platform_surface"] = "linux";
    env.track("wellness_nudge_show_failed", std::move(p));
    log::warn(T, "Failed to show wellness nudge", {{"error", shown.error()}});
  }
  return true;
}

// Takes the handle by value, so the coroutine frame keeps its own copy across each sleep instead
// of a reference to the caller's.
runtime::Task<void> run_wellness_nudge_task(AppHandle app) {
  const WellnessNudgeEnvironment& env = wellness_nudge_environment(app);
  // Due times are kept on the schedule clock while the sleep passes in real time, so the period is
  // converted once here to keep the two in step under a scaled schedule.
  const std::chrono::nanoseconds period = runtime::schedule_time_scale().real(kWellnessNudgeTickPeriod);
  for (;;) {
    // The tick comes before the sleep, so the first check happens at once. A shutdown request made
    // during a sleep is noticed when that sleep ends.
    if (!wellness_nudge_tick(app)) co_return;
    co_await env.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(period));
  }
}

// Sets the first due time before spawning, so that the immediate first tick already sees it. If
// the application has no state yet, the due time is not stored but the task still starts.
void spawn_wellness_nudge_task(const AppHandle& app, time_point first_due, std::vector<Category> categories) {
  if (auto state = app.state()) {
    state->wellness_nudge_state->with([&](WellnessNudgeState& s) {
      s.next_due = first_due;
      s.categories = std::move(categories);
    });
  }
  // The lambda captures its own copy of the handle, since the task can run after this function has
  // returned.
  app.executor().spawn([app] { return run_wellness_nudge_task(app); }, "wellness-nudge-task");
}

}  // namespace tovrane
