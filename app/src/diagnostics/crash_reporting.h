#pragma once
// Crash reporting for the process: the client with the program's fixed configuration, the
// before-send rule that drops the updater's log noise, the panic report, the distribution
// channel tag, the out-of-process minidump reporter, and the process-wide breadcrumb call.
//
// Wiring (the two calls the program makes before the logging seam runs the starter):
//   application:        tovrane::crash::use_application_crash_reporting();   // before init_logging
//   crash-reporter role: tovrane::crash::use_crash_reporter_role(argc, argv); // before init_crash_reporting
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/crash_client.h"
#include "diagnostics/crash_reporter.h"
#include "logging/logging_crash.h"

namespace tovrane::crash {

// Every message of the set-up belongs here.
inline constexpr std::string_view kLogTarget = "tovrane_lib::logging";
// The windowing layer's panic text for a re-entrant event handler.
inline constexpr std::string_view kReentrancyText =
    "either event handler is re-entrant (likely), or no event handler is registered (very unlikely)";

// "tovrane@<version>", built once.
const std::string& release_name();

// The before-send rule: drops a report whose logger is "log" and whose field context holds
// "log.target" equal to the updater's module target; returns every other report unchanged.
std::optional<Event> drop_updater_log_noise(Event report);

// The panic extractor: a fatal "panic" report without a stack trace when the message contains
// the re-entrancy text; nothing otherwise (the standard panic report is used).
std::optional<Event> reentrancy_panic_report(std::string_view message);

// Sets the scope tag "distribution_channel".
void tag_distribution_channel(Client& client);

// The fixed client options around a DSN.
ClientOptions application_client_options(std::string dsn);

struct CrashReportingConfig {
  // The DSN before trimming; the shipped program uses the one fixed at build time.
  std::string dsn = built_in_dsn();
  bool start_minidump_reporter = true;
  ReporterLaunch reporter;
  bool install_panic_hook = true;
  std::shared_ptr<Transport> transport;  // null: HTTPS to the DSN

  static std::string built_in_dsn();
};

// Starts the client and (unless configured off) the minidump reporter and the panic hook; binds
// the client for the log pipeline. Never fails: both guard fields are empty when crash
// reporting could not start.
log::CrashReportingGuard init_application_crash_reporting(const CrashReportingConfig& config = {});
// Registers init_application_crash_reporting as the logging seam's starter.
void use_application_crash_reporting();

// The crash-reporter role: serves the parent named by `id` until it is gone, then returns.
// Uses the build-time DSN; returns at once when it is empty or invalid or `id` is not valid.
void run_crash_reporter_mode(std::string_view id, const CrashReportingConfig& config = {});
// Registers a starter that runs run_crash_reporter_mode with the id found in the arguments
// (and returns an empty guard when it is done).
void use_crash_reporter_role(int argc, const char* const* argv);

// The running client, if any.
std::shared_ptr<Client> current_client();
// The client's breadcrumb call: kept while a client runs, discarded otherwise.
void add_breadcrumb(Breadcrumb breadcrumb);
// Sends what is queued and waits until done or the time-out passed; does nothing without a client.
void flush_crash_reports(std::chrono::milliseconds timeout);

// The command body: one error log event and one captured error message, both marked as tests,
// then INFO "Sentry test error triggered from backend".
void test_sentry_error();

}  // namespace tovrane::crash
