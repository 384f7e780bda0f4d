/*
 * Turns meeting events from a broadcast channel into an analytics event and a translated desktop
 * notification. The spawned task owns the receiver and waits on it, passing one event at a time to
 * a MeetingStateListener, which records it and posts the notification to the shell. When the
 * channel reports a lag, the task drains the queue first and passes on just the newest event. The
 * loop ends when the channel closes or when the listener answers false because shutdown was
 * requested.
 */
#include "surfaces/meeting_listener.h"

#include "context/app_state.h"
#include "diagnostics/analytics.h"
#include "i18n/i18n.h"
#include "logging/logging.h"

#include <optional>
#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view kMeetingListenerTarget = kEventListenersLogTarget;

}  // namespace

std::string translate_notification_text(std::string_view locale, std::string_view message_id) {
  return i18n::translate(locale, message_id);
}

shell::Status show_desktop_notification(const AppHandle& app, std::string_view title, std::string_view body) {
  // The service is optional: without one the caller gets an error and nothing is dereferenced.
  const auto& notifier = app.services().notifier;
  if (!notifier) return shell::Status::failure("Failed to show notification: no notification service");
  if (auto sent = notifier->notify(title, body); !sent) {
    return shell::Status::failure("Failed to show notification: " + sent.error());
  }
  log::debug("tovrane_lib", "Sent notification: " + std::string(title) + " - " + std::string(body));
  return shell::success();
}

MeetingStateListener::MeetingStateListener(AppHandle app, std::string locale, AnalyticsSink analytics)
    : app_(std::move(app)), locale_(std::move(locale)), analytics_(std::move(analytics)) {}

bool MeetingStateListener::handle(MeetingEvent event) {
  // A missing application state is not taken for shutdown; the event is then handled as usual.
  if (auto state = app_.state(); state && state->is_shutdown_requested()) {
    log::debug(kMeetingListenerTarget, "Meeting listener stopping due to shutdown");
    return false;
  }
  const bool entered = event == MeetingEvent::Entered;
  // Recorded before the notification is attempted, so the event is counted even if the desktop
  // cannot show it.
  analytics_(entered ? "meeting_detected" : "meeting_ended", nlohmann::json::object());
  std::string title = translate_notification_text(locale_, entered ? kMeetingEnteredTitle : kMeetingExitedTitle);
  std::string body = translate_notification_text(locale_, entered ? kMeetingEnteredBody : kMeetingExitedBody);
  // Shown from the main thread; the listener does not wait for it.
  app_.shell().post([app = app_, title = std::move(title), body = std::move(body)] {
    if (auto shown = show_desktop_notification(app, title, body); !shown) {
      log::warn(kMeetingListenerTarget, "Failed to show meeting notification", {{"error", shown.error()}});
    }
  });
  // Logged once the notification is posted, not once it is displayed. A later failure appears as
  // the separate warning from the posted step, which holds its own copy of the app handle and the
  // texts and so does not need this listener to be alive.
  log::info(kMeetingListenerTarget, "Meeting state notification sent", {{"state", log_name(event)}});
  return true;
}

// The arguments are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle after the first suspension.
runtime::Task<void> run_meeting_state_listener(AppHandle app, std::string locale,
                                               runtime::BroadcastReceiver<MeetingEvent> receiver,
                                               AnalyticsSink analytics) {
  log::debug(kMeetingListenerTarget, "Meeting state listener started");
  MeetingStateListener listener(std::move(app), std::move(locale), std::move(analytics));
  for (;;) {
    auto received = co_await receiver.recv();
    std::optional<MeetingEvent> event;
    if (received.is_closed()) break;
    if (received.is_lagged()) {
      // Older events are history; only the newest still queued says where the meeting stands.
      std::uint64_t skipped = received.lagged_count();
      bool closed = false;
      // Reads until the queue is empty or closed, overwriting the event each time. With Entered
      // and then Exited queued, Exited remains. Further lag reports are added up: a first lag of 3
      // and another of 2 are logged as 5.
      for (;;) {
        auto more = receiver.try_recv();
        if (more.has_value()) {
          event = more.value();
        } else if (more.is_lagged()) {
          skipped += more.lagged_count();
        } else {
          closed = more.is_closed();
          break;
        }
      }
      log::warn(kMeetingListenerTarget, "Meeting state listener lagged; continuing from the newest event",
                {{"skipped_events", skipped}});
      // A closed channel ends the loop only if the drain found nothing. An event that was still
      // queued is handled first, so the last change is announced.
      if (closed && !event) break;
      // The drain found no event on an open channel, so there is nothing to announce and the task
      // waits again.
      if (!event) continue;
    } else {
      event = received.value();
    }
    if (!listener.handle(*event)) break;
  }
  log::debug(kMeetingListenerTarget, "Meeting state listener exited");
}

void spawn_meeting_state_listener(const AppHandle& app, std::string locale,
                                  runtime::BroadcastReceiver<MeetingEvent> receiver, AnalyticsSink analytics) {
  // The receiver sits behind a shared pointer, so copies of the closure refer to the same one. The
  // body moves it out, so the closure can start a working listener just once.
  app.executor().spawn(
      [app, locale = std::move(locale),
       receiver = std::make_shared<runtime::BroadcastReceiver<MeetingEvent>>(std::move(receiver)),
       analytics = std::move(analytics)]() mutable {
        return run_meeting_state_listener(app, locale, std::move(*receiver), analytics);
      },
      "meeting-state-listener");
}

}  // namespace tovrane
