#pragma once
// Product-analytics capture used by every module. Each event is one HTTP POST made in the
// background; nothing is queued, retried or kept. Without a project key nothing is sent.
//
// The shipped program builds one client at start-up with program_analytics_client(): the
// build-time key and host only (with POSTHOG_API_KEY and POSTHOG_HOST consulted where those are
// empty), and hands it, or a sink on it, to every part that reports. An AnalyticsClient built
// with other settings serves tests.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/analytics_sink.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/result.h"
#include "diagnostics/utils.h"

namespace tovrane::net {
class Client;
}

namespace tovrane::analytics {

inline constexpr std::string_view kLogTarget = "tovrane_lib::analytics";
// Names the desktop shell; the pages merge the same word into their own events.
inline constexpr std::string_view kPlatformWord = "qt";
inline constexpr std::string_view kDefaultHost = "https://us.i.posthog.com";
inline constexpr std::string_view kAnonymousIdSalt = "wembly-telemetry-q9x:";
inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};

// What capture produces and the sender consumes: the capture address and the request body
// ("api_key", "distinct_id", "event", "properties", "timestamp").
struct AnalyticsEvent {
  std::string url;
  nlohmann::json body;
};

// The build facts handed to the pages.
struct AnalyticsMetadata {
  std::string app_version;
  std::string os;
  std::string arch;
  std::string platform;
  std::string distribution_channel;
  // {"app_version", "os", "arch", "platform", "distribution_channel"} in that order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const AnalyticsMetadata&) const = default;
};

// "linux" and the processor architecture this program was built for, e.g. "x86_64".
std::string_view os_name();
std::string_view arch_name();
// True in a development build (assertions enabled).
bool debug_build();

struct AnalyticsConfig {
  std::string build_api_key;  // the key fixed at build time (may be empty)
  std::string build_host;     // the service host fixed at build time (may be empty)
  utils::EnvReader env;       // null: the process environment
  std::shared_ptr<const runtime::WallClock> clock;  // null: the system clock
  std::function<std::string()> anonymous_id;        // null: the process-wide anonymous id
  std::string distribution_channel;                 // empty: the process-wide channel
  std::chrono::milliseconds timeout = kRequestTimeout;
};

// The analytics project events go to: its key (empty: nothing is sent) and the service's
// address without a trailing "/".
struct AnalyticsProject {
  std::string key;
  std::string host;
  bool operator==(const AnalyticsProject&) const = default;
};

class AnalyticsClient : public std::enable_shared_from_this<AnalyticsClient> {
 public:
  explicit AnalyticsClient(AnalyticsConfig config);

  // The key and host in force: the build's, else the environment's, else (host only) the
  // service's default address.
  AnalyticsProject project() const;

  // The capture steps: properties, standard properties, local DEBUG line, project key, body.
  // None when the properties cannot be written as JSON or no project key is configured.
  std::optional<AnalyticsEvent> build_event(std::string_view name, const nlohmann::json& properties);
  // One POST of the event; the error text when it fails. Blocks up to the time-out.
  runtime::Status send(const AnalyticsEvent& event);
  // Builds the event and, when there is one, sends it in the background.
  void track(std::string_view name, nlohmann::json properties);

 private:
  std::shared_ptr<net::Client> http();

  AnalyticsConfig config_;
  std::once_flag missing_key_once_;
  std::once_flag http_once_;
  std::shared_ptr<net::Client> http_;
};

// A client built from the build-time configuration: the running program's, made once at
// start-up. Its project is where the pages send their own events too.
std::shared_ptr<AnalyticsClient> program_analytics_client();

// A sink that builds each event with `client` and sends it in the background; never blocks the
// caller, never fails.
AnalyticsSink analytics_sink(std::shared_ptr<AnalyticsClient> client);
// The request itself, made with `client`, for a task on a runtime::Executor to await. The
// blocking exchange runs on that executor's blocking pool, so stopping the executor waits for
// it (at most the client's time-out) and then ends the waiting task with the executor's other
// tasks, unresumed. On failure, the error text ("PostHog responded with 503 Service
// Unavailable", a transport error); awaited anywhere but on an executor's worker, it is refused.
runtime::Task<runtime::Status> send_analytics_event(std::shared_ptr<AnalyticsClient> client, AnalyticsEvent event);

// The anonymous id: SHA-256 of the salt followed by the machine identifier, 64 lower-case
// hexadecimal digits; computed once per process.
const std::string& anonymous_id();
std::string anonymous_id_for(std::string_view machine_identifier);

// Command bodies for the pages.
std::string get_analytics_id();
// Computes the channel afresh on every call.
AnalyticsMetadata get_analytics_metadata();
AnalyticsMetadata analytics_metadata_with(const utils::EnvReader& env, std::string_view build_channel);

// RFC 3339 in UTC: a fraction of 3, 6 or 9 digits only when needed, then "+00:00".
std::string format_rfc3339(runtime::UnixNanos instant);

}  // namespace tovrane::analytics
