#pragma once
// The update checks and the update reminder on their schedule. They belong to the program, not
// to a page: they run from start-up whether or not any window was ever shown, and go on while
// pages are made and let go.
//
// From start-up: what the back end already knows is read (an update it knows of is considered
// for the reminder at once); the first check runs 5 s after start, then one every 24 hours.
// After each check the reminder is considered: when the reminder state asks for a prompt today
// and no window it must not cover is showing, the settings window opens at the update reminder;
// while such a window shows it asks again every 30 s. Analytics hear of each eligibility and
// each blocking reason once. Each check that ends tells the pages "update-status-changed" with
// the update status, so an open settings window shows what was found.
//
// Durations are schedule time (the test build's faster run scales them like the other loops).
#include "commands/command_services.h"
#include "context/app_handle.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/required.h"
#include "settings/settings_update_reminder.h"
#include "updates/update_records.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::commands {

inline constexpr std::string_view kUpdateReminderRoute =
    "/settings?section=about&updateReminder=1&updateReminderSource=";

enum class UpdateReminderSource { StartupCheck, PeriodicCheck };
std::string_view update_reminder_source_name(UpdateReminderSource source);  // "startup_check", ...

class UpdateSchedule {
 public:
  using Clock = runtime::MonotonicClock;

  struct Options {
    std::chrono::nanoseconds first_check_delay = std::chrono::seconds(5);
    std::chrono::nanoseconds check_interval = std::chrono::hours(24);
    std::chrono::nanoseconds reminder_poll = std::chrono::seconds(30);
    // One check now.
    Required<std::function<runtime::Task<updates::UpdateCheckResponse>()>> check;
    // Brings the settings window up at a route.
    Required<std::function<void(const AppHandle&, const std::string& route)>> open_settings_route;
  };
  // The program's: the check of the command "check_update_with_logging", and the settings
  // window brought up as a page asking for it would.
  static Options program_options(const AppHandle& app, std::shared_ptr<const CommandServices> services);

  UpdateSchedule(AppHandle app, std::shared_ptr<const CommandServices> services, Options options);

  // The start-up step at `now`: reads the status the back end holds and considers the reminder
  // when it already knows of an update. Sets the first check's time.
  runtime::Task<void> start(Clock::time_point now);
  // When the schedule next has something to do.
  Clock::time_point next_wake() const;
  // Runs what is due at `now`: the reminder's poll, then a check with the reminder after it.
  runtime::Task<void> wake(Clock::time_point now);

  // What the schedule holds, for tests.
  bool update_known() const { return available_; }
  bool reminder_waiting() const { return pending_source_.has_value(); }

 private:
  runtime::Task<void> check();
  // Records the known update in the reminder's settings and writes them, off the worker.
  runtime::Task<runtime::Result<settings::UpdateReminderState>> sync_off_worker(std::shared_ptr<AppState> state);
  runtime::Task<void> maybe_show_reminder(UpdateReminderSource source, Clock::time_point now);
  void tell_pages() const;

  AppHandle app_;
  std::shared_ptr<const CommandServices> services_;
  Options options_;

  Clock::time_point next_check_{};
  bool first_check_done_ = false;
  Clock::time_point started_{};

  // The last known finding: an update and its version.
  bool available_ = false;
  std::optional<std::string> version_;

  // The reminder: the source that waits for a blocking window to go, the poll's next time, and
  // the keys already reported to analytics.
  std::optional<UpdateReminderSource> pending_source_;
  std::optional<Clock::time_point> next_poll_;
  std::optional<std::string> last_eligibility_key_;
  std::optional<std::string> last_blocked_key_;
};

// Runs the schedule for as long as the process lives: the start-up step, then a wait until the
// next thing is due, again and again. Without an updater it ends at once. `clock` is schedule
// time; `sleep` waits a span of schedule time.
runtime::Task<void> run_update_schedule(std::shared_ptr<UpdateSchedule> schedule,
                                        std::shared_ptr<const runtime::MonotonicClock> clock,
                                        std::function<runtime::Task<void>(std::chrono::nanoseconds)> sleep);

// Starts the running program's schedule in the background (when the build has an updater).
void spawn_update_schedule(const AppHandle& app, std::shared_ptr<const CommandServices> services);

}  // namespace tovrane::commands
