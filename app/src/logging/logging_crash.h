#pragma once
// What the log pipeline hands to crash reporting, and the seam the crash-report client plugs
// into. The log layer routes each recorded event with crash_event_filter; a breadcrumb or an
// error report goes to the bound CrashReportClient, and is dropped while none is bound.
//
// How the client plugs in (no edit of the logging files needed):
//   1. Before init_logging (and in the crash-reporter mode, before init_crash_reporting), the
//      program calls set_crash_reporting_starter(start), where `start` starts the client and
//      returns a CrashReportingGuard.
//   2. `start` calls bind_crash_report_client(client) once its client runs; releasing the
//      client's guard calls unbind_crash_report_client() after shutting the client down.
#include "logging/logging.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tovrane::log {

class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;
  // The client's standard conversion of a log event into a breadcrumb.
  virtual void add_breadcrumb(std::string_view target, Level level, std::string_view message,
                              const Fields& fields) = 0;
  // An error report: `fields` go to the report's field context, `target` is its logger.
  virtual void capture_event(std::string_view target, Level level, std::string_view message,
                             const Fields& fields) = 0;
};

void bind_crash_report_client(std::shared_ptr<CrashReportClient> client);
void unbind_crash_report_client();
std::shared_ptr<CrashReportClient> bound_crash_report_client();

// What init_crash_reporting hands back. Each part is whatever object keeps that piece running;
// releasing it stops the piece. Both are empty when crash reporting did not start.
struct CrashReportingGuard {
  std::shared_ptr<void> client_guard;
  std::shared_ptr<void> minidump_reporter;

  bool client_running() const { return client_guard != nullptr; }
};

using CrashReportingStarter = std::function<CrashReportingGuard()>;
// Registers the function init_crash_reporting runs. Without one, crash reporting stays off.
void set_crash_reporting_starter(CrashReportingStarter starter);

// Starts crash reporting with the registered starter; never fails: an empty guard when no
// starter is registered or it could not start.
CrashReportingGuard init_crash_reporting();

// Route of one recorded event to crash reporting.
struct CrashEventRoute {
  bool breadcrumb = false;
  bool event = false;
  bool operator==(const CrashEventRoute&) const = default;
};

// TRACE/DEBUG: nothing. INFO/WARN: breadcrumb. ERROR: a breadcrumb and a report for the bridged
// target "log"; a breadcrumb only for the updater's module target; a report for any other.
// `target` is the target as the crash layer sees it ("log" for bridged records).
CrashEventRoute crash_event_filter(Level level, std::string_view target);

// Hands one recorded event to the bound client as crash_event_filter routes it. For a bridged
// record the client sees the target "log" and the record's own target in "log.target".
void route_to_crash_reporting(Level level, std::string_view target, std::string_view message,
                              const Fields& fields, bool bridged);

}  // namespace tovrane::log
