#pragma once
// The back end's half of the pages' crash-report bridge. A page's crash-report client never
// sends anything itself: it hands each finished envelope and each breadcrumb to the back end,
// which sends the envelopes to the crash-report service beside its own reports and keeps the
// breadcrumbs with its own, so the next report of either side carries them.
#include "diagnostics/crash_client.h"
#include "runtime/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrane::crash {

class PageCrashBridge {
 public:
  // `client`: the running crash-reporting client, asked at every hand-over (none: refused).
  // `transport`: where page envelopes go; null: HTTPS to the client's own address, made on first use.
  explicit PageCrashBridge(std::function<std::shared_ptr<Client>()> client,
                           std::shared_ptr<Transport> transport = nullptr);

  // `envelope` as the page sends it: the envelope's text, or its bytes as a list of numbers.
  // Fails with the reason it was refused.
  runtime::Status forward_envelope(const nlohmann::json& envelope);
  // `breadcrumb`: {category, message, level, data, timestamp, type}, each optional. Members of
  // other names or of the wrong type are left out.
  runtime::Status add_breadcrumb(const nlohmann::json& breadcrumb);

 private:
  std::shared_ptr<Client> running_client() const;
  std::shared_ptr<Transport> transport_for(const Client& client);

  std::function<std::shared_ptr<Client>()> client_;
  std::mutex mutex_;
  std::shared_ptr<Transport> transport_;
};

// The envelope's bytes from the page's form of it; none for any other JSON.
std::optional<std::string> page_envelope_bytes(const nlohmann::json& envelope);
// The breadcrumb in the service's form, or none when it is not an object. `now_seconds` is
// used when the page gave no time.
std::optional<nlohmann::ordered_json> page_breadcrumb_json(const nlohmann::json& breadcrumb, double now_seconds);

}  // namespace tovrane::crash
