/*
 * Registers the commands by which the nudge page reads, expands and dismisses the active wellness
 * nudge, and by which a preview is shown. The nudge itself is held by services->wellness_nudges;
 * nothing here keeps a copy between calls. A preview is selected and its window shown;
 * get_active_wellness_nudge hands out the active payload, expanding reports while leaving the
 * nudge active, and dismissing takes it and closes the window. The analytics events all start from
 * nudge_properties, so they share the same base properties.
 */
#include "commands/wellness_commands.h"

#include "commands/groups.h"
#include "diagnostics/analytics_properties.h"
#include "logging/logging.h"
#include "settings/settings_store.h"

#include <utility>

namespace tovrane::commands {

namespace {

constexpr std::string_view kWellnessCommandsTarget = "tovrane_lib";

// The braces fill NudgeFacts by position, so this order must follow the order of its fields.
analytics::NudgeFacts facts_of(const WellnessNudgePayload& nudge) {
  return {nudge.id, nudge.category, nudge.selection_nonce, nudge.is_preview};
}

nlohmann::json nudge_properties(const settings::AppSettings& settings, const WellnessNudgePayload& nudge) {
  return analytics::wellness_nudge_event_properties(settings, facts_of(nudge));
}

void breadcrumb(const CommandServices& services, std::string_view message, const settings::AppSettings& settings,
                const WellnessNudgePayload& nudge, std::optional<std::string_view> reason = std::nullopt,
                bool warning = false) {
  services.wellness_breadcrumb(message, settings, nudge, reason, warning);
}

void track_wellness(const CommandServices& services, std::string_view name, nlohmann::json properties) {
  services.analytics(name, std::move(properties));
}

// Takes its arguments by value, so the coroutine's frame owns them however long the caller's own
// copies live.
runtime::Task<Outcome<void>> dismiss_wellness_nudge(std::shared_ptr<const CommandServices> services, AppHandle app,
                                                    std::string reason, std::uint64_t seconds_visible, bool expanded) {
  auto state = app.state();
  if (!state) co_return fail(std::string(kAppStateUnavailable));
  std::optional<WellnessNudgePayload> nudge = services->wellness_nudges->take_active_nudge();
  // Reporting happens before the close, so the dismissal is recorded even when closing the window
  // fails and the command returns an error.
  if (nudge) {
    const settings::AppSettings settings = settings::current_settings(*state->settings);
    // is_preview is tested first: a preview that closes with reason "auto" is still a preview
    // dismissal, and "auto" then reaches analytics only as dismiss_reason. For a real nudge, any
    // reason other than "auto" counts as a plain dismissal.
    const std::string_view event = nudge->is_preview   ? "wellness_nudge_preview_dismissed"
                                   : reason == "auto" ? "wellness_nudge_auto_dismissed"
                                                      : "wellness_nudge_dismissed";
    breadcrumb(*services, "wellness_nudge_dismissed", settings, *nudge, reason);
    log::debug(kWellnessCommandsTarget, "Wellness nudge dismissed",
               {{"reason", reason},
                {"seconds_visible", seconds_visible},
                {"expanded", expanded},
                {"nudge_id", nudge->id},
                {"category", std::string(settings::json_name(nudge->category))},
                {"surface", "webview"}});
    nlohmann::json properties = nudge_properties(settings, *nudge);
    properties["seconds_visible_bucket"] = seconds_visible_bucket(seconds_visible);
    properties["expanded"] = expanded;
    properties["dismiss_reason"] = reason;
    track_wellness(*services, event, std::move(properties));
  }
  // Closed also when no nudge was active: a card left on screen goes either way. The close's
  // own text already says what failed.
  if (shell::Status closed = services->wellness_nudges->close_window(app); !closed) co_return fail(closed.error());
  co_return done();
}

runtime::Task<Outcome<nlohmann::ordered_json>> show_wellness_nudge_preview(
    std::shared_ptr<const CommandServices> services, AppHandle app, std::shared_ptr<AppState> state) {
  const settings::AppSettings settings = settings::current_settings(*state->settings);
  // Starts from the saved settings; the overrides below replace only the two timers, never the
  // categories.
  WellnessPreviewInput input;
  input.categories = settings.wellness_nudge_categories;
  input.frequency_minutes = settings.wellness_nudge_frequency_minutes;
  input.auto_dismiss_seconds = settings.wellness_nudge_auto_dismiss_seconds;
  if (state->advanced_customization) {
    const auto& timers = state->advanced_customization->timers;
    input.frequency_minutes = advanced_customization::effective_value(timers.wellness_nudge_frequency_minutes,
                                                                      input.frequency_minutes);
    input.auto_dismiss_seconds = advanced_customization::effective_value(timers.wellness_nudge_auto_dismiss_seconds,
                                                                         input.auto_dismiss_seconds);
  }
  // The effective timers live only in `input`; show_window and the analytics properties get the
  // saved settings.
  const std::optional<WellnessNudgePayload> nudge = services->wellness_nudges->select_preview(input);
  if (!nudge) co_return fail(std::string(kNoPreviewPayload));

  breadcrumb(*services, "wellness_nudge_payload_selected", settings, *nudge);
  log::debug(kWellnessCommandsTarget, "Wellness nudge preview payload selected",
             {{"nudge_id", nudge->id},
              {"category", std::string(settings::json_name(nudge->category))},
              {"frequency_minutes", input.frequency_minutes},
              {"auto_dismiss_seconds", input.auto_dismiss_seconds},
              {"surface", "webview"}});

  // The window is awaited, so the shown event and the payload go out only after it has succeeded.
  const shell::Status shown = co_await services->wellness_nudges->show_window(app, settings);
  if (!shown) {
    // Without this, get_active_wellness_nudge could still hand out a nudge that has no window.
    services->wellness_nudges->clear_active_nudge();
    breadcrumb(*services, "wellness_nudge_show_failed", settings, *nudge, shown.error(), true);
    co_return fail(shown.error());
  }
  track_wellness(*services, "wellness_nudge_preview_shown", nudge_properties(settings, *nudge));
  co_return wellness_nudge_json(*nudge);
}

}  // namespace

// Each upper bound is inclusive and the tests run upwards: 2 gives "0-2", 3 gives "3-5", 60 gives
// "16-60", and "60+" begins at 61.
std::string_view seconds_visible_bucket(std::uint64_t seconds) {
  if (seconds <= 2) return "0-2";
  if (seconds <= 5) return "3-5";
  if (seconds <= 15) return "6-15";
  if (seconds <= 60) return "16-60";
  return "60+";
}

// The ordered type keeps the keys in the order they are added. A nudge without details still has
// detailKey, as null, so the page sees the same set of keys each time.
nlohmann::ordered_json wellness_nudge_json(const WellnessNudgePayload& nudge) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = nudge.id;
  j["category"] = settings::json_name(nudge.category);
  j["titleKey"] = nudge.title_key;
  j["bodyKey"] = nudge.body_key;
  j["detailKey"] = nudge.detail_key ? nlohmann::ordered_json(*nudge.detail_key) : nlohmann::ordered_json(nullptr);
  j["autoDismissSeconds"] = nudge.auto_dismiss_seconds;
  j["selectionNonce"] = nudge.selection_nonce;
  j["isPreview"] = nudge.is_preview;
  return j;
}

void register_wellness_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: state -> WellnessNudgePayload or null
  t.add_sync("get_active_wellness_nudge", [services](AppState&) -> Outcome<nlohmann::ordered_json> {
    auto nudge = services->wellness_nudges->active_nudge();
    return nudge ? wellness_nudge_json(*nudge) : nlohmann::ordered_json(nullptr);
  }, state);

  // S: handle, "secondsVisible" u64 -> null. The nudge stays active.
  t.add_sync("expand_wellness_nudge", [services](AppHandle& a, std::uint64_t seconds_visible) -> Outcome<void> {
    auto s = a.state();
    if (!s) return fail(std::string(kAppStateUnavailable));
    const std::optional<WellnessNudgePayload> nudge = services->wellness_nudges->active_nudge();
    const settings::AppSettings settings = settings::current_settings(*s->settings);
    // Expanding after the nudge has gone succeeds without reporting, so a late call from the page
    // is no error.
    if (!nudge) return done();
    breadcrumb(*services, "wellness_nudge_expanded", settings, *nudge);
    log::debug(kWellnessCommandsTarget, "Wellness nudge expanded",
               {{"seconds_visible", seconds_visible},
                {"nudge_id", nudge->id},
                {"category", std::string(settings::json_name(nudge->category))},
                {"surface", "webview"}});
    nlohmann::json properties = nudge_properties(settings, *nudge);
    // Analytics get the coarse bucket, while the debug log above has the exact seconds: 12 is sent
    // as "6-15".
    properties["seconds_visible_bucket"] = seconds_visible_bucket(seconds_visible);
    track_wellness(*services, nudge->is_preview ? "wellness_nudge_preview_expanded" : "wellness_nudge_expanded",
          std::move(properties));
    return done();
  }, app, arg<std::uint64_t>("secondsVisible"));

  // A: handle, "reason" text, "secondsVisible" u64, "expanded" boolean -> null
  t.add_async("dismiss_wellness_nudge",
              [services](AppHandle a, std::string reason, std::uint64_t seconds_visible, bool expanded) {
                // The services pointer is copied into the coroutine, which therefore does not rely
                // on this lambda's captures.
                return dismiss_wellness_nudge(services, std::move(a), std::move(reason), seconds_visible, expanded);
              },
              app, arg<std::string>("reason"), arg<std::uint64_t>("secondsVisible"), arg<bool>("expanded"));

  // A: handle, state -> WellnessNudgePayload
  t.add_async("show_wellness_nudge_preview",
              [services](AppHandle a, std::shared_ptr<AppState> s) {
                // Here the state comes in as an argument, whereas dismissal looks it up through
                // the handle and fails with kAppStateUnavailable when there is none.
                return show_wellness_nudge_preview(services, std::move(a), std::move(s));
              },
              app, state);
}

}  // namespace tovrane::commands
