#pragma once
// The meeting state listener: the one subscriber of the meeting detector's events. Each meeting
// that begins or ends gives one desktop notification and one analytics event. Holding breaks
// back during a meeting is the timer listener's business, not this one's.
#include "context/app_handle.h"
#include "runtime/broadcast.h"
#include "runtime/executor.h"
#include "shell/host.h"
#include "timer/break_scheduler.h"
#include "timer/meeting_detector.h"

#include <string>
#include <string_view>

namespace tovrane {

inline constexpr std::string_view kEventListenersLogTarget = "tovrane_lib::event_listeners";

// The notification texts' message ids.
inline constexpr std::string_view kMeetingEnteredTitle = "notification-meeting-entered-title";
inline constexpr std::string_view kMeetingEnteredBody = "notification-meeting-entered-body";
inline constexpr std::string_view kMeetingExitedTitle = "notification-meeting-exited-title";
inline constexpr std::string_view kMeetingExitedBody = "notification-meeting-exited-body";

// The text of a notification message in the locale, from the back end's catalogue (English
// where the locale's language has no catalogue); an unknown id answers itself.
std::string translate_notification_text(std::string_view locale, std::string_view message_id);

// Shows a title and a body through the shell's notification service. On failure the text is
// "Failed to show notification: " followed by the service's own error.
shell::Status show_desktop_notification(const AppHandle& app, std::string_view title, std::string_view body);

// One received event at a time; the task below feeds it.
class MeetingStateListener {
 public:
  MeetingStateListener(AppHandle app, std::string locale, AnalyticsSink analytics);

  // Notifies and records one event. False when shutdown has been requested: the listener ends
  // and the event is dropped.
  bool handle(MeetingEvent event);

 private:
  AppHandle app_;
  std::string locale_;
  AnalyticsSink analytics_;
};

// Runs until shutdown is requested (checked when an event arrives) or the channel closes. A
// listener that fell behind carries on from the newest event still queued: meeting detection
// stays announced for the rest of the day.
runtime::Task<void> run_meeting_state_listener(AppHandle app, std::string locale,
                                               runtime::BroadcastReceiver<MeetingEvent> receiver,
                                               AnalyticsSink analytics);

// Spawns the listener on the application's runtime.
void spawn_meeting_state_listener(const AppHandle& app, std::string locale,
                                  runtime::BroadcastReceiver<MeetingEvent> receiver, AnalyticsSink analytics);

}  // namespace tovrane
