#include "commands/onboarding_commands.h"

#include "commands/groups.h"
#include "commands/settings_commands.h"
#include "logging/logging.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"
#include "surfaces/onboarding_window.h"
#include "surfaces/page_events.h"

#include <utility>

namespace tovrane::commands {

namespace {

constexpr std::string_view kOnboardingCommandsTarget = kOnboardingLogTarget;

}  // namespace

settings::AppSettings with_onboarding_choices(const settings::AppSettings& current,
                                              const settings::OnboardingSettings& c) {
  settings::AppSettings s = settings::clone_app_settings(current);
  s.work_duration_minutes = c.work_duration_minutes;
  s.short_break_minutes = c.short_break_minutes;
  s.long_break_minutes = c.long_break_minutes;
  s.breaks_until_long = c.breaks_until_long;
  s.break_discipline = c.break_discipline;
  s.posture_reminder_enabled = c.posture_reminder_enabled;
  s.sound_enabled = c.sound_enabled;
  s.working_hours = c.working_hours;
  s.locale = c.locale;
  s.break_mode = c.break_mode;
  s.light_break_position = c.light_break_position;
  s.guided_breaks_enabled = c.guided_breaks_enabled;
  s.meeting_detection_enabled = c.meeting_detection_enabled;
  s.daily_work_limit_enabled = c.daily_work_limit_enabled;
  s.daily_work_limit_hours = c.daily_work_limit_hours;
  s.mini_panel_enabled = c.mini_panel_enabled;
  s.wellness_nudges_enabled = c.wellness_nudges_enabled;
  s.onboarding_completed = true;
  return s;
}

runtime::Task<Outcome<void>> apply_onboarding_settings(std::shared_ptr<const CommandServices> services, AppHandle app,
                                                       std::shared_ptr<AppState> state,
                                                       settings::OnboardingSettings choices) {
  // The previous record is the one the choices are laid over, read under the same hold of the
  // settings lock as the store, so no other write can land in between. On the blocking pool:
  // the write waits on the disk, and the worker must go on ticking.
  auto store = [guarded = state->settings, choices] {
    settings::AppSettings before;
    StoreOutcome outcome = store_settings(*guarded, [&](const settings::AppSettings& current) {
      before = current;
      return with_onboarding_choices(current, choices);
    });
    return std::pair{std::move(before), std::move(outcome)};
  };
  const auto [previous, stored] = co_await app.executor().run_blocking(std::move(store));
  if (stored.error) co_return fail(*stored.error);
  const settings::AppSettings& s = stored.record;

  apply_activity_settings(*state, s);
  services->show_mini_panel(app, s);
  if (previous.wellness_nudges_enabled != s.wellness_nudges_enabled) rearm_wellness_nudges(app, *state, s, *services);
  recheck_guided_break(app, *state, previous, s, *services);
  // Sent whether or not the language changed: the wizard's pages follow it either way.
  page_events::emit<page_events::LocaleChanged>(app.shell(), choices.locale);
  announce_settings_changed(app, s);
  log::info(kOnboardingCommandsTarget, "Onboarding settings applied",
            {{"work", s.work_duration_minutes},
             {"short_break", s.short_break_minutes},
             {"long_break", s.long_break_minutes},
             {"discipline", std::string(settings::json_name(s.break_discipline))},
             {"locale", choices.locale}});
  co_return done();
}

runtime::Task<Outcome<void>> finish_onboarding(std::shared_ptr<const CommandServices> services, AppHandle app,
                                               std::shared_ptr<AppState> state, std::optional<std::string> source) {
  // Only a repeat of the tour from the settings keeps the timer as it is.
  const bool start_timer = !source || *source != "settings_repeat";
  const std::string source_text = source.value_or("first_run");
  log::info(kOnboardingCommandsTarget, "Finishing onboarding",
            {{"source", source_text}, {"should_start_timer", start_timer}});

  // Destroyed, not closed: no close request reaches the page or quits the application.
  if (app.shell().has_window(kOnboardingWindowLabel)) {
    if (shell::Status destroyed = app.shell().destroy(kOnboardingWindowLabel); !destroyed) {
      co_return fail(destroyed.error());
    }
    log::info(kOnboardingCommandsTarget, "Closed onboarding window");
  }

  if (start_timer) {
    state->scheduler->start_working(true);
    (void)services->update_tray_status(app);
    log::info(kOnboardingCommandsTarget, "Timer started after onboarding");
  } else {
    log::info(kOnboardingCommandsTarget, "Timer state preserved after repeat onboarding");
  }

  services->show_mini_panel(app, settings::current_settings(*state->settings));
  page_events::emit<page_events::OnboardingFinished>(app.shell(), {source_text});
  co_return done();
}

void register_onboarding_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: state -> boolean
  t.add_sync("should_show_onboarding", [](AppState& s) -> Outcome<bool> {
    return !settings::current_settings(*s.settings).onboarding_completed;
  }, state);

  // S: handle, "source" optional text -> null. Only exactly "first_run" opens the first-run
  // route; the page does not wait for the window.
  t.add_sync("show_onboarding_window", [services](AppHandle& a, std::optional<std::string>& source) -> Outcome<void> {
    const OnboardingSource which =
        source && *source == "first_run" ? OnboardingSource::FirstRun : OnboardingSource::SettingsRepeat;
    a.shell().post([services, a, which] {
      const std::string_view name = onboarding_source_name(which);
      if (shell::Status opened = services->onboarding->open(a, name); !opened) {
        log::warn(kOnboardingCommandsTarget, "Failed to show onboarding window on main thread",
                  {{"error", opened.error()}, {"source", std::string(name)}});
      }
    });
    return done();
  }, app, arg<std::optional<std::string>>("source"));

  // S: "route" text -> null
  t.add_sync("mark_onboarding_window_ready", [services](std::string& route) -> Outcome<void> {
    services->onboarding->mark_ready(route);
    return done();
  }, arg<std::string>("route"));

  // S: handle -> null. Destroyed without a close request; the session stays as it is.
  t.add_sync("cancel_onboarding", [](AppHandle& a) -> Outcome<void> {
    if (!a.shell().has_window(kOnboardingWindowLabel)) return done();
    if (shell::Status destroyed = a.shell().destroy(kOnboardingWindowLabel); !destroyed) return fail(destroyed.error());
    return done();
  }, app);

  // A: handle, state, "onboarding" OnboardingSettings -> null
  t.add_async("apply_onboarding_settings",
              [services](AppHandle a, std::shared_ptr<AppState> s, settings::OnboardingSettings choices) {
                return apply_onboarding_settings(services, std::move(a), std::move(s), std::move(choices));
              },
              app, state, arg<settings::OnboardingSettings>("onboarding"));

  // A: handle, state, "source" optional text -> null
  t.add_async("finish_onboarding",
              [services](AppHandle a, std::shared_ptr<AppState> s, std::optional<std::string> source) {
                return finish_onboarding(services, std::move(a), std::move(s), std::move(source));
              },
              app, state, arg<std::optional<std::string>>("source"));
}

}  // namespace tovrane::commands
