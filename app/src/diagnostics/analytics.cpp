#include "diagnostics/analytics.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "json/rfc3339.h"
#include "logging/logging.h"
#include "net/http.h"

#ifndef TOVRANE_POSTHOG_API_KEY
#define TOVRANE_POSTHOG_API_KEY ""
#endif
#ifndef TOVRANE_POSTHOG_HOST
#define TOVRANE_POSTHOG_HOST ""
#endif
#ifndef TOVRANE_DISTRIBUTION_CHANNEL
#define TOVRANE_DISTRIBUTION_CHANNEL ""
#endif

namespace tovrane::analytics {
namespace {

// The sends nobody awaits run here: each one blocks a thread for up to the request time-out, so
// they are kept away from the runtime's workers and its blocking pool. Nothing of such a send
// goes back to another executor, which is what lets this pool belong to no one. Never
// destroyed: sends still running at exit are abandoned, not awaited.
asio::thread_pool& send_pool() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

runtime::Task<void> send_and_log(std::shared_ptr<AnalyticsClient> client, AnalyticsEvent event) {
  runtime::Status sent = runtime::success();
  try {
    sent = client->send(event);
  } catch (const std::exception& e) {
    sent = runtime::failure(std::string(e.what()));
  }
  if (!sent) log::warn(kLogTarget, "Failed to send analytics event to PostHog", {{"error", sent.error()}});
  co_return;
}

std::optional<std::string> env_trimmed(const utils::EnvReader& env, const char* name) {
  if (!env) return std::nullopt;
  auto value = env(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = utils::trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

bool debug_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

nlohmann::ordered_json AnalyticsMetadata::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["app_version"] = app_version;
  out["os"] = os;
  out["arch"] = arch;
  out["platform"] = platform;
  out["distribution_channel"] = distribution_channel;
  return out;
}

AnalyticsClient::AnalyticsClient(AnalyticsConfig config) : config_(std::move(config)) {
  if (!config_.env) config_.env = utils::read_env;
  if (!config_.clock) config_.clock = runtime::system_wall_clock();
}

AnalyticsProject AnalyticsClient::project() const {
  AnalyticsProject p;
  p.key = std::string(utils::trim_unicode_whitespace(config_.build_api_key));
  if (p.key.empty()) p.key = env_trimmed(config_.env, "POSTHOG_API_KEY").value_or("");
  p.host = std::string(utils::trim_unicode_whitespace(config_.build_host));
  if (p.host.empty()) p.host = env_trimmed(config_.env, "POSTHOG_HOST").value_or(std::string(kDefaultHost));
  while (!p.host.empty() && p.host.back() == '/') p.host.pop_back();
  return p;
}

std::optional<AnalyticsEvent> AnalyticsClient::build_event(std::string_view name,
                                                           const nlohmann::json& properties) {
  // The properties must be writable as JSON text (texts must be valid UTF-8).
  try {
    (void)properties.dump();
  } catch (const nlohmann::json::exception&) {
    log::debug(kLogTarget, "Failed to serialize analytics event properties", {{"event", std::string(name)}});
    return std::nullopt;
  }
  nlohmann::json props = properties.is_object() ? properties : nlohmann::json{{"value", properties}};

  // Standard properties; they replace a caller's property of the same name.
  const bool debug = debug_build();
  props["debug_build"] = debug;
  props["environment"] = debug ? "debug" : "release";
  props["app_version"] = std::string(utils::app_version());
  props["os"] = std::string(os_name());
  props["arch"] = std::string(arch_name());
  props["platform"] = std::string(kPlatformWord);
  props["distribution_channel"] =
      config_.distribution_channel.empty() ? utils::distribution_channel() : config_.distribution_channel;

  // The local line, written with or without a key.
  log::debug(kLogTarget, "Analytics event (local log)",
             {{"event", std::string(name)}, {"properties", props.dump()}});

  // Project key.
  const AnalyticsProject target = project();
  if (target.key.empty()) {
    std::call_once(missing_key_once_, [] {
      log::info(kLogTarget, "POSTHOG_API_KEY not set, PostHog network sending disabled");
    });
    return std::nullopt;
  }

  // Address, id, time and body.
  AnalyticsEvent event;
  event.url = target.host + "/capture/";
  event.body = nlohmann::json::object();
  event.body["api_key"] = target.key;
  event.body["event"] = std::string(name);
  event.body["distinct_id"] = config_.anonymous_id ? config_.anonymous_id() : anonymous_id();
  event.body["timestamp"] = format_rfc3339(config_.clock->now());
  event.body["properties"] = std::move(props);
  return event;
}

std::shared_ptr<net::Client> AnalyticsClient::http() {
  std::call_once(http_once_, [this] {
    net::Client::Options options;
    options.timeout = config_.timeout;
    options.env = config_.env;
    http_ = net::Client::create(options);
    if (!http_) {
      // Without the time-out, as a last resort; not worth a log line.
      options.timeout.reset();
      http_ = net::Client::create(options);
    }
  });
  return http_;
}

runtime::Status AnalyticsClient::send(const AnalyticsEvent& event) {
  auto client = http();
  if (!client) return runtime::failure(std::string("failed to create the HTTP client"));
  const std::string body = event.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  net::Request request;
  request.method = net::Method::Post;
  request.url = event.url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.keep_success_body = false;
  const auto outcome = client->perform(request);
  if (outcome.failure == net::Failure::NoClient) return runtime::failure(std::string("failed to create an HTTP request"));
  if (outcome.failure != net::Failure::None) return runtime::failure(outcome.detail);
  const long status = outcome.status;
  if (status >= 200 && status <= 299) return runtime::success();
  const std::string status_text = net::status_text(status);
  log::warn(kLogTarget, "PostHog responded with non-success status",
            {{"status", status_text}, {"body", utils::is_valid_utf8(outcome.body) ? outcome.body : std::string()}});
  return runtime::failure("PostHog responded with " + status_text);
}

void AnalyticsClient::track(std::string_view name, nlohmann::json properties) {
  auto event = build_event(name, properties);
  if (!event) return;
  asio::co_spawn(send_pool(), send_and_log(shared_from_this(), std::move(*event)), asio::detached);
}

std::shared_ptr<AnalyticsClient> program_analytics_client() {
  AnalyticsConfig config;
  config.build_api_key = TOVRANE_POSTHOG_API_KEY;
  config.build_host = TOVRANE_POSTHOG_HOST;
  return std::make_shared<AnalyticsClient>(std::move(config));
}

AnalyticsSink analytics_sink(std::shared_ptr<AnalyticsClient> client) {
  return [client = std::move(client)](std::string_view name, nlohmann::json properties) {
    try {
      client->track(name, std::move(properties));
    } catch (...) {
      // Capture never fails for its caller.
    }
  };
}

runtime::Task<runtime::Status> send_analytics_event(std::shared_ptr<AnalyticsClient> client, AnalyticsEvent event) {
  // The exchange runs on the blocking pool of the runtime the awaiting task belongs to, never on
  // a pool of its own: handing the result back means posting into that runtime, and only a
  // runtime that joins the thread doing the posting before it frees itself is safe to post into.
  // A send made on the shared pool could finish after the runtime was gone and post into freed
  // memory.
  runtime::Executor* const executor = runtime::Executor::current();
  if (!executor) co_return runtime::failure(std::string("an awaited analytics event is sent from a runtime task only"));
  auto send = [client = std::move(client), event = std::move(event)] { return client->send(event); };
  co_return co_await executor->run_blocking(std::move(send));
}

std::string anonymous_id_for(std::string_view machine_identifier) {
  std::string input(kAnonymousIdSalt);
  input.append(machine_identifier);
  return utils::sha256_hex(input);
}

const std::string& anonymous_id() {
  static const std::string id = anonymous_id_for(utils::machine_id());
  return id;
}

std::string get_analytics_id() { return anonymous_id(); }

AnalyticsMetadata analytics_metadata_with(const utils::EnvReader& env, std::string_view build_channel) {
  return AnalyticsMetadata{
      .app_version = std::string(utils::app_version()),
      .os = std::string(os_name()),
      .arch = std::string(arch_name()),
      .platform = std::string(kPlatformWord),
      .distribution_channel = utils::compute_distribution_channel(build_channel, env),
  };
}

AnalyticsMetadata get_analytics_metadata() {
  return analytics_metadata_with(utils::read_env, TOVRANE_DISTRIBUTION_CHANNEL);
}

std::string format_rfc3339(runtime::UnixNanos instant) {
  std::string text = json::rfc3339::format_utc(instant, json::rfc3339::Fraction::automatic);
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

}  // namespace tovrane::analytics
