// The HTTP client's policy knobs as they show on the wire, against a loopback server: each of
// its users (updater, analytics, crash reports) relies on a different setting of them.
#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include "diagnostics/http_stub.h"

namespace tovrane::net {
namespace {

// The returned reader owns its copy of the map, so it can outlive the argument. A name that is
// missing gives nullopt, while one set to "" gives an empty string, and the proxy cases rely on
// that difference.
EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Proxies, ComeFromEitherCaseUpperFirstWithAllProxyAsFallback) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> env;
    ProxySettings expected;
  };
  // Each row gives the URL, the variables that are set, and the expected proxy with its no-proxy
  // list. The scheme picks the variable: an https address takes nothing from HTTP_PROXY, even when
  // HTTPS_PROXY is set but empty. A NO_PROXY with no proxy beside it is not reported.
  const Case cases[] = {
      {"https://a.example/capture/", {{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "http://q:2"}}, {"http://p:1", {}}},
      {"https://a.example/", {{"https_proxy", "http://q:2"}}, {"http://q:2", {}}},
      {"http://a.example/", {{"HTTP_PROXY", "http://up:3"}}, {"http://up:3", {}}},
      {"http://a.example/", {{"http_proxy", "http://low:4"}, {"HTTPS_PROXY", "http://p:1"}}, {"http://low:4", {}}},
      {"https://a.example/", {{"ALL_PROXY", "socks5://s:5"}, {"NO_PROXY", "localhost,.corp"}},
       {"socks5://s:5", "localhost,.corp"}},
      {"https://a.example/", {{"all_proxy", "socks5://s:5"}, {"no_proxy", "*"}}, {"socks5://s:5", "*"}},
      {"https://a.example/", {{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "http://up:3"}}, {std::nullopt, std::nullopt}},
      {"HTTPS://a.example/", {{"HTTPS_PROXY", "http://p:1"}}, {"http://p:1", {}}},
      {"https://a.example/", {{"NO_PROXY", "*"}}, {std::nullopt, std::nullopt}},
      {"https://a.example/", {}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_for_url(c.url, env_of(c.env)), c.expected) << c.url;
  }
}

TEST(StatusText, CodeThenReasonPhraseOrUnknownMarker) {
  // A number without a known phrase, 0 included, still keeps its digits in front of the marker.
  const std::pair<long, std::string> cases[] = {
      {503, "503 Service Unavailable"}, {404, "404 Not Found"},        {429, "429 Too Many Requests"},
      {405, "405 Method Not Allowed"},  {308, "308 Permanent Redirect"}, {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

// All rows run in order against one stub, and the stub's request log keeps growing. The counter of
// requests already seen separates one row's traffic from the next, so it has to be brought up to
// date after each row.
TEST(HttpClient, EachPolicyHoldsOnTheWire) {
  test::HttpStub stub;
  const std::string base = stub.base_url();
  stub.route("/moved", 302, "moved", "Location: " + base + "/target\r\n");
  stub.route("/to-https", 302, "moved", "Location: https://127.0.0.1:" + std::to_string(stub.port()) + "/target\r\n");
  stub.route("/target", 200, "target");
  stub.route("/missing", 404, "nope");
  // Requests the server had before the case at hand.
  std::size_t seen = 0;
  // The clock of the whole-exchange limit jumps two hours once the request is in, before the
  // answer goes out.
  const auto start = std::chrono::steady_clock::now();
  // The counter is captured by reference, because the clock must compare with its value when the
  // row runs, not when the table is built. Until a new request is logged the clock stands still at
  // the start time.
  const SteadyClock jumping = [&stub, &seen, start] {
    return stub.requests().size() > seen ? start + std::chrono::hours(2) : start;
  };
  std::string streamed;
  std::optional<std::uint64_t> announced;
  // The chunk is recorded before the refusal, so the checks after the loop can tell that data did
  // reach the sink although the transfer failed.
  const ChunkSink refuse = [&](const char* data, std::size_t n, std::optional<std::uint64_t> total) {
    streamed.append(data, n);
    announced = total;
    return false;
  };

  struct Case {
    std::string name;
    Client::Options options;
    Request request;
    Failure failure;
    std::optional<long> status;  // none: whichever
    std::string body;
    std::vector<std::string> paths;
  };
  // Applies a change to default options, so each row spells out only the settings it depends on.
  auto options = [](auto change) {
    Client::Options o;
    change(o);
    return o;
  };
  auto get = [&](const std::string& path, auto change) {
    Request r;
    r.url = base + path;
    change(r);
    return r;
  };
  const auto same_request = [](Request&) {};
  // The target body is 6 bytes long: a cap of 5 refuses it and a cap of 6 takes it. A refused
  // redirect still leaves its first request in the log and status 302, while a refused address
  // sends nothing, hence status 0 and no paths.
  std::vector<Case> cases = {
      {"a redirect is the answer by default", {}, get("/moved", same_request), Failure::None, 302, "moved", {"/moved"}},
      {"a redirect is followed when asked", options([](auto& o) { o.max_redirects = 3; }), get("/moved", same_request),
       Failure::None, 200, "target", {"/moved", "/target"}},
      {"a redirect to a scheme not allowed is refused",
       options([](auto& o) {
         // With three redirects allowed, the count cannot be what stops this one; only the scheme
         // can.
         o.protocols = "http";
         o.max_redirects = 3;
       }),
       get("/to-https", same_request), Failure::BadUrl, 302, "", {"/to-https"}},
      {"an address of a scheme not allowed is refused", options([](auto& o) { o.protocols = "https"; }),
       get("/target", same_request), Failure::BadUrl, 0, "", {}},
      {"an error body is dropped when not wanted", {}, get("/missing", [](auto& r) { r.keep_error_body = false; }),
       Failure::None, 404, "", {"/missing"}},
      {"an error body is kept when the success body is not",
       {}, get("/missing", [](auto& r) { r.keep_success_body = false; }), Failure::None, 404, "nope", {"/missing"}},
      {"a success body is dropped when not wanted", {}, get("/target", [](auto& r) { r.keep_success_body = false; }),
       Failure::None, 200, "", {"/target"}},
      {"a body announced over the cap is refused", {}, get("/target", [](auto& r) { r.max_bytes = 5; }),
       Failure::TooLarge, 200, "", {"/target"}},
      {"a body at the cap is taken", {}, get("/target", [](auto& r) { r.max_bytes = 6; }), Failure::None, 200,
       "target", {"/target"}},
      {"a sink that refuses stops the transfer", {}, get("/target", [&](auto& r) { r.sink = refuse; }),
       Failure::Stopped, 200, "", {"/target"}},
      {"the whole-exchange limit is watched on the given clock",
       options([&](auto& o) {
         // The clock jumps 120 minutes against a limit of 30, so the limit runs out without any
         // real waiting.
         o.timeout = std::chrono::minutes(30);
         o.clock = jumping;
       }),
       get("/target", same_request), Failure::OutOfTime, std::nullopt, "", {"/target"}},
      {"without a clock the limit is libcurl's alone", options([](auto& o) { o.timeout = std::chrono::minutes(30); }),
       get("/target", same_request), Failure::None, 200, "target", {"/target"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row keeps one row's options from reaching the next.
    auto client = Client::create(c.options);
    ASSERT_TRUE(client);
    const Result r = client->perform(c.request);
    EXPECT_EQ(r.failure, c.failure) << r.detail;
    // The out-of-time row leaves the status open, since the limit may be noticed before or after
    // the status line is read.
    if (c.status) {
      EXPECT_EQ(r.status, *c.status);
    }
    EXPECT_EQ(r.body, c.body);
    // Of the failures in this table, that leaves the two BadUrl rows, which must explain
    // themselves in the detail text.
    if (c.failure != Failure::None && c.failure != Failure::TooLarge && c.failure != Failure::Stopped &&
        c.failure != Failure::OutOfTime) {
      EXPECT_FALSE(r.detail.empty());
    }
    const auto requests = stub.requests();
    std::vector<std::string> paths;
    for (std::size_t i = seen; i < requests.size(); ++i) paths.push_back(requests[i].path);
    // Without this the next row would count old requests as its own, and the jumping clock would
    // read two hours late from its first call.
    seen = requests.size();
    EXPECT_EQ(paths, c.paths);
  }
  // Only one row uses the sink, so the text holds exactly one body and the announced length is
  // that of "target".
  EXPECT_EQ(streamed, "target");
  EXPECT_EQ(announced, 6u);
}

// A server that never answers: libcurl gives up at the whole-exchange limit, and the result says
// which limit it was, so the caller's text can name it.
TEST(HttpClient, ATimeOutSaysWhichLimitRanOut) {
  test::HttpStub stub;
  stub.hang();
  Client::Options o;
  o.connect_timeout = std::chrono::seconds(30);
  o.stall_timeout = std::chrono::seconds(60);
  // Far below the other two limits, so the whole-exchange limit is the one that can run out first.
  o.timeout = std::chrono::milliseconds(300);
  auto client = Client::create(o);
  ASSERT_TRUE(client);
  Request r;
  r.url = stub.base_url() + "/slow";
  const Result result = client->perform(r);
  EXPECT_EQ(result.failure, Failure::TimedOut) << result.detail;
  EXPECT_EQ(result.limit, TimeLimit::Whole);
  EXPECT_FALSE(result.detail.empty());
  // A request that is answered ran out of nothing.
  test::HttpStub answering;
  // The same client is used again, which also shows that the limit reported for the first result
  // does not carry over to the next.
  answering.respond_with(200, "ok");
  r.url = answering.base_url() + "/";
  EXPECT_EQ(client->perform(r).limit, TimeLimit::None);
}

TEST(HttpClient, APostArrivesWholeWithItsHeadersAndNoWaitForContinue) {
  test::HttpStub stub;
  stub.respond_with(201, "made");
  Client::Options o;
  o.no_expect = true;
  auto client = Client::create(o);
  ASSERT_TRUE(client);
  // Large enough that libcurl would otherwise ask the server to confirm before sending.
  const std::string body(2 * 1024 * 1024 + 3, 'e');
  Request r;
  r.method = Method::Post;
  r.url = stub.base_url() + "/api/1/envelope/";
  r.headers = {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", "Sentry sentry_key=k"}};
  r.body = body;
  const Result result = client->perform(r);
  EXPECT_EQ(result.failure, Failure::None) << result.detail;
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(result.body, "made");
  const auto requests = stub.requests();
  // Exactly one request means the body was not sent a second time; stopping here also protects the
  // indexing below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/1/envelope/");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(requests[0].header("x-sentry-auth"), "Sentry sentry_key=k");
  EXPECT_EQ(requests[0].header("expect"), "");
  // The body is 2,097,155 bytes, three more than an even 2 MiB, so a lost tail would show in this
  // comparison.
  EXPECT_EQ(requests[0].body, body);
}

// Restores a process environment variable when the test ends.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable is changed, because setenv may
    // invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that was unset is removed again rather than left empty, since the two are different
  // states.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, ProxiesComeFromTheGivenEnvironmentOnly) {
  test::HttpStub proxy;
  // libcurl on its own would take the lower-case variable from the process and ignore the
  // upper-case one the client is given.
  EnvVar process_proxy("http_proxy", "http://127.0.0.1:9");
  Client::Options o;
  // The stub plays the proxy here. The host asked for below is under .invalid, which never
  // resolves, so an answer can only have come through the stub.
  o.env = env_of({{"HTTP_PROXY", proxy.base_url()}});
  auto client = Client::create(o);
  ASSERT_TRUE(client);
  Request r;
  r.url = "http://updates.tovrane.invalid/capture/";
  const Result via_proxy = client->perform(r);
  EXPECT_EQ(via_proxy.failure, Failure::None) << via_proxy.detail;
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A client sends an HTTP proxy the full address in the request line, where a server asked
  // directly would see only the path.
  EXPECT_EQ(proxy.requests()[0].path, "http://updates.tovrane.invalid/capture/");

  // Given an environment without proxies, the process's variable is not consulted either.
  test::HttpStub direct;
  o.env = env_of({});
  // The environment is handed over with the options at creation, so changing it takes a new
  // client.
  client = Client::create(o);
  ASSERT_TRUE(client);
  r.url = direct.base_url() + "/capture/";
  const Result straight = client->perform(r);
  EXPECT_EQ(straight.failure, Failure::None) << straight.detail;
  EXPECT_EQ(direct.requests().size(), 1u);
  // Still the one request from before: the second went straight to its server.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace tovrane::net
