/*
 * Answers a page's questions about the stored settings and carries out its changes to them. Both
 * writers, update_settings and set_locale, go through store_settings, which keeps the settings
 * lock from reading the current record until the next one is validated and stored. Services, tray
 * and pages are only told once that has succeeded, and from then on a service that fails is logged
 * rather than undoing the save. update_settings compares the record from before the save with the
 * stored one to decide which follow-up steps are needed.
 */
#include "commands/settings_commands.h"

#include "commands/groups.h"
#include "diagnostics/analytics_properties.h"
#include "logging/logging.h"
#include "settings/languages.h"
#include "settings/settings_json.h"
#include "settings/settings_validation.h"
#include "settings/shortcuts.h"
#include "settings/working_hours.h"
#include "surfaces/guided_breaks.h"
#include "surfaces/page_events.h"

#include <algorithm>
#include <utility>

namespace tovrane::settings::commands {

nlohmann::ordered_json get_settings(GuardedSettingsStore& settings) {
  return settings_to_json(current_settings(settings));
}

nlohmann::ordered_json get_locale(GuardedSettingsStore& settings) {
  return current_settings(settings).locale;
}

// Walks the copy keys and looks for a text in two steps: the override for this locale, then the
// default text. One copy key can stand for several page keys, and each of them gets the same text.
nlohmann::ordered_json get_reminder_copy_overrides(
    const advanced_customization::AdvancedCustomizationResult& customization, std::string_view locale) {
  namespace ac = advanced_customization;
  // Made an object explicitly: a default-constructed JSON value is null, and that is what the page
  // would get when no key has a text.
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  for (const ac::ReminderCopyKeySpec& spec : ac::reminder_copy_keys()) {
    std::optional<std::string> text = ac::lookup_reminder_copy_override(customization.copy, locale, spec.key);
    if (!text) {
      auto fallback = customization.copy.default_texts.find(std::string(spec.key));
      // A key with neither text is left out, not sent as null or empty, so the page can tell that
      // nothing overrides it.
      if (fallback == customization.copy.default_texts.end()) continue;
      text = fallback->second;
    }
    for (std::string_view page_key : spec.frontend_keys) result[std::string(page_key)] = *text;
  }
  return result;
}

nlohmann::ordered_json is_within_working_hours(GuardedSettingsStore& settings,
                                               const runtime::WallClock& clock,
                                               const runtime::LocalCalendar& calendar) {
  // One copy of the record is taken, so the hours that are judged all come from a single read.
  const AppSettings copy = current_settings(settings);
  return working_hours_contains_now(copy.working_hours, clock, calendar);
}

// The form the command uses. The other one takes the clock and the calendar as arguments, so the
// same test can be run for a chosen moment.
nlohmann::ordered_json is_within_working_hours(GuardedSettingsStore& settings) {
  return is_within_working_hours(settings, *runtime::system_wall_clock(), *runtime::system_local_calendar());
}

}  // namespace tovrane::settings::commands

namespace tovrane::commands {

namespace {

constexpr std::string_view T = kSettingsCommandsTarget;

// The update-reminder fields belong to the back end: the update commands keep them, and a page
// only ever sends back what it last read. A page's save must not turn them back.
void keep_backend_fields(settings::AppSettings& next, const settings::AppSettings& stored) {
  next.update_reminder_pending_since = stored.update_reminder_pending_since;
  next.update_reminder_last_prompted_at = stored.update_reminder_last_prompted_at;
  next.update_reminder_latest_seen_version = stored.update_reminder_latest_seen_version;
}

// The three shortcuts a page edits with free text: trimmed, or none when blank. The fourth is
// stored as sent (the page checks it itself when it is edited).
std::optional<std::string> normalize_shortcuts(settings::AppSettings& s) {
  // Goes through pointers to members so that one body serves all three fields. It stops at the
  // first text that is refused and returns the reason; fields before it are then already trimmed,
  // which does no harm as the caller drops its record.
  for (auto field : {&settings::AppSettings::shortcut_pause_resume, &settings::AppSettings::shortcut_skip_break,
                     &settings::AppSettings::shortcut_open_settings}) {
    auto checked = shortcuts::validate_shortcut(s.*field);
    if (!checked) return checked.error();
    s.*field = std::move(checked.value());
  }
  // No value means that all three passed; a text is always a refusal.
  return std::nullopt;
}

void track(const CommandServices& services, std::string_view name, nlohmann::json properties) {
  services.analytics(name, std::move(properties));
}

}  // namespace

SchedulerConfig scheduler_config_from(const settings::AppSettings& s,
                                      const advanced_customization::AdvancedCustomizationResult& custom) {
  using advanced_customization::effective_value;
  // Each number is resolved by itself, so an override of one timer leaves the others on their
  // settings. With a work override of 50 and settings of 25 and 5, work_minutes is 50 and
  // short_break_minutes stays 5.
  const auto& t = custom.timers;
  SchedulerConfig c;
  c.work_minutes = effective_value(t.work_duration_minutes, s.work_duration_minutes);
  c.short_break_minutes = effective_value(t.short_break_minutes, s.short_break_minutes);
  c.long_break_minutes = effective_value(t.long_break_minutes, s.long_break_minutes);
  c.breaks_until_long = effective_value(t.breaks_until_long, s.breaks_until_long);
  c.posture_minutes = effective_value(t.posture_reminder_minutes, s.posture_reminder_minutes);
  c.posture_flash_ms = effective_value(t.posture_flash_duration_ms, s.posture_flash_duration_ms);
  c.pre_break_warning_seconds = effective_value(t.pre_break_warning_seconds, s.pre_break_warning_seconds);
  // The two switches are taken from the settings alone; the customization only takes part in the
  // numbers.
  c.posture_enabled = s.posture_reminder_enabled;
  c.pre_break_notification_enabled = s.pre_break_notification_enabled;
  return c;
}

IdleConfig idle_config_from(const settings::AppSettings& s) {
  // Given by position, so the order must follow IdleConfig. The first number is in seconds and the
  // second in minutes, and the two switches at the end could be swapped without the compiler
  // noticing.
  return IdleConfig{s.idle_pause_after_seconds, s.idle_reset_after_minutes, s.pause_breaks_on_activity,
                    s.idle_detection_enabled};
}

MeetingDetectorConfig meeting_config_from(const settings::AppSettings& s) {
  MeetingDetectorConfig c;
  c.excluded_microphones = {s.excluded_microphones.begin(), s.excluded_microphones.end()};
  c.excluded_cameras = {s.excluded_cameras.begin(), s.excluded_cameras.end()};
  c.enabled = s.meeting_detection_enabled;
  return c;
}

// Keeps the source to four possible values. The match is exact: "preview_sync" stays as it is,
// while "Onboarding", an empty text and no text at all become "settings".
std::string normalize_update_source(const std::optional<std::string>& source) {
  if (source && (*source == "onboarding" || *source == "preview_sync" || *source == "unknown")) return *source;
  return "settings";
}

StoreOutcome store_settings(settings::GuardedSettingsStore& guarded,
                            const std::function<settings::AppSettings(const settings::AppSettings&)>& next) {
  // Held until the function returns, so no other writer using this lock can get in between the
  // read and the save. `next` runs under it too: it should only build a record and not go back to
  // the guarded store. The steps below use guard.store(), the store that is already locked.
  auto guard = guarded.lock();
  const settings::AppSettings before = settings::current_settings(guard.store());
  settings::AppSettings record = next(before);
  runtime::Status checked = settings::validate_and_store_settings(guard.store(), record);
  // The record is returned in both cases, so a caller must look at `error` first: after a refusal
  // the record is not the one in force.
  if (checked) return {std::nullopt, std::move(record)};
  return {std::move(checked).error(), std::move(record)};
}

void apply_activity_settings(AppState& state, const settings::AppSettings& s) {
  // Stands in when there is no customization. It is static because `custom` is a reference and
  // needs an object that outlives the expression.
  static const advanced_customization::AdvancedCustomizationResult kNoCustomization{};
  const auto& custom = state.advanced_customization ? *state.advanced_customization : kNoCustomization;
  state.scheduler->update_config(scheduler_config_from(s, custom));
  // The same setting also goes into the idle configuration below, but the scheduler keeps its own
  // threshold and has to be told separately.
  state.scheduler->set_wake_reset_threshold(s.idle_reset_after_minutes);
  state.scheduler->update_working_hours(settings::clone_app_settings(s).working_hours);
  // The idle monitor and the meeting detector can both be absent; the scheduler is taken to be
  // there.
  if (state.idle_monitor) state.idle_monitor->update_idle_config(idle_config_from(s));
  if (state.meeting_detector) state.meeting_detector->update_meeting_config(meeting_config_from(s));
}

void rearm_wellness_nudges(const AppHandle& app, AppState& state, const settings::AppSettings& s,
                           const CommandServices& services) {
  std::optional<std::uint32_t> override_minutes;
  if (state.advanced_customization) override_minutes = state.advanced_customization->timers.wellness_nudge_frequency_minutes;
  // An override wins whenever it is present, even when it is 0, and the result is then raised to
  // at least one minute, since 0 would make the next nudge due at once. Override 45 with setting
  // 30 gives 45, no override gives 30, and override 0 gives 1.
  const std::uint32_t minutes = std::max<std::uint32_t>(1, override_minutes.value_or(s.wellness_nudge_frequency_minutes));
  // The countdown is restarted before the window is closed, so it holds even if closing fails.
  services.wellness_nudges->clear_and_reschedule(services.monotonic_clock->now() + std::chrono::minutes(minutes));
  const shell::Status closed = services.wellness_nudges->close_window(app);
  if (!closed) log::warn(T, "Failed to hide wellness nudge after settings change", {{"error", closed.error()}});
}

void recheck_guided_break(const AppHandle& app, AppState& state, const settings::AppSettings& previous,
                          const settings::AppSettings& next, const CommandServices& services) {
  const TimerState snapshot = state.scheduler->get_state();
  const BreakExperienceInputsChange change = break_experience_inputs_changed(previous, next, snapshot);
  // This flag decides alone whether anything happens. The selection flag is only passed on, to
  // tell the refresh whether the choice itself is affected.
  if (!change.surface_inputs_changed) return;
  refresh_break_experience_after_settings_change(app, state, next, change.selection_inputs_changed,
                                                 services.analytics);
}

void announce_settings_changed(const AppHandle& app, const settings::AppSettings& settings) {
  page_events::emit<page_events::SettingsChanged>(app.shell(), settings);
}

const std::array<TrayStaticItem, 10>& tray_static_items() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // order matters to relabel_tray_static_items, which stops at the first failure.
  static const std::array<TrayStaticItem, 10> items{{
      {"pause-submenu", "tray-pause-submenu"},
      {"pause-indefinitely", "tray-pause-indefinitely"},
      {"pause-30min", "tray-pause-30min"},
      {"pause-1h", "tray-pause-1h"},
      {"pause-2h", "tray-pause-2h"},
      {"pause-4h", "tray-pause-4h"},
      {"pause-rest-of-day", "tray-pause-rest-of-day"},
      {"resume", "tray-resume"},
      {"settings", "tray-settings"},
      {"quit", "tray-quit"},
  }};
  return items;
}

shell::Status relabel_tray_static_items(TrayMenu& tray, std::string_view locale) {
  for (const TrayStaticItem& item : tray_static_items()) {
    // A failure leaves the menu partly relabelled. If "resume", the eighth item, fails, the seven
    // before it already have the new language, while "settings" and "quit" keep their old text.
    if (shell::Status set = tray.set_item_text(item.item_id, tray.translate(locale, item.message_id)); !set) return set;
  }
  return shell::success();
}

// Takes its arguments by value because it is a coroutine: it is suspended during the save, and
// references to the caller's objects could be dangling when it resumes.
runtime::Task<Outcome<void>> update_settings(std::shared_ptr<const CommandServices> services, AppHandle app,
                                             std::shared_ptr<AppState> state, settings::AppSettings next,
                                             std::optional<std::string> source_text) {
  const std::string source = normalize_update_source(source_text);
  // Trimming comes before the conflict search, so that shortcuts differing only in surrounding
  // blanks are compared in their trimmed form. Both checks come before the save and leave
  // everything as it was.
  if (auto refused = normalize_shortcuts(next)) co_return fail(*refused);
  if (auto conflict = shortcuts::find_shortcut_conflict(next)) {
    co_return fail(*conflict + std::string(kChooseAnotherCombination));
  }

  // Read before the save, as the old values cannot be had from the store afterwards. Both the list
  // of changed nudge fields and the guided-break check need them.
  const settings::AppSettings previous = settings::current_settings(*state->settings);
  const std::vector<std::string> changed = analytics::changed_wellness_fields(previous, next);

  // On the blocking pool: the write waits on the disk, and the worker must go on ticking.
  auto store = [guarded = state->settings, record = next] {
    return store_settings(*guarded, [&record](const settings::AppSettings& current) {
      settings::AppSettings kept = record;
      // Taken from the record read under the lock, not from `previous`: an update command may have
      // written these fields since that earlier read.
      keep_backend_fields(kept, current);
      return kept;
    });
  };
  const StoreOutcome stored = co_await app.executor().run_blocking(std::move(store));
  // Leaves before any service has been touched, so they all stay on the old settings.
  if (stored.error) co_return fail(*stored.error);
  // The record as it was stored, with the back end's own fields.
  const settings::AppSettings& s = stored.record;

  // Only a change to a nudge field gets here. Otherwise saving something unrelated would restart
  // the countdown and close a nudge that is showing.
  if (!changed.empty()) {
    track(*services, "wellness_nudges_settings_updated", analytics::settings_changed_properties(s, source, changed));
    log::debug(T, "Wellness nudge settings updated",
               {{"source", source},
                {"changed_fields", changed},
                {"enabled", s.wellness_nudges_enabled},
                {"frequency_minutes", s.wellness_nudge_frequency_minutes},
                {"auto_dismiss_seconds", s.wellness_nudge_auto_dismiss_seconds},
                {"category_count", s.wellness_nudge_categories.size()},
                {"position", std::string(settings::json_name(s.wellness_nudge_position))}});
    rearm_wellness_nudges(app, *state, s, *services);
  }

  // Start at sign-in. (A packaged install would leave it to its start-up task; this platform
  // has no packages with an identity.)
  {
    // Without a configuration folder there is no entry to remove, and none can be made.
    const auto& autostart = app.services().autostart;
    shell::Status changed_autostart = shell::success();
    if (autostart) {
      // Done on every save, not only when the switch has changed, so a save also tries again after
      // an earlier failure.
      changed_autostart = s.autostart_enabled ? autostart->enable() : autostart->disable();
    } else if (s.autostart_enabled) {
      changed_autostart = shell::Status::failure("start at sign-in is not available");
    }
    // Only a warning: the record is already stored, and the remaining services must still follow
    // it.
    if (!changed_autostart) log::warn(T, "Failed to update autostart state", {{"error", changed_autostart.error()}});
  }

  // From here on the services get the stored record `s`, not the page's `next`, whose
  // update-reminder fields may be out of date.
  apply_activity_settings(*state, s);
  services->reregister_shortcuts(app, s);
  services->show_mini_panel(app, s);
  recheck_guided_break(app, *state, previous, s, *services);
  // Sent after the services have been updated, so a page that reacts by asking for the timer meets
  // the new configuration.
  announce_settings_changed(app, s);
  track(*services, "settings_update", analytics::settings_snapshot_properties(s));
  co_return done();
}

Outcome<void> set_locale(const CommandServices& services, const AppHandle& app, AppState& state,
                         const std::string& locale) {
  // Whatever is stored here reaches the file, the log, every page and the tray: a language tag
  // only, though one the program has no texts for is kept (its texts fall back to English).
  if (!settings::is_language_tag(locale)) return fail(std::string(settings::kNotALanguageTag));
  // Starts from the record read under the lock and changes one field, so other settings saved
  // meanwhile are kept. Capturing by reference is fine, as store_settings calls the function
  // before it returns.
  const StoreOutcome stored = store_settings(*state.settings, [&](const settings::AppSettings& current) {
    settings::AppSettings record = current;
    record.locale = locale;
    return record;
  });
  if (stored.error) return fail(*stored.error);

  track(services, "locale_change", {{"locale", locale}});
  // Without a tray menu the labels are skipped. The status update below is tried in any case, even
  // after a failed relabelling.
  if (auto tray = services.tray_menu(app)) {
    if (shell::Status relabelled = relabel_tray_static_items(*tray, stored.record.locale); !relabelled) {
      log::warn(T, "Failed to update tray static labels after locale change", {{"error", relabelled.error()}});
    }
  }
  if (shell::Status updated = services.update_tray_status(app); !updated) {
    log::warn(T, "Failed to update tray status after locale change", {{"error", updated.error()}});
  }
  // This event carries only the tag; the one after it carries the whole record, for pages that
  // work from the settings.
  page_events::emit<page_events::LocaleChanged>(app.shell(), locale);
  announce_settings_changed(app, stored.record);
  return done();
}

// The way a command is added follows from where it waits: update_settings is a coroutine that
// moves its own write to the blocking pool, while set_locale writes directly and so has to be
// added as blocking. The handlers that need `services` hold a shared pointer to it, which keeps it
// alive as long as they are.
void register_settings_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  namespace sc = settings::commands;
  // S: state -> AppSettings
  t.add_sync("get_settings", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return sc::get_settings(*s.settings);
  }, state);
  // A: handle, state, "newSettings" AppSettings, "source" optional text -> null
  t.add_async("update_settings",
              [services](AppHandle app, std::shared_ptr<AppState> s, settings::AppSettings next,
                         std::optional<std::string> source) {
                return update_settings(services, std::move(app), std::move(s), std::move(next), std::move(source));
              },
              app, state, arg<settings::AppSettings>("newSettings"), arg<std::optional<std::string>>("source"));
  // S: state -> text
  t.add_sync("get_locale", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return sc::get_locale(*s.settings);
  }, state);
  // B: handle, state, "locale" text -> null
  t.add_blocking("set_locale", [services](AppHandle& a, AppState& s, std::string& locale) {
    return set_locale(*services, a, s, locale);
  }, app, state, arg<std::string>("locale"));
  // S: state, "locale" text -> object
  t.add_sync("get_reminder_copy_overrides", [](AppState& s, std::string& locale) -> Outcome<nlohmann::ordered_json> {
    return sc::get_reminder_copy_overrides(*s.advanced_customization, locale);
  }, state, arg<std::string>("locale"));
  // S: state -> boolean
  t.add_sync("is_within_working_hours", [](AppState& s) -> Outcome<nlohmann::ordered_json> {
    return sc::is_within_working_hours(*s.settings);
  }, state);
}

}  // namespace tovrane::commands
