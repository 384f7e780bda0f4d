#pragma once
// The crash-report client: reports (JSON events) with the process's breadcrumbs, tags,
// contexts, loaded modules and stack traces, wrapped in envelopes and handed to a transport
// that sends them on a worker of its own. One release-health session per run.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging_crash.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tovrane::crash {

// A report in the service's event format.
using Event = nlohmann::ordered_json;

// The context under which a log event's fields travel in its error report.
inline constexpr std::string_view kFieldContext = "fields";
inline constexpr std::string_view kSdkName = "tovrane.crash";

enum class BreadcrumbLevel { Debug, Info, Warning, Error, Fatal };
// "debug", "info", "warning", "error", "fatal".
std::string_view level_name(BreadcrumbLevel level);
BreadcrumbLevel level_from_log(log::Level level);

// The common shape of every breadcrumb.
struct Breadcrumb {
  std::string type = "default";
  std::string category;
  BreadcrumbLevel level = BreadcrumbLevel::Info;
  std::string message;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

// A parsed DSN: <scheme>://<public key>@<host>[:<port>]/<path prefix...>/<project id>.
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path_prefix;  // "" or "/a/b"
  std::string project_id;

  // Where envelopes go: <scheme>://<host>[:port]<prefix>/api/<project id>/envelope/.
  std::string envelope_url() const;
  // The value of the X-Sentry-Auth header.
  std::string auth_header() const;
};
// The DSN, or a description of what is wrong with it (never the DSN itself).
runtime::Result<Dsn> parse_dsn(std::string_view text);

struct Attachment {
  std::string filename;
  std::string attachment_type;  // e.g. "event.minidump"
  std::string content_type = "application/octet-stream";
  std::string bytes;
};

// Where envelopes go. Implementations send on their own thread; send() never blocks.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(std::string envelope) = 0;
  // Waits until everything queued has been sent or the time-out passed; true when drained.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
  // Stops accepting envelopes, gives the queued ones up to `timeout`, then stops the worker.
  virtual void shutdown(std::chrono::milliseconds timeout) = 0;
};

// Told about every breadcrumb kept and every change of tags or session, so a second process
// can report a native crash with the same scope.
class ScopeObserver {
 public:
  virtual ~ScopeObserver() = default;
  virtual void on_breadcrumb(const nlohmann::ordered_json& breadcrumb) = 0;
  // {"tags": {...}, "session": {...} or null}
  virtual void on_scope(const nlohmann::ordered_json& scope) = 0;
};

struct ClientOptions {
  std::string dsn;
  std::string release;
  std::string environment = "production";
  double sample_rate = 1.0;         // error reports
  double traces_sample_rate = 0.2;  // performance transactions (none are recorded yet)
  std::size_t max_breadcrumbs = 100;
  bool attach_stacktrace = true;
  bool send_default_pii = false;
  bool auto_session_tracking = true;
  bool trim_backtraces = true;
  bool debug = false;
  // Integrations.
  bool debug_images = true;
  bool contexts = true;
  // Asked first for every panic; nothing means the standard panic report.
  std::function<std::optional<Event>(std::string_view message)> panic_extractor;
  std::function<std::optional<Event>(Event)> before_send;
  std::chrono::milliseconds shutdown_timeout{2000};
  std::shared_ptr<const runtime::WallClock> clock;  // null: the system clock
};

class Client : public log::CrashReportClient {
 public:
  // `transport` null: an HTTP transport to the DSN's envelope address. The client is enabled
  // when the DSN parses.
  Client(ClientOptions options, std::shared_ptr<Transport> transport = nullptr);
  ~Client() override;

  bool enabled() const;
  const ClientOptions& options() const { return options_; }

  // Kept (the oldest dropped beyond the maximum) only while the client is enabled.
  void add_breadcrumb(Breadcrumb breadcrumb);
  // A breadcrumb already in the service's format (from another process).
  void add_breadcrumb_json(nlohmann::ordered_json breadcrumb);
  std::vector<nlohmann::ordered_json> breadcrumbs() const;

  void set_tag(std::string key, std::string value);
  void set_observer(std::shared_ptr<ScopeObserver> observer);

  // Completes the report with the scope and the integrations, applies the before-send hook
  // and queues it. Returns the event id, or nullopt when the report was dropped.
  std::optional<std::string> capture(Event event, std::vector<Attachment> attachments = {});
  std::optional<std::string> capture_message(std::string_view text, BreadcrumbLevel level);
  // The report of a panic (an uncaught exception or std::terminate) with its message.
  std::optional<std::string> capture_panic(std::string_view message);

  // The log seam.
  void add_breadcrumb(std::string_view target, log::Level level, std::string_view message,
                      const log::Fields& fields) override;
  void capture_event(std::string_view target, log::Level level, std::string_view message,
                     const log::Fields& fields) override;

  // Release-health session of this run.
  void start_session();
  // Takes over a session started elsewhere (the application's, in the crash reporter), without
  // announcing it; a null snapshot forgets it.
  void adopt_session(const nlohmann::ordered_json& snapshot);
  // Sends a session update with `status` ("exited", "crashed", ...) and forgets the session.
  void end_session(std::string_view status);
  // A session update for a session held elsewhere (the crashed parent's), sent with a report.
  nlohmann::ordered_json session_update_for(const nlohmann::ordered_json& snapshot, std::string_view status,
                                            int extra_errors) const;

  bool flush(std::chrono::milliseconds timeout);
  // Ends the session, stops sending (the queue gets the shut-down time) and keeps no more
  // breadcrumbs. Later calls do nothing.
  void close();

 private:
  std::optional<std::string> capture_with(Event event, std::vector<Attachment> attachments,
                                          const void* boundary);
  nlohmann::ordered_json session_json(bool init, std::string_view status, runtime::UnixNanos now) const;
  std::string timestamp(runtime::UnixNanos instant) const;
  void notify_scope_locked();

  ClientOptions options_;
  std::optional<Dsn> dsn_;
  std::shared_ptr<Transport> transport_;

  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::deque<nlohmann::ordered_json> breadcrumbs_;
  nlohmann::ordered_json tags_ = nlohmann::ordered_json::object();
  std::shared_ptr<ScopeObserver> observer_;
  struct Session {
    std::string sid;
    runtime::UnixNanos started = 0;
    int errors = 0;
    std::string status = "ok";
  };
  std::optional<Session> session_;
};

// Envelope text: the header line, then for each item its header line (with "length"), its
// payload and a line feed.
struct EnvelopeItem {
  nlohmann::ordered_json header;
  std::string payload;
};
std::string serialize_envelope(const nlohmann::ordered_json& header, const std::vector<EnvelopeItem>& items);

// 32 random lower-case hexadecimal digits.
std::string random_event_id();
// A random UUID in its 8-4-4-4-12 form.
std::string random_uuid();

}  // namespace tovrane::crash
