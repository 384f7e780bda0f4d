/*
 * Checks what a page hands over and passes it on: envelopes to a transport, breadcrumbs to the
 * running client. Both entry points ask for the client on each call and refuse when there is none
 * or it is disabled. The two free functions turn the page's JSON into bytes or into a breadcrumb
 * and touch no shared state; the mutex guards only the transport, which may be made on first use.
 */
#include "diagnostics/page_crash_bridge.h"

#include "diagnostics/crash_reporting.h"
#include "diagnostics/crash_transport.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

namespace tovrane::crash {

namespace {

constexpr std::string_view kNotRunning = "Crash reporting is not running";
constexpr std::array<std::string_view, 6> kLevels{"fatal", "error", "warning", "log", "info", "debug"};

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A text is taken as it is and a list must hold whole numbers from 0 to 255: [123, 125] gives
// "{}". One element outside that, such as -1, 1.5 or 256, refuses the whole list.
std::optional<std::string> page_envelope_bytes(const nlohmann::json& envelope) {
  if (envelope.is_string()) return envelope.get<std::string>();
  if (!envelope.is_array()) return std::nullopt;
  std::string bytes;
  bytes.reserve(envelope.size());
  for (const auto& b : envelope) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
  }
  return bytes;
}

std::optional<nlohmann::ordered_json> page_breadcrumb_json(const nlohmann::json& b, double now) {
  if (!b.is_object()) return std::nullopt;
  // A missing member and one of the wrong type look the same to the caller: no text.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = b.find(key);
    if (it == b.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  nlohmann::ordered_json crumb = nlohmann::ordered_json::object();
  auto ts = b.find("timestamp");
  crumb["timestamp"] = ts != b.end() && ts->is_number() ? ts->get<double>() : now;
  crumb["type"] = text("type").value_or("default");
  if (auto category = text("category")) crumb["category"] = *category;
  std::string level = text("level").value_or("info");
  bool known = false;
  for (std::string_view l : kLevels) known = known || l == level;
  // A level outside kLevels, such as "critical", becomes "info" instead of refusing the
  // breadcrumb.
  crumb["level"] = known ? level : "info";
  if (auto message = text("message")) crumb["message"] = *message;
  auto data = b.find("data");
  crumb["data"] = data != b.end() && data->is_object() ? nlohmann::ordered_json(*data) : nlohmann::ordered_json::object();
  return crumb;
}

PageCrashBridge::PageCrashBridge(std::function<std::shared_ptr<Client>()> client, std::shared_ptr<Transport> transport)
    : client_(std::move(client)), transport_(std::move(transport)) {}

std::shared_ptr<Client> PageCrashBridge::running_client() const {
  auto client = client_ ? client_() : nullptr;
  return client && client->enabled() ? client : nullptr;
}

// The lock keeps two simultaneous first calls from each making a transport. If the address does
// not parse, nothing is stored and null is returned, so the next call tries again.
std::shared_ptr<Transport> PageCrashBridge::transport_for(const Client& client) {
  std::lock_guard lock(mutex_);
  if (transport_) return transport_;
  if (auto dsn = parse_dsn(client.options().dsn)) transport_ = std::make_shared<HttpTransport>(dsn.value());
  return transport_;
}

runtime::Status PageCrashBridge::forward_envelope(const nlohmann::json& envelope) {
  auto client = running_client();
  if (!client) return runtime::failure(std::string(kNotRunning));
  std::optional<std::string> bytes = page_envelope_bytes(envelope);
  if (!bytes) return runtime::failure(std::string("The envelope must be a text or a list of bytes"));
  // An envelope begins with its header, one JSON object on the first line.
  const std::string_view header = std::string_view(*bytes).substr(0, bytes->find('\n'));
  // Parsing without exceptions yields a discarded value for bad input. If there is no line break,
  // the whole text is taken as the header.
  const auto parsed = nlohmann::json::parse(header, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return runtime::failure(std::string("The envelope has no header"));
  auto transport = transport_for(*client);
  if (!transport) return runtime::failure(std::string(kNotRunning));
  // `header` points into these bytes and must not be used after the move. Success means the
  // envelope was handed over, not that it was delivered.
  transport->send(std::move(*bytes));
  return runtime::success();
}

runtime::Status PageCrashBridge::add_breadcrumb(const nlohmann::json& breadcrumb) {
  auto client = running_client();
  if (!client) return runtime::failure(std::string(kNotRunning));
  auto crumb = page_breadcrumb_json(breadcrumb, now_seconds());
  if (!crumb) return runtime::failure(std::string("The breadcrumb must be an object"));
  client->add_breadcrumb_json(std::move(*crumb));
  return runtime::success();
}

}  // namespace tovrane::crash
