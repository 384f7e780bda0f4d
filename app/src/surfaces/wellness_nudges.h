#pragma once
// Wellness nudges: small cards shown between breaks ("Drop your shoulders", "Look far away").
// The fixed catalogue of ten nudges and the rule that picks the next one; the periodic task
// that decides every 5 s whether a nudge is due and may interrupt now, and shows it in the
// "wellness-nudge" card; the translation check and the settings-change list.
//
// The decisions are pure functions of the nudge state, a monotonic instant and a snapshot of
// the user's context, so tests drive them with hand-made clocks; the task only gathers the
// snapshot, calls them and acts.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "context/wellness_nudge.h"
#include "context/wellness_nudge_environment.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "settings/settings.h"
#include "shell/host.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

inline constexpr std::string_view kWellnessNudgeRoute = "wellness-nudge";
inline constexpr std::string_view kNoActiveWellnessNudge = "No active wellness nudge payload";
// Run in the card's page to make it show itself, whether or not it has registered its hook yet.
inline constexpr std::string_view kWellnessShowHookScript =
    "if (window.__tovraneWellnessScheduleShow) { window.__tovraneWellnessScheduleShow(); } else { "
    "window.__tovraneWellnessPendingShow = true; }";
inline constexpr std::chrono::seconds kWellnessNudgeTickPeriod{5};

// --- catalogue and selection -------------------------------------------------------------------

struct WellnessNudgeCatalogEntry {
  std::string_view id;
  std::string_view title_key;
  std::string_view body_key;
  std::optional<std::string_view> detail_key;
  settings::WellnessNudgeCategory category;
};

// The ten nudges, in the order the rotation walks them.
std::span<const WellnessNudgeCatalogEntry> wellness_nudge_entries();

// The nudge settings in force: the advanced customization's frequency and auto-dismiss seconds
// when it sets them, else the settings'.
struct WellnessNudgeSettings {
  bool enabled = false;
  std::vector<settings::WellnessNudgeCategory> categories;  // empty: all five
  std::uint32_t frequency_minutes = 0;
  std::uint32_t auto_dismiss_seconds = 0;
};
WellnessNudgeSettings wellness_nudge_settings(const settings::AppSettings& settings,
                                              const advanced_customization::AdvancedCustomizationResult* custom);

// The next nudge for the state's rotation among the enabled categories; never fails.
const WellnessNudgeCatalogEntry& wellness_nudge_catalog(const WellnessNudgeState& state,
                                                        const std::vector<settings::WellnessNudgeCategory>& enabled);
WellnessNudgePayload build_wellness_nudge_payload(const WellnessNudgeCatalogEntry& entry,
                                                  std::uint32_t auto_dismiss_seconds, std::uint64_t selection_nonce,
                                                  bool is_preview);
// A preview pick: raises the counter, stores the payload as the active nudge and answers it;
// the rotation of the periodic nudges and their due time stay as they are.
WellnessNudgePayload select_wellness_nudge_preview(WellnessNudgeState& state, const WellnessNudgeSettings& settings);
void clear_active_wellness_nudge(WellnessNudgeState& state);

// --- when a due nudge may interrupt --------------------------------------------------------------

struct WellnessNudgeSuppressionContext {
  std::string timer_state = "idle";  // "working", "short_break", ...
  std::optional<std::uint32_t> seconds_until_break;  // while working
  bool timer_working = false;
  bool timer_paused = false;
  bool in_meeting = false;
  bool no_interruptions = false;
  bool within_working_hours = true;
  bool is_idle = false;
  // "wellness_nudge", "prebreak", "light_break" or "overlay": a break or nudge window on screen.
  std::optional<std::string> active_surface;
  std::uint32_t pre_break_warning_seconds = 0;
};

struct WellnessSuppression {
  std::string_view reason;  // "timer_not_working", ...
  std::string_view reason_group;  // "timer", "context" or "surface"
  std::chrono::seconds retry;
  bool deferred = false;
};

// The first suppression that applies, none when a nudge may be shown.
std::optional<WellnessSuppression> wellness_nudge_suppression(const WellnessNudgeSuppressionContext& context,
                                                              std::uint32_t auto_dismiss_seconds);

struct WellnessNudgeDecision {
  enum class Kind { NotDue, Suppressed, Selected };
  Kind kind = Kind::NotDue;
  std::optional<WellnessSuppression> suppression;  // Suppressed
  std::optional<WellnessNudgePayload> payload;     // Selected
};

// Called with the nudge state locked while nudges are enabled: not due before `next_due`; else
// suppressed (the next evaluation moved by the reason's retry), or a pick that becomes the
// active nudge with the next one due a full interval later.
WellnessNudgeDecision select_wellness_nudge(WellnessNudgeState& state, runtime::MonotonicClock::time_point now,
                                            const WellnessNudgeSettings& settings,
                                            const WellnessNudgeSuppressionContext& context);

// "unknown", "prebreak-window", "0-2m", "2-10m" or "10m+".
std::string_view seconds_until_break_bucket(const WellnessNudgeSuppressionContext& context);
// "first", "0-15m", "15-60m", "1-4h" or "4h+".
std::string_view seconds_since_last_shown_bucket(std::optional<runtime::MonotonicClock::time_point> last_shown_at,
                                                 runtime::MonotonicClock::time_point now);

// --- the task and the card -----------------------------------------------------------------------

// The environment (context/wellness_nudge_environment.h) of this application.
const WellnessNudgeEnvironment& wellness_nudge_environment(const AppHandle& app);
// The program's environment: the schedule's clock, the analytics sink it is given, the
// crash-report breadcrumbs, the back end's messages and the runtime's timer.
std::shared_ptr<const WellnessNudgeEnvironment> program_wellness_nudge_environment(AnalyticsSink analytics);

// The snapshot the decision is taken on.
WellnessNudgeSuppressionContext wellness_nudge_suppression_context(const AppHandle& app, AppState& state);

// The number of the nudge's texts (category, title, body, detail) that the back end's messages
// do not hold; each is reported.
std::uint64_t check_wellness_nudge_translations(const AppHandle& app, const settings::AppSettings& settings,
                                                const WellnessNudgePayload& payload);

// Shows the active nudge in the "wellness-nudge" card and tells its page to show itself.
shell::Status show_wellness_nudge_window(const AppHandle& app, const settings::AppSettings& settings);

// One tick of the task; false once a shutdown has been requested (the task ends).
bool wellness_nudge_tick(const AppHandle& app);
// Every 5 s until shutdown.
runtime::Task<void> run_wellness_nudge_task(AppHandle app);
// Sets the first due time and the categories, then starts the task.
void spawn_wellness_nudge_task(const AppHandle& app, runtime::MonotonicClock::time_point first_due,
                               std::vector<settings::WellnessNudgeCategory> categories);

}  // namespace tovrane
