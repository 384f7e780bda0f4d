#pragma once
// The program's HTTP client on libcurl, for the updater, product analytics and crash reports.
// Each user sets its own policy (schemes, redirects, time limits, where proxies come from) and
// words its own error texts from the kind of failure this client reports. Proxies are set on
// every request explicitly, from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY (either case,
// upper case first), since libcurl alone ignores an upper-case HTTP_PROXY. One client keeps one
// connection cache, reused by every request made through it from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrane::net {

// Reads an environment variable; nullopt when it is not set.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
// The process environment as it is, any bytes.
std::optional<std::string> process_env(const char* name);

struct ProxySettings {
  std::optional<std::string> proxy;     // nullopt: connect directly
  std::optional<std::string> no_proxy;  // hosts that bypass the proxy
  bool operator==(const ProxySettings&) const = default;
};

// The proxy for a request to `url`, from the environment as `env` reads it. Empty values count
// as unset.
ProxySettings proxy_for_url(std::string_view url, const EnvReader& env);

// The standard reason phrase of a status code ("Not Found"), or nullopt.
std::optional<std::string_view> reason_phrase(long code);
// "<code> <reason phrase>", e.g. "503 Service Unavailable", or "<code> <unknown status code>"
// for a code without a standard phrase.
std::string status_text(long code);

enum class Method { Get, Post };

// Gets each chunk of a 2xx body with the announced total ("Content-Length", none when absent or
// not a number); answers false to stop the transfer.
using ChunkSink = std::function<bool(const char* data, std::size_t length, std::optional<std::uint64_t> total)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // what a POST sends
  // The most bytes a 2xx body may have, announced or received; none for no limit.
  std::optional<std::uint64_t> max_bytes;
  // A 2xx body goes to `sink` when there is one, else into the result unless it is not wanted.
  ChunkSink sink;
  bool keep_success_body = true;
  bool keep_error_body = true;
};

// Why a request has no answer. From `TimedOut` on, `Result::detail` has libcurl's own text.
enum class Failure {
  None,
  NoClient,   // libcurl could not make a request
  TooLarge,   // the body is over the request's `max_bytes`
  OutOfTime,  // the whole-exchange limit passed on the options' `clock`
  Stopped,    // the sink asked to stop
  TimedOut,
  NameLookup,
  ProxyLookup,
  Connect,
  Tls,
  BadUrl,    // malformed, or a scheme outside the allowed ones
  CutShort,  // the connection ended before the body was complete
  Other,
};

// Which of the client's time limits gave a request up (`TimedOut` or `OutOfTime`).
enum class TimeLimit {
  None,
  Connect,  // no connection within the connect limit
  Stall,    // slower than one byte per second for the stall limit
  Whole,    // the whole exchange ran past its limit
};

struct Result {
  Failure failure = Failure::None;
  TimeLimit limit = TimeLimit::None;
  // libcurl's own text of the failure, when libcurl ended the transfer.
  std::string detail;
  // The status of the last response, once one began.
  long status = 0;
  std::string body;
};

class Client {
 public:
  struct Options {
    // The schemes of the address and of any redirect, as libcurl lists them.
    std::string protocols = "http,https";
    // How many redirects are followed; none by default, the redirect itself is the answer.
    long max_redirects = 0;
    std::optional<std::string> user_agent;  // none: no User-Agent header
    // A certificate-authority file to trust instead of the system's.
    std::optional<std::string> ca_file;
    std::optional<std::chrono::seconds> connect_timeout;
    // A transfer slower than one byte per second for this long is given up.
    std::optional<std::chrono::seconds> stall_timeout;
    // The whole exchange, from connecting until the response has been read; none when absent.
    std::optional<std::chrono::milliseconds> timeout;
    // When set, the whole-exchange limit is also watched on this clock, which tests move, and
    // running past it is `Failure::OutOfTime`.
    SteadyClock clock;
    // Drop libcurl's "Expect: 100-continue" on large bodies.
    bool no_expect = false;
    EnvReader env;  // where proxies come from; null: `process_env`
  };

  // Returns nullptr when the client cannot be built.
  static std::shared_ptr<Client> create(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result perform(const Request& request);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrane::net
