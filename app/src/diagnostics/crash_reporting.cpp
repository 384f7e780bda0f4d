/*
 * Starts one client from fixed options, binds it to the logging seam and ties its life to a guard;
 * the free calls for breadcrumbs, flushing and panics then find the client through that binding.
 * Start-up runs in a set order: the DSN is checked, the client bound, and only then come the
 * session, the tag, the minidump reporter and the terminate hook. Release happens once, whether
 * the guard is dropped or the process exits first. The reporter role reuses the same options with
 * several switched off and binds no client here.
 */
#include "diagnostics/crash_reporting.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "logging/logging.h"
#include "logging/logging_filter.h"
#include "logging/logging_subscriber.h"
#include "diagnostics/utils.h"

#ifndef TOVRANE_SENTRY_DSN
#define TOVRANE_SENTRY_DSN ""
#endif

namespace tovrane::crash {
namespace {

// Guards the saved handler and the installed flag below, which have to change together.
std::mutex g_panic_mutex;
std::terminate_handler g_previous_terminate = nullptr;
bool g_panic_hook_installed = false;

// The demangler allocates its result with malloc, so it is released with free, which also accepts
// null. On failure the raw name is returned; for a thrown 42, "i" becomes "int".
std::string demangled(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = (status == 0 && out) ? out : name;
  std::free(out);
  return text;
}

// The panic's message: what() of a standard exception, else a description of what was thrown.
std::string panic_message() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    // Rethrowing is how the stored exception's type becomes visible to the handlers below.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // The type is null for an exception that did not come from C++, and the text then ends in
    // "unknown".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "uncaught exception of type " + (type ? demangled(type->name()) : std::string("unknown"));
  }
}

void on_terminate() {
  static std::atomic<bool> entered{false};
  // Only the first entry reports. A second thread that terminates, or a failure raised while
  // reporting, goes straight on to the previous handler.
  if (!entered.exchange(true)) {
    if (auto client = current_client()) {
      client->capture_panic(panic_message());
      // The process is about to end, so the report gets up to the shutdown time-out to leave.
      client->flush(client->options().shutdown_timeout);
    }
    note_panic_reported();
  }
  std::terminate_handler previous;
  {
    // The handler is copied under the lock but called outside it, because it may never return.
    std::lock_guard lock(g_panic_mutex);
    previous = g_previous_terminate;
  }
  if (previous) previous();
  // A terminate handler must not return, so this covers both a null previous handler and one that
  // comes back.
  std::abort();
}

void install_panic_hook() {
  std::lock_guard lock(g_panic_mutex);
  // A second install would save on_terminate as its own predecessor, and a panic would then call
  // it without end.
  if (g_panic_hook_installed) return;
  g_previous_terminate = std::set_terminate(&on_terminate);
  g_panic_hook_installed = true;
}

// The saved pointer is left in place, so an on_terminate already running can still chain to it.
void remove_panic_hook() {
  std::lock_guard lock(g_panic_mutex);
  if (!g_panic_hook_installed) return;
  std::set_terminate(g_previous_terminate);
  g_panic_hook_installed = false;
}

// A started client until its guard is released. A guard that is still held when the process
// exits is released by an exit handler instead: it runs before the destructors of static
// objects, while the logging seam's own state still exists, so a guard kept in a static object
// is never released against destroyed state.
struct RunningClient {
  std::mutex mutex;
  bool released = false;
  // Weak, so this record does not keep the client alive by itself.
  std::weak_ptr<Client> client;
  bool panic_hook = false;
};

std::mutex g_running_mutex;
// The entries are weak: the guard's deleter owns the record, and the list only lets the exit
// handler find guards still held.
std::vector<std::weak_ptr<RunningClient>>& running_clients() {
  static auto* list = new std::vector<std::weak_ptr<RunningClient>>();  // never destroyed
  return *list;
}

// The record's lock is held to the end, so a second caller waits for the first to finish and then
// finds nothing to do. If the client is already gone, the close and the unbinding are both
// skipped.
void release(RunningClient& running) {
  std::lock_guard lock(running.mutex);
  if (running.released) return;
  running.released = true;
  if (running.panic_hook) remove_panic_hook();
  auto client = running.client.lock();
  if (client) client->close();
  // Only the client this guard started is unbound.
  if (auto bound = log::bound_crash_report_client(); bound && bound == client) log::unbind_crash_report_client();
}

void release_all_at_exit() {
  // Strong references are gathered first and released after the list lock is dropped, so closing a
  // client never blocks register_running. They also keep a record alive if its guard is dropped
  // meanwhile.
  std::vector<std::shared_ptr<RunningClient>> live;
  {
    std::lock_guard lock(g_running_mutex);
    for (auto& weak : running_clients()) {
      if (auto running = weak.lock()) live.push_back(std::move(running));
    }
    running_clients().clear();
  }
  for (auto& running : live) release(*running);
}

void register_running(const std::shared_ptr<RunningClient>& running) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(&release_all_at_exit); });
  std::lock_guard lock(g_running_mutex);
  auto& list = running_clients();
  // Expired records are pruned here, so repeated starts and stops do not make the list grow.
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  list.push_back(running);
}

}  // namespace

const std::string& release_name() {
  static const std::string name = "tovrane@" + std::string(utils::app_version());
  return name;
}

// A report missing any expected piece, or holding one of the wrong type, is kept. With logger
// "log" and a field context whose target is the updater's, it reaches the last test and is
// dropped; the same report with another target passes.
std::optional<Event> drop_updater_log_noise(Event report) {
  if (!report.is_object()) return report;
  const auto logger = report.find("logger");
  if (logger == report.end() || !logger->is_string() || logger->get<std::string>() != log::kBridgedTarget) {
    return report;
  }
  const auto contexts = report.find("contexts");
  if (contexts == report.end() || !contexts->is_object()) return report;
  const auto fields = contexts->find(std::string(kFieldContext));
  if (fields == contexts->end() || !fields->is_object()) return report;
  const auto target = fields->find(std::string(log::kBridgedTargetField));
  if (target == fields->end() || !target->is_string()) return report;
  if (target->get<std::string>() == log::kUpdaterModuleTarget) return std::nullopt;
  return report;
}

std::optional<Event> reentrancy_panic_report(std::string_view message) {
  if (message.find(kReentrancyText) == std::string_view::npos) return std::nullopt;
  nlohmann::ordered_json exception = nlohmann::ordered_json::object();
  exception["type"] = "panic";
  exception["value"] = std::string(message);
  // Both inner lists are pairs that begin with a string, so the library builds an object here and
  // not an array.
  exception["mechanism"] = {{"type", "panic"}, {"handled", false}};
  Event event = Event::object();
  event["level"] = "fatal";
  event["exception"]["values"] = nlohmann::ordered_json::array({std::move(exception)});
  return event;
}

void tag_distribution_channel(Client& client) {
  client.set_tag("distribution_channel", utils::distribution_channel());
}

// Both roles start from these values; run_crash_reporter_mode then overrides five of them, so
// other changes made here reach the reporter process too.
ClientOptions application_client_options(std::string dsn) {
  ClientOptions options;
  options.dsn = std::move(dsn);
  options.release = release_name();
  options.environment = "production";
  options.sample_rate = 1.0;
  options.traces_sample_rate = 0.2;
  options.max_breadcrumbs = 100;
  options.attach_stacktrace = true;
  options.send_default_pii = false;
  options.auto_session_tracking = true;
  options.trim_backtraces = true;
  options.debug = false;
  options.debug_images = true;
  options.contexts = true;
  options.panic_extractor = reentrancy_panic_report;
  options.before_send = drop_updater_log_noise;
  return options;
}

// Defined here and not in the header, so the build needs to set the macro for this source file
// alone.
std::string CrashReportingConfig::built_in_dsn() { return TOVRANE_SENTRY_DSN; }

log::CrashReportingGuard init_application_crash_reporting(const CrashReportingConfig& config) {
  const std::string dsn(utils::trim_unicode_whitespace(config.dsn));
  if (dsn.empty()) {
    log::info(kLogTarget, "SENTRY_DSN not set, Sentry disabled");
    return {};
  }
  // Parsed ahead of the client so that the log can give the reason, which enabled() below cannot.
  if (const auto parsed = parse_dsn(dsn); !parsed) {
    log::warn(kLogTarget, "Invalid SENTRY_DSN, Sentry disabled", {{"error", parsed.error()}});
    return {};
  }

  auto client = std::make_shared<Client>(application_client_options(dsn), config.transport);
  if (!client->enabled()) {
    log::warn(kLogTarget, "Sentry client not enabled (invalid DSN?)");
    // No guard exists yet to release this client, so it is closed by hand.
    client->close();
    return {};
  }
  // Binding comes before the steps below because current_client() looks the client up through it.
  log::bind_crash_report_client(client);
  client->start_session();
  log::info(kLogTarget, "Sentry initialized successfully", {{"environment", client->options().environment}});
  tag_distribution_channel(*client);

  log::CrashReportingGuard guard;
  if (config.start_minidump_reporter && current_client()) {
    // A reporter that fails to start costs only a warning; the client keeps running without it.
    if (auto started = MinidumpReporter::start(config.reporter)) {
      client->set_observer(started.value());
      guard.minidump_reporter = started.value();
    } else {
      log::warn(kLogTarget, "Failed to init Sentry minidump reporter", {{"error", started.error()}});
    }
  }
  const bool panic_hook = config.install_panic_hook;
  if (panic_hook) install_panic_hook();

  auto running = std::make_shared<RunningClient>();
  running->client = client;
  running->panic_hook = panic_hook;
  register_running(running);
  // The int is a dummy that gives the guard a non-null pointer; the work is in the deleter, which
  // runs when the last copy goes. It holds the record strongly, and does nothing more if the exit
  // handler has already released it.
  guard.client_guard = std::shared_ptr<void>(new int(0), [running](void* p) {
    delete static_cast<int*>(p);
    release(*running);
  });
  return guard;
}

void use_application_crash_reporting() {
  // The lambda supplies the default configuration, which a plain function pointer could not.
  log::set_crash_reporting_starter([] { return init_application_crash_reporting(); });
}

void run_crash_reporter_mode(std::string_view id, const CrashReportingConfig& config) {
  const std::string dsn(utils::trim_unicode_whitespace(config.dsn));
  if (dsn.empty()) {
    log::info(kLogTarget, "SENTRY_DSN not set, Sentry disabled");
    return;
  }
  if (const auto parsed = parse_dsn(dsn); !parsed) {
    log::warn(kLogTarget, "Invalid SENTRY_DSN, Sentry disabled", {{"error", parsed.error()}});
    return;
  }
  ClientOptions options = application_client_options(dsn);
  // The report describes the parent: its stack and modules are in the minidump, and its session
  // is the one that crashed.
  options.attach_stacktrace = false;
  options.debug_images = false;
  options.auto_session_tracking = false;
  options.panic_extractor = nullptr;
  options.before_send = nullptr;
  // Blocks for as long as the parent is served, so the starter does not return before then.
  if (auto served = serve_crash_reporter(id, std::move(options), config.transport); !served) {
    log::warn(kLogTarget, "Failed to init Sentry minidump reporter", {{"error", served.error()}});
  }
}

void use_crash_reporter_role(int argc, const char* const* argv) {
  const std::string id = crash_reporter_id(argc, argv).value_or("");
  // The id is captured by value because the starter can run after this function has returned.
  log::set_crash_reporting_starter([id] {
    run_crash_reporter_mode(id);
    return log::CrashReportingGuard{};
  });
}

// Null when nothing is bound or when the bound client is of another type, so callers have to test
// it.
std::shared_ptr<Client> current_client() {
  return std::dynamic_pointer_cast<Client>(log::bound_crash_report_client());
}

void add_breadcrumb(Breadcrumb breadcrumb) {
  if (auto client = current_client()) client->add_breadcrumb(std::move(breadcrumb));
}

void flush_crash_reports(std::chrono::milliseconds timeout) {
  if (auto client = current_client()) client->flush(timeout);
}

// The log event travels through the logging pipeline while the message goes directly to the
// client, so the two exercise separate paths.
void test_sentry_error() {
  log::error("tovrane_lib::commands", "Sentry test error from the backend: checking the crash-report integration",
             {{"test", true}});
  if (auto client = current_client()) {
    client->capture_message("Sentry test message captured manually from the backend", BreadcrumbLevel::Error);
  }
  log::info("tovrane_lib::commands", "Sentry test error triggered from backend");
}

}  // namespace tovrane::crash
