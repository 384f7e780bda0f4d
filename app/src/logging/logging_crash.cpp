/*
 * Keeps the crash-report client and the function that starts it in one process-wide hub, and
 * forwards log events to the client. Client and starter are each guarded by their own mutex. Both
 * are copied out under the lock and called after its release, so either may log or bind a client
 * without deadlock. An event is routed by level and target first, and the client is looked up only
 * if the route wants it.
 */
#include "logging/logging_crash.h"

#include <mutex>

#include "logging/logging_filter.h"
#include "logging/logging_subscriber.h"

namespace tovrane::log {
namespace {
// Never destroyed: threads and exit handlers may still log while static destructors run.
struct Hub {
  std::mutex client_mutex;
  std::shared_ptr<CrashReportClient> client;
  std::mutex starter_mutex;
  CrashReportingStarter starter;
};
Hub& hub() {
  // The static's initialization is thread-safe, so threads that race on the first call share one
  // hub.
  static Hub* h = new Hub;
  return *h;
}
}  // namespace

void bind_crash_report_client(std::shared_ptr<CrashReportClient> client) {
  std::lock_guard lock(hub().client_mutex);
  hub().client = std::move(client);
}

void unbind_crash_report_client() {
  std::shared_ptr<CrashReportClient> old;
  {
    std::lock_guard lock(hub().client_mutex);
    old.swap(hub().client);
  }
  // `old` is released outside the lock, in case the client logs while shutting down.
}

std::shared_ptr<CrashReportClient> bound_crash_report_client() {
  std::lock_guard lock(hub().client_mutex);
  // The returned copy keeps the client alive for the caller even if it is unbound right
  // afterwards.
  return hub().client;
}

void set_crash_reporting_starter(CrashReportingStarter starter) {
  std::lock_guard lock(hub().starter_mutex);
  hub().starter = std::move(starter);
}

CrashReportingGuard init_crash_reporting() {
  CrashReportingStarter starter;
  {
    std::lock_guard lock(hub().starter_mutex);
    starter = hub().starter;
  }
  if (!starter) return {};
  try {
    return starter();
  } catch (...) {
    // A starter that throws counts as one that did not start, so its exception does not reach the
    // caller.
    return {};
  }
}

CrashEventRoute crash_event_filter(Level level, std::string_view target) {
  switch (level) {
    case Level::Trace:
    case Level::Debug:
      return {};
    case Level::Info:
    case Level::Warn:
      return {.breadcrumb = true, .event = false};
    case Level::Error:
      if (target == kBridgedTarget) return {.breadcrumb = true, .event = true};
      if (target == kUpdaterModuleTarget) return {.breadcrumb = true, .event = false};
      return {.breadcrumb = false, .event = true};
  }
  return {};
}

void route_to_crash_reporting(Level level, std::string_view target, std::string_view message,
                              const Fields& fields, bool bridged) {
  // The route depends on this substitution: a bridged Error becomes a breadcrumb and a report,
  // while an ordinary one usually becomes a report only.
  const std::string_view crash_target = bridged ? kBridgedTarget : target;
  const CrashEventRoute route = crash_event_filter(level, crash_target);
  // Trace and Debug events leave here, before any lock is taken.
  if (!route.breadcrumb && !route.event) return;
  // A client that logs while it records an event must not feed itself forever.
  thread_local bool inside_client = false;
  // The flag is per thread, so only events logged from within the client's own call are dropped;
  // other threads go on reporting.
  if (inside_client) return;
  const auto client = bound_crash_report_client();
  if (!client) return;
  inside_client = true;
  // Clears the flag even when the client throws; otherwise this thread's later events would all be
  // dropped.
  struct Reset {
    ~Reset() { inside_client = false; }
  } reset;
  if (bridged) {
    // A copy, because the caller's fields are const and the added field is meant for the client
    // alone.
    Fields with_target = fields;
    with_target.emplace_back(std::string(kBridgedTargetField), std::string(target));
    if (route.breadcrumb) client->add_breadcrumb(crash_target, level, message, with_target);
    if (route.event) client->capture_event(crash_target, level, message, with_target);
  } else {
    if (route.breadcrumb) client->add_breadcrumb(crash_target, level, message, fields);
    if (route.event) client->capture_event(crash_target, level, message, fields);
  }
}

}  // namespace tovrane::log
