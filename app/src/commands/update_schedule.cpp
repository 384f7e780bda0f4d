/*
 * Runs the update checks and the reminder from one loop: run_update_schedule calls start once,
 * then sleeps until next_wake and calls wake, which runs whatever has come due. A check stores its
 * finding in available_ and version_, writes it to the reminder state, then passes it to the tray
 * and the pages. maybe_show_reminder reads that state back to decide whether to open the settings
 * window. When a window blocks the reminder, pending_source_ and next_poll_ keep it waiting for
 * later wakes.
 */
#include "commands/update_schedule.h"

#include "commands/update_commands.h"
#include "logging/logging.h"
#include "runtime/time_scale.h"
#include "settings/settings_update_reminder.h"
#include "surfaces/page_events.h"
#include "surfaces/settings_window.h"
#include "updates/update_tray_item.h"

#include <algorithm>
#include <utility>

namespace tovrane::commands {

namespace {

constexpr std::string_view kUpdateScheduleTarget = "tovrane_lib::commands::updates";

nlohmann::json plain_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

std::string_view update_reminder_source_name(UpdateReminderSource source) {
  return source == UpdateReminderSource::StartupCheck ? "startup_check" : "periodic_check";
}

UpdateSchedule::Options UpdateSchedule::program_options(const AppHandle& app,
                                                        std::shared_ptr<const CommandServices> services) {
  const AnalyticsSink& analytics = services->analytics;
  return {
      .check = [app, services] { return check_update(app, services); },
      // As the page's request would: the same route check and the same "app_opened" source.
      .open_settings_route = [analytics](const AppHandle& app, const std::string& route) {
        open_settings_window(app, route, "frontend", analytics);
      },
  };
}

UpdateSchedule::UpdateSchedule(AppHandle app, std::shared_ptr<const CommandServices> services, Options options)
    : app_(std::move(app)), services_(std::move(services)), options_(std::move(options)) {}

runtime::Task<void> UpdateSchedule::start(Clock::time_point now) {
  // Kept because the later checks are counted from the start, not from the first check.
  started_ = now;
  next_check_ = now + options_.first_check_delay;
  if (!app_.services().updater) co_return;
  // What the back end holds already, without any network access.
  auto item = app_.services().update_tray_item->get();
  if (item && item->shown()) {
    available_ = true;
    version_ = item->latest_version();
    if (auto state = app_.state()) {
      if (auto synced = co_await sync_off_worker(state); !synced) {
        log::warn(kUpdateScheduleTarget, "Failed to record the known update", {{"error", synced.error()}});
      }
    }
    co_await maybe_show_reminder(UpdateReminderSource::StartupCheck, now);
  }
}

// The closure takes copies of the handle, state and version, so the pool thread reads none of this
// object's fields.
runtime::Task<runtime::Result<settings::UpdateReminderState>> UpdateSchedule::sync_off_worker(
    std::shared_ptr<AppState> state) {
  // The settings file is written on the blocking pool: the worker must go on ticking.
  auto sync = [app = app_, state = std::move(state), version = version_, services = services_] {
    return sync_update_reminder(app, *state, version, *services);
  };
  co_return co_await app_.executor().run_blocking(std::move(sync));
}

UpdateSchedule::Clock::time_point UpdateSchedule::next_wake() const {
  return next_poll_ ? std::min(next_check_, *next_poll_) : next_check_;
}

runtime::Task<void> UpdateSchedule::wake(Clock::time_point now) {
  // The poll runs before the check, so a wake where both are due may consider the reminder twice,
  // first with the known finding and then with the new one.
  if (next_poll_ && now >= *next_poll_) {
    if (pending_source_) {
      // Moved on before the call, because maybe_show_reminder sets a poll time only when there is
      // none; it clears this one if the reminder shows or no longer applies.
      next_poll_ = now + options_.reminder_poll;
      co_await maybe_show_reminder(*pending_source_, now);
    } else {
      next_poll_.reset();
    }
  }
  if (now >= next_check_) {
    if (!first_check_done_) {
      first_check_done_ = true;
      // With the defaults the first check comes at start + 5 s and the second at start + 24 h, not
      // 24 h after the first.
      next_check_ = started_ + options_.check_interval;
    } else {
      // Example: the check due at 24 h wakes at 75 h; this gives 48 h, and the loop below steps
      // through 72 h to 96 h.
      next_check_ += options_.check_interval;
    }
    // A late wake (a suspended machine) checks once; the missed checks are not made up.
    while (next_check_ <= now) next_check_ += options_.check_interval;
    // next_check_ is already in the future here, so a check that fails waits for the next interval
    // instead of being retried at once.
    co_await check();
    co_await maybe_show_reminder(UpdateReminderSource::PeriodicCheck, now);
  }
}

runtime::Task<void> UpdateSchedule::check() {
  if (!app_.services().updater) co_return;
  log::debug(kUpdateScheduleTarget, "Scheduled update check");
  updates::UpdateCheckResponse response;
  try {
    response = co_await options_.check();
  } catch (const std::exception& e) {
    log::warn(kUpdateScheduleTarget, "Scheduled update check failed", {{"error", e.what()}});
    co_return;
  }
  if (response.error && !response.available) {
    // What was known stays; the next check tries again.
    log::debug(kUpdateScheduleTarget, "Scheduled update check found nothing new", {{"error", *response.error}});
    co_return;
  }
  available_ = response.available;
  version_ = response.available ? response.latest_version : std::nullopt;
  if (auto state = app_.state()) {
    if (auto synced = co_await sync_off_worker(state); !synced) {
      log::warn(kUpdateScheduleTarget, "Failed to record the update check in the reminder state",
                {{"error", synced.error()}});
      co_return;
    }
  }
  // Reported before the pages are told, because update_status answers from what the tray shows.
  if (auto reported = report_update_to_tray(app_, *services_, available_, version_); !reported) {
    log::debug(kUpdateScheduleTarget, "The update check's finding is not in the tray", {{"error", reported.error()}});
  }
  tell_pages();
}

void UpdateSchedule::tell_pages() const {
  page_events::emit<page_events::UpdateStatusChanged>(app_.shell(), update_status(app_, *services_));
}

runtime::Task<void> UpdateSchedule::maybe_show_reminder(UpdateReminderSource source, Clock::time_point now) {
  if (!app_.services().updater || !available_) co_return;
  auto state = app_.state();
  if (!state || !state->settings) co_return;
  settings::UpdateReminderState reminder;
  reminder = settings::update_reminder_state(state->settings->reader());
  // Both are needed: pending_since is dereferenced for the key below. Otherwise a waiting reminder
  // is dropped and its poll stops.
  if (!reminder.should_prompt_today || !reminder.pending_since) {
    pending_source_.reset();
    next_poll_.reset();
    co_return;
  }
  const std::string source_name(update_reminder_source_name(source));
  nlohmann::json properties = {{"latest_version", plain_text(reminder.latest_seen_version)},
                               {"pending_days", reminder.days_since_first_detection},
                               {"days_since_first_detection", reminder.days_since_first_detection},
                               {"source", source_name}};
  // Identifies one spell of eligibility: first sighting P with no prompt yet gives "P:never", and
  // a later prompt time changes the second half, so the event is sent again.
  const std::string eligibility_key = *reminder.pending_since + ":" + reminder.last_prompted_at.value_or("never");
  if (eligibility_key != last_eligibility_key_) {
    last_eligibility_key_ = eligibility_key;
    services_->analytics("update_reminder_eligible", properties);
  }
  const updates::UpdateReminderContext context = update_reminder_context(app_.shell());
  if (context.blocked) {
    const std::string reason = context.reason.value_or("unknown");
    // Only the last key is compared, so reasons A, B, A in turn send three events, while A on
    // every poll sends one.
    const std::string blocked_key = eligibility_key + ":" + reason;
    if (blocked_key != last_blocked_key_) {
      last_blocked_key_ = blocked_key;
      properties["blocked_reason"] = reason;
      services_->analytics("update_reminder_blocked_context", std::move(properties));
    }
    pending_source_ = source;
    // A poll time already set stays, so a check that runs into a blocking window does not push it
    // back.
    if (!next_poll_) next_poll_ = now + options_.reminder_poll;
    co_return;
  }
  pending_source_.reset();
  next_poll_.reset();
  log::info(kUpdateScheduleTarget, "Showing the update reminder", {{"source", source_name}});
  options_.open_settings_route(app_, std::string(kUpdateReminderRoute) + source_name);
}

runtime::Task<void> run_update_schedule(std::shared_ptr<UpdateSchedule> schedule,
                                        std::shared_ptr<const runtime::MonotonicClock> clock,
                                        std::function<runtime::Task<void>(std::chrono::nanoseconds)> sleep) {
  co_await schedule->start(clock->now());
  for (;;) {
    const auto now = clock->now();
    const auto due = schedule->next_wake();
    // If the sleep returns early, wake compares the clock again, finds nothing due, and the loop
    // sleeps for the rest.
    if (due > now) co_await sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(due - now));
    co_await schedule->wake(clock->now());
  }
}

void spawn_update_schedule(const AppHandle& app, std::shared_ptr<const CommandServices> services) {
  if (!app.services().updater) return;
  auto schedule = std::make_shared<UpdateSchedule>(app, services, UpdateSchedule::program_options(app, services));
  const runtime::TimeScale scale = runtime::schedule_time_scale();
  app.executor().spawn(
      [schedule, scale] {
        return run_update_schedule(schedule, runtime::schedule_monotonic_clock(),
                                   [scale](std::chrono::nanoseconds span) -> runtime::Task<void> {
                                     // This coroutine's capture lives in the closure;
                                     // run_update_schedule holds that closure as its parameter, so
                                     // `scale` outlives the wait.
                                     co_await runtime::sleep_for(
                                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(scale.real(span)));
                                   });
      },
      "update-schedule");
}

}  // namespace tovrane::commands
