#pragma once
// The notification-area icon "main-tray" and its menu: built once at set-up (create_tray), kept
// current with the timer, the statistics and the user's modes (update_tray_status), and acting
// on the user's clicks (handle_tray_menu_event). Every later operation reaches the menu through
// TrayState, which the application handle holds once the tray exists.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "runtime/required.h"
#include "settings/languages.h"
#include "shell/tray_service.h"
#include "statistics/statistics_achievements.h"
#include "timer/break_scheduler.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

inline constexpr std::string_view kTrayLogTarget = "tovrane_lib::tray";
inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Tovrane - Break Timer";
inline constexpr std::string_view kTrayIconImage = "app-icon.png";

// The menu ids.
namespace tray_id {
inline constexpr std::string_view kMeetingStatus = "meeting-status";
inline constexpr std::string_view kTimerShort = "timer-short";
inline constexpr std::string_view kTimerLong = "timer-long";
inline constexpr std::string_view kTimerPosture = "timer-posture";
inline constexpr std::string_view kTimerWorkToday = "timer-work-today";
inline constexpr std::string_view kGamificationSummary = "gamification-summary";
inline constexpr std::string_view kTimerClockOut = "timer-clock-out";
inline constexpr std::string_view kPauseSubmenu = "pause-submenu";
inline constexpr std::string_view kPauseIndefinitely = "pause-indefinitely";
inline constexpr std::string_view kPause30Min = "pause-30min";
inline constexpr std::string_view kPause1H = "pause-1h";
inline constexpr std::string_view kPause2H = "pause-2h";
inline constexpr std::string_view kPause4H = "pause-4h";
inline constexpr std::string_view kPauseRestOfDay = "pause-rest-of-day";
inline constexpr std::string_view kResume = "resume";
inline constexpr std::string_view kNoInterruptions = "no-interruptions";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kUpdateAvailable = "update-available";
}  // namespace tray_id

// The tray's menu and every item of it, also those out of the menu at the moment, and the flags
// that say which of the exchangeable items the root menu holds. The icon is the shell's.
struct TrayState {
  shell::MenuEntryRef menu;
  shell::MenuEntryRef meeting_status_item;
  shell::MenuEntryRef timer_short_item;
  shell::MenuEntryRef timer_long_item;
  shell::MenuEntryRef timer_posture_item;
  shell::MenuEntryRef timer_work_today_item;
  shell::MenuEntryRef gamification_summary_item;
  shell::MenuEntryRef timer_clock_out_item;
  shell::MenuEntryRef pause_submenu;
  shell::MenuEntryRef pause_indefinitely_item;
  shell::MenuEntryRef pause_30min_item;
  shell::MenuEntryRef pause_1h_item;
  shell::MenuEntryRef pause_2h_item;
  shell::MenuEntryRef pause_4h_item;
  shell::MenuEntryRef pause_rest_of_day_item;
  shell::MenuEntryRef resume_item;
  shell::MenuEntryRef no_interruptions_item;
  shell::MenuEntryRef settings_item;
  shell::MenuEntryRef quit_item;
  // Kept out of the menu until an update check finds one (updates/update_tray_item.h).
  shell::MenuEntryRef update_item;

  std::atomic<bool> meeting_item_shown{false};
  std::atomic<bool> clock_out_item_shown{false};
  std::atomic<bool> update_item_shown{false};
  std::atomic<bool> pause_submenu_shown{true};

  // The item or submenu with this menu id; null for an unknown id.
  shell::MenuEntryRef item(std::string_view id) const;
};

// What the tray reaches beyond the application handle. The running program uses
// program_tray_environment(); tests pass their own.
struct TrayEnvironment {
  Required<AnalyticsSink> analytics;
  Required<std::shared_ptr<const runtime::MonotonicClock>> monotonic_clock;
  // The ordered shutdown (request, then the clean-up when this request was the first).
  Required<std::function<void(const AppHandle&, std::string_view reason)>> request_shutdown;
  Required<std::function<void(const AppHandle&, std::optional<std::string> route, std::string source)>>
      open_settings_window;
  // Every event of the icon itself, for the window positioner.
  Required<std::function<void(const shell::TrayIconEvent&)>> icon_event;
};

// The program's environment: the schedule's monotonic clock, the settings window and the
// positioner, with the ordered shutdown and the analytics sink start-up gives.
std::shared_ptr<const TrayEnvironment> program_tray_environment(
    std::function<void(const AppHandle&, std::string_view reason)> request_shutdown, AnalyticsSink analytics);

// Builds the icon and its menu and puts TrayState in the handle, then brings the menu up to date.
// Success, or the first error met. Runs on the main thread (a call from elsewhere waits for it).
// A call after an earlier one that failed part way never leaves a second icon: an icon left
// without a TrayState is taken away first, and when TrayState exists already only the refresh
// runs again.
shell::Status create_tray(const AppHandle& app, std::shared_ptr<const TrayEnvironment> env);

// --- status refresh ------------------------------------------------------------------------------

// "MM:SS" with minutes uncapped ("100:00"); "--:--" for none.
std::string format_countdown(std::optional<std::uint32_t> seconds);
// "<h>h <m>m" ("0h 0m", "25h 1m").
std::string format_duration(std::uint64_t seconds);
// The seconds left to the daily limit: hours × 3600 in single precision, truncated (negative or
// not a number: 0; beyond range: the largest), less the seconds worked, never below 0.
std::uint32_t seconds_to_daily_limit(float limit_hours, std::uint64_t worked_seconds);

// Everything one refresh reads, taken from the running program or given by a test.
struct TrayStatusInputs {
  std::string locale{settings::kFallbackLocale};
  TimerState timer;
  SchedulerConfig config;
  std::optional<std::uint32_t> posture_seconds;
  bool in_meeting = false;
  bool no_interruptions = false;
  std::uint64_t worked_today_seconds = 0;
  std::uint32_t current_break_streak = 0;
  std::uint32_t best_break_streak = 0;
  std::uint32_t weekly_completion_rate = 0;
  bool daily_limit_enabled = false;
  float daily_limit_hours = 0.0f;
  // The advanced customization's "posture.label" in the locale, when it has one.
  std::optional<std::string> posture_label_override;
};

struct TrayStatusTexts {
  std::string timer_short;
  std::string timer_long;
  std::string timer_posture;
  std::string timer_work_today;
  std::string gamification_summary;
  std::string clock_out;  // empty: the line leaves the menu
  std::string meeting;    // empty: not in a meeting
  std::optional<std::string> no_interruptions;  // none: the item keeps its text
};

TrayStatusTexts tray_status_texts(const TrayStatusInputs& inputs);
// The texts without an application state: "-" on the five status lines, nothing else.
TrayStatusTexts tray_fallback_texts();

// Whether the menu shows the resume item in the pause submenu's place: the timer is paused, and
// not merely by the user's own activity during a break.
bool offers_resume(const TimerState& timer);

// Rewrites the status lines, shows or hides the meeting and clock-out lines, exchanges the pause
// submenu and the resume item as the timer asks and sets the No Interruptions text. Success
// without a tray. The whole refresh runs on the main thread, one refresh after the other. On it,
// the refresh runs at once and its outcome is answered; from elsewhere it is handed over and the
// caller goes on without waiting for a main thread that a busy desktop may hold up, and a
// failure is logged there (under the tray's log target). Without a tray nothing is handed over
// at all, so the main thread sleeps on.
shell::Status update_tray_status(const AppHandle& app);

// The same, with a failure off the main thread logged under the caller's log target (the timer
// listener's, every second).
shell::Status request_tray_status_update(const AppHandle& app, std::string_view log_target);

// --- menu actions --------------------------------------------------------------------------------

struct TrayPauseDuration {
  enum class Kind { Indefinitely, Seconds, RestOfDay };
  Kind kind = Kind::Indefinitely;
  std::uint64_t seconds = 0;
  bool operator==(const TrayPauseDuration&) const = default;
};
std::optional<TrayPauseDuration> pause_duration_for_menu_id(std::string_view id);

// A click on the item with this menu id; main thread. Never fails towards its caller.
void handle_tray_menu_event(const AppHandle& app, const std::string& id, const TrayEnvironment& env);

}  // namespace tovrane
