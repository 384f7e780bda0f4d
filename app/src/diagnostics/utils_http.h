#pragma once
// A small HTTPS client over libcurl, shared by product analytics and the crash-report transport.
// Proxies come from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY (either case, upper case
// first) and are set on every request explicitly, since libcurl alone ignores an upper-case
// HTTP_PROXY. One client keeps one connection cache, reused by every request made through it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/utils.h"

namespace tovrane::utils {

struct ProxySettings {
  std::optional<std::string> proxy;     // nullopt: connect directly
  std::optional<std::string> no_proxy;  // hosts that bypass the proxy
  bool operator==(const ProxySettings&) const = default;
};

// The proxy for a request to `url`, from the environment as `env` reads it. Empty values count
// as unset.
ProxySettings proxy_for_url(std::string_view url, const EnvReader& env);

// "<code> <reason phrase>", e.g. "503 Service Unavailable", or "<code> <unknown status code>"
// for a code without a standard phrase.
std::string status_text(long code);
// The standard reason phrase, or nullopt.
std::optional<std::string_view> reason_phrase(long code);

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpOutcome {
  std::optional<HttpResponse> response;  // present when an answer was received
  std::string error;                     // the transport's error text otherwise
};

class HttpClient {
 public:
  struct Options {
    // Whole-request bound, from connecting until the response has been read; none when absent.
    std::optional<std::chrono::milliseconds> timeout;
    // Whether to read the response body of a 2xx answer (analytics does not).
    bool read_success_body = true;
    // Drop libcurl's "Expect: 100-continue" on large bodies.
    bool no_expect = false;
    EnvReader env;  // null: the process environment
  };
  // Returns nullptr when the client cannot be built.
  static std::shared_ptr<HttpClient> create(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpOutcome post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string_view body);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrane::utils
