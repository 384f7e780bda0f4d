/*
 * Exercises the analytics client from event building to HTTP delivery, then the anonymous id, the
 * metadata record and the timestamp format. Configuration passes through an injected environment
 * reader, clock and id source, so whole event bodies and URLs can be compared exactly. Building an
 * event also writes a local log line, which a capture sink collects; track and send then post the
 * body to a local HTTP stub that records requests. Sends run on another thread in several tests,
 * so those wait for the stub, a promise or a log line before asserting.
 */
#include "diagnostics/analytics.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "diagnostics/http_stub.h"
#include "logging/logging_testing.h"
#include "runtime/testing_clocks.h"

namespace tovrane::analytics {
namespace {

using log::Level;
using log::testing::CaptureSink;

// Injected as the anonymous id, so expected bodies do not depend on the machine running the test.
constexpr std::string_view kId = "7f1e0a4c3b2d19e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4";

// The map is moved into the closure, so the reader owns its values and stays usable after the
// caller's map is gone. An absent name gives nullopt, while a name set to blanks gives those
// blanks; the fallback tests rely on that difference.
utils::EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

struct Fixture {
  // The instant is 1736154000 s plus 250,000,000 ns, which the bodies below show as
  // 2025-01-06T09:00:00.250+00:00. The fraction makes a timestamp cut to whole seconds fail.
  std::shared_ptr<runtime::testing::FakeWallClock> clock =
      std::make_shared<runtime::testing::FakeWallClock>(1736154000LL * runtime::kNanosPerSecond + 250'000'000);

  // Key and host go in untrimmed, so the client's own clean-up is under test. With the default
  // empty env, variables set on the test machine cannot reach the client through its reader.
  std::shared_ptr<AnalyticsClient> client(std::string key, std::string host,
                                          std::map<std::string, std::string> env = {}) {
    AnalyticsConfig config;
    config.build_api_key = std::move(key);
    config.build_host = std::move(host);
    config.env = env_of(std::move(env));
    config.clock = clock;
    config.anonymous_id = [] { return std::string(kId); };
    config.distribution_channel = "direct";
    return std::make_shared<AnalyticsClient>(std::move(config));
  }
};

// Compared for exact equality, so a property added to the client, or a new application version,
// has to be entered here too. The environment value follows the build type, which lets the same
// tests pass in debug and release builds.
const nlohmann::json kStandard = {
    {"debug_build", debug_build()},   {"environment", debug_build() ? "debug" : "release"},
    {"app_version", "1.13.3"},        {"os", "linux"},
    {"arch", std::string(arch_name())}, {"platform", "qt"},
    {"distribution_channel", "direct"},
};

TEST(AnalyticsEventBuild, PropertiesGetTheSevenStandardOnesAndNonObjectsAreWrapped) {
  Fixture f;
  auto client = f.client("phc_key", "https://eu.example.com");
  struct Case {
    nlohmann::json given;
    nlohmann::json expected;
  };
  nlohmann::json with_value = kStandard;
  // An object is merged with the standard properties, and anything else goes under "value". Null
  // counts as a value: it gives a "value" key holding null, whereas an empty object adds no key at
  // all.
  const Case cases[] = {
      {nlohmann::json::object(), kStandard},
      {nullptr, [&] { auto e = kStandard; e["value"] = nullptr; return e; }()},
      {"text", [&] { auto e = kStandard; e["value"] = "text"; return e; }()},
      {42, [&] { auto e = kStandard; e["value"] = 42; return e; }()},
      {nlohmann::json::array({1, "a"}), [&] { auto e = kStandard; e["value"] = {1, "a"}; return e; }()},
      // A caller's standard key is replaced; its own keys stay.
      {{{"os", "mine"}, {"platform", "web"}, {"count", 2}}, [&] { auto e = kStandard; e["count"] = 2; return e; }()},
  };
  for (const auto& c : cases) {
    auto event = client->build_event("break_start", c.given);
    ASSERT_TRUE(event.has_value()) << c.given.dump();
    EXPECT_EQ(event->body["properties"], c.expected) << c.given.dump();
  }
}

TEST(AnalyticsEventBuild, BodyHoldsExactlyKeyEventIdTimestampAndProperties) {
  Fixture f;
  CaptureSink logs;
  // Blanks and the newline around the key are trimmed, and both trailing slashes of the host go
  // before "/capture/" is appended. Otherwise the URL would contain "//" before "capture".
  auto client = f.client("  phc_key\n", "https://eu.example.com//");
  auto event = client->build_event("settings_update", {{"theme", "forest"}});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->url, "https://eu.example.com/capture/");
  nlohmann::json properties = kStandard;
  properties["theme"] = "forest";
  const nlohmann::json expected = {{"api_key", "phc_key"},
                                   {"distinct_id", kId},
                                   {"event", "settings_update"},
                                   {"properties", properties},
                                   {"timestamp", "2025-01-06T09:00:00.250+00:00"}};
  EXPECT_EQ(event->body, expected);
  // Keys are written in ascending order.
  EXPECT_EQ(event->body.dump().find("\"api_key\""), 1u);

  // build_event alone writes this line; nothing has been sent here.
  const auto local = logs.events_for(kLogTarget);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].level, Level::Debug);
  EXPECT_EQ(local[0].message, "Analytics event (local log)");
  EXPECT_EQ(local[0].field("event"), "settings_update");
  // The properties are logged as one string of JSON text, so they are parsed back before
  // comparing.
  EXPECT_EQ(nlohmann::json::parse(local[0].field("properties")->get<std::string>()), properties);
}

TEST(AnalyticsEventBuild, KeyAndHostFallBackToTheEnvironmentOnlyWhenTheBuildValuesAreEmpty) {
  Fixture f;
  struct Case {
    std::string key, host;
    std::map<std::string, std::string> env;
    std::optional<std::string> api_key, url;
  };
  // Order of choice is build value, then environment, then the default host. A build key of " "
  // counts as empty, so " phc_env " is used, trimmed. A host of "///" is not empty: it wins over
  // the default, loses its slashes and leaves just "/capture/". A key that is blank everywhere
  // gives no event.
  const Case cases[] = {
      {"phc_build", "https://build.example", {{"POSTHOG_API_KEY", "phc_env"}, {"POSTHOG_HOST", "https://env.example"}},
       "phc_build", "https://build.example/capture/"},
      {" ", "", {{"POSTHOG_API_KEY", " phc_env "}, {"POSTHOG_HOST", " https://env.example/ "}}, "phc_env",
       "https://env.example/capture/"},
      {"", "", {{"POSTHOG_API_KEY", "phc_env"}}, "phc_env", std::string(kDefaultHost) + "/capture/"},
      {"", "///", {{"POSTHOG_API_KEY", "phc_env"}}, "phc_env", "/capture/"},
      {"", "", {{"POSTHOG_API_KEY", "  "}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto client = f.client(c.key, c.host, c.env);
    // The project the pages are handed is the one the back end's own events go to.
    EXPECT_EQ(client->project().key, c.api_key.value_or("")) << c.key;
    if (c.url) {
      EXPECT_EQ(client->project().host + "/capture/", *c.url) << c.key;
    }
    auto event = client->build_event("e", nlohmann::json::object());
    // Once both sides agree on whether there is an event, the skip below can only pass over a case
    // that expects none.
    ASSERT_EQ(event.has_value(), c.api_key.has_value()) << c.key;
    if (!event) continue;
    EXPECT_EQ(event->body["api_key"], *c.api_key);
    EXPECT_EQ(event->url, *c.url);
  }
}

TEST(AnalyticsEventBuild, WithoutAKeyOneInfoLineForManyCapturesAndNoRequest) {
  Fixture f;
  test::HttpStub stub;
  CaptureSink logs;
  auto client = f.client(" \t", stub.base_url());
  // Each of the 100 calls still logs its event locally; only the notice about the missing key is
  // limited to one. The client points at the stub so that a request would be recorded there.
  for (int i = 0; i < 100; ++i) client->track("break_start", {{"i", i}});
  const auto lines = logs.events_for(kLogTarget);
  int info = 0, local = 0;
  for (const auto& line : lines) {
    if (line.level == Level::Info) {
      ++info;
      EXPECT_EQ(line.message, "POSTHOG_API_KEY not set, PostHog network sending disabled");
      EXPECT_TRUE(line.fields.empty());
    }
    if (line.message == "Analytics event (local log)") ++local;
  }
  EXPECT_EQ(info, 1);
  EXPECT_EQ(local, 100);
  EXPECT_TRUE(stub.requests().empty());
}

TEST(AnalyticsEventBuild, PropertiesThatCannotBeWrittenAsJsonGiveNoEvent) {
  Fixture f;
  CaptureSink logs;
  // The bytes ff fe are not valid UTF-8, and the JSON library refuses to write such a string. The
  // failure shows up as an empty result and a debug line, not as an exception for the caller.
  auto event = f.client("phc_key", "https://x.example")->build_event("bad", {{"text", std::string("\xff\xfe")}});
  EXPECT_FALSE(event);
  ASSERT_TRUE(logs.contains(Level::Debug, kLogTarget, "Failed to serialize analytics event properties"));
  EXPECT_EQ(logs.events_for(kLogTarget)[0].field("event"), "bad");
}

TEST(AnalyticsSend, CaptureArrivesAtTheCaptureAddressWithTheExactBody) {
  Fixture f;
  test::HttpStub stub;
  CaptureSink logs;
  auto client = f.client("phc_key", stub.base_url() + "/");
  client->track("break_start", {{"break_type", "short"}});
  // The test waits for the stub to record the request, because the sending happens apart from the
  // track call.
  ASSERT_TRUE(stub.wait_for(1));
  const auto request = stub.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/capture/");
  EXPECT_EQ(request.header("content-type"), "application/json");
  nlohmann::json properties = kStandard;
  properties["break_type"] = "short";
  const nlohmann::json expected = {{"api_key", "phc_key"},
                                   {"distinct_id", kId},
                                   {"event", "break_start"},
                                   {"properties", properties},
                                   {"timestamp", "2025-01-06T09:00:00.250+00:00"}};
  // Compares the bytes sent, not parsed JSON. That works because the library writes object keys in
  // sorted order, so equal objects give equal text.
  EXPECT_EQ(request.body, expected.dump());
  EXPECT_TRUE(logs.events_for(kLogTarget).size() == 1u);  // only the local line; no warning
}

TEST(AnalyticsSend, NonSuccessStatusGivesTheTwoWarnings) {
  Fixture f;
  test::HttpStub stub;
  stub.respond_with(503, "busy, try later");
  CaptureSink logs;
  f.client("phc_key", stub.base_url())->track("break_start", nlohmann::json::object());
  // The stub has the request before the client has dealt with the answer, so the warnings may
  // still be missing at this point. The loop below polls for the last one, for at least 2 s before
  // giving up.
  ASSERT_TRUE(stub.wait_for(1));
  // The second warning follows the first on the sending thread.
  for (int i = 0; i < 2000 && !logs.contains(Level::Warn, kLogTarget, "Failed to send analytics event to PostHog"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<log::testing::CapturedEvent> warnings;
  // The local debug line goes to the same log target, so only warnings are counted.
  for (const auto& e : logs.events_for(kLogTarget)) {
    if (e.level == Level::Warn) warnings.push_back(e);
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "PostHog responded with non-success status");
  EXPECT_EQ(warnings[0].field("status"), "503 Service Unavailable");
  EXPECT_EQ(warnings[0].field("body"), "busy, try later");
  EXPECT_EQ(warnings[1].message, "Failed to send analytics event to PostHog");
  EXPECT_EQ(warnings[1].field("error"), "PostHog responded with 503 Service Unavailable");
  EXPECT_EQ(stub.requests().size(), 1u);  // never sent again
}

TEST(AnalyticsSend, TransportFailuresEndTheSendWithTheClientsErrorText) {
  Fixture f;
  // An address that does not parse.
  auto event = f.client("phc_key", "///")->build_event("e", nlohmann::json::object());
  ASSERT_TRUE(event);
  auto sent = f.client("phc_key", "///")->send(*event);
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().empty());

  // A service that does not answer within the time-out.
  test::HttpStub stub;
  stub.hang();
  AnalyticsConfig config;
  config.build_api_key = "phc_key";
  config.build_host = stub.base_url();
  config.env = env_of({});
  config.anonymous_id = [] { return std::string(kId); };
  // Short, so the hanging stub holds the test up only briefly.
  config.timeout = std::chrono::milliseconds(150);
  auto slow = std::make_shared<AnalyticsClient>(config);
  auto timed = slow->build_event("e", nlohmann::json::object());
  ASSERT_TRUE(timed);
  sent = slow->send(*timed);
  ASSERT_FALSE(sent);
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(sent.error().find("imed out"), std::string::npos) << sent.error();
}

TEST(AnalyticsSend, TheAwaitableSendReportsTheErrorToItsCaller) {
  test::HttpStub stub;
  stub.respond_with(404, "");
  // The event carries its full address, so the program's own client can deliver it to the stub
  // whatever host that client is configured with.
  AnalyticsEvent event{stub.base_url() + "/capture/", {{"event", "x"}}};
  runtime::Executor executor;
  std::promise<runtime::Status> result;
  const auto client = program_analytics_client();
  executor.spawn([&]() -> runtime::Task<void> { result.set_value(co_await send_analytics_event(client, event)); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const runtime::Status sent = future.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "PostHog responded with 404 Not Found");
}

// A runtime stopped while a task of its own awaits a send waits for the exchange and takes the
// task with it before it is gone; nothing of the send comes back into it afterwards. The send is
// held where it first reads the environment (its proxy settings) until the test has looked, or
// for 300 ms at most: a runtime that did not wait for it is gone long before that.
TEST(AnalyticsSend, ARuntimeStoppedWhileItsTaskAwaitsASendTakesTheTaskWithIt) {
  test::HttpStub stub;
  stub.respond_with(404, "");
  std::promise<void> send_held;
  std::promise<void> looked;
  // A shared future can be copied, so the environment reader holding it stays copyable along with
  // the configuration.
  const auto looked_at = looked.get_future().share();
  const auto test_thread = std::this_thread::get_id();
  std::once_flag held_once;
  AnalyticsConfig config;
  config.build_api_key = "phc_key";
  config.build_host = stub.base_url();
  config.env = [&, looked_at](const char*) -> std::optional<std::string> {
    // Reads made on the test thread, such as any during build_event, pass straight through.
    // Holding them would use up the single hold before the send had started.
    if (std::this_thread::get_id() != test_thread) {
      // Setting a promise twice throws, so only the first read off the test thread signals and
      // waits; later reads return at once.
      std::call_once(held_once, [&] {
        send_held.set_value();
        (void)looked_at.wait_for(std::chrono::milliseconds(300));
      });
    }
    return std::nullopt;
  };
  config.anonymous_id = [] { return std::string(kId); };
  const auto client = std::make_shared<AnalyticsClient>(config);
  const auto event = client->build_event("update_install_started", nlohmann::json::object());
  ASSERT_TRUE(event);

  // Lives inside the coroutine, so its destructor runs when the task finishes and also when its
  // frame is destroyed while suspended. Either way the flag means the task is gone.
  struct MarkGone {
    std::atomic<bool>* gone;
    ~MarkGone() { *gone = true; }
  };
  // Declared outside the block so that it outlives the executor, whose shutdown may still destroy
  // the task and write the flag.
  std::atomic<bool> task_gone = false;
  {
    runtime::Executor executor;
    executor.spawn([&, client, event = *event]() -> runtime::Task<void> {
      MarkGone mark{&task_gone};
      (void)co_await send_analytics_event(client, event);
    });
    // Leaving the block before the send is under way would test the stopping of an idle runtime.
    ASSERT_EQ(send_held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  // Read before the send is released. In the other order, a task that had outlived its runtime
  // could finish in between and set the flag, hiding the failure.
  const bool gone = task_gone;
  looked.set_value();
  EXPECT_TRUE(gone) << "the task outlived its runtime";
  EXPECT_EQ(stub.requests().size(), 1u);  // the send itself went ahead
}

// Only a runtime's own task can await a send: elsewhere there is no blocking pool whose owner
// would wait for the exchange, so the send is refused rather than made.
TEST(AnalyticsSend, AnAwaitedSendOutsideTheRuntimeIsRefused) {
  test::HttpStub stub;
  Fixture f;
  const auto client = f.client("phc_key", stub.base_url());
  const auto event = client->build_event("e", nlohmann::json::object());
  ASSERT_TRUE(event);
  asio::io_context io;
  // Empty until the coroutine has stored a result, which tells a refused send from a coroutine
  // that never finished. io.run() returns once no work is left, so no further waiting is needed.
  std::optional<runtime::Status> sent;
  asio::co_spawn(io, [&]() -> runtime::Task<void> { sent = co_await send_analytics_event(client, *event); },
                 asio::detached);
  io.run();
  ASSERT_TRUE(sent.has_value());
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error(), "an awaited analytics event is sent from a runtime task only");
  EXPECT_TRUE(stub.requests().empty());
}

TEST(AnonymousId, SaltedHashOfTheMachineIdentifier) {
  // A fixed input and output pin the salt and the hash. Changing either would give existing
  // installations a different id.
  EXPECT_EQ(anonymous_id_for("0123456789abcdef0123456789abcdef"),
            "fcf2001644945828dd769430bfcda588009a07374cf072597f46a3c21e44beb1");
  // The real machine's id is not known in advance, so only its form is checked, 64 lowercase hex
  // digits, and that the three ways to obtain it agree.
  const std::string id = anonymous_id();
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_analytics_id(), id);
  EXPECT_EQ(anonymous_id_for(utils::machine_id()), id);
}

TEST(AnalyticsMetadataRecord, FieldsInOrderWithTheChannelComputedAfresh) {
  const auto metadata = analytics_metadata_with(env_of({{"TOVRANE_DISTRIBUTION_CHANNEL", " beta "}}), "");
  // Compared as text because the order of the fields matters here; comparing parsed objects could
  // miss a change of order.
  EXPECT_EQ(metadata.to_json().dump(),
            R"({"app_version":"1.13.3","os":"linux","arch":")" + std::string(arch_name()) +
                R"(","platform":"qt","distribution_channel":"beta"})");
  // The second argument wins over the environment and is trimmed. When it is empty and the
  // variable holds only blanks, the channel becomes "unknown".
  EXPECT_EQ(analytics_metadata_with(env_of({{"TOVRANE_DISTRIBUTION_CHANNEL", "beta"}}), " direct ").distribution_channel,
            "direct");
  EXPECT_EQ(analytics_metadata_with(env_of({{"TOVRANE_DISTRIBUTION_CHANNEL", "  "}}), "").distribution_channel,
            "unknown");
}

TEST(Rfc3339, FractionOnlyWhenNeededAndUtcOffset) {
  // The fraction takes three, six or nine digits, the shortest that loses nothing: 5,000,000 ns
  // gives .005, 5,000 ns gives .000005 and 7 ns needs all nine. Whole seconds have no fraction,
  // and UTC is written +00:00, not Z.
  const std::pair<runtime::UnixNanos, std::string> cases[] = {
      {1736154000LL * runtime::kNanosPerSecond, "2025-01-06T09:00:00+00:00"},
      {1736154000LL * runtime::kNanosPerSecond + 5'000'000, "2025-01-06T09:00:00.005+00:00"},
      {1736154000LL * runtime::kNanosPerSecond + 5'000, "2025-01-06T09:00:00.000005+00:00"},
      {1736154000LL * runtime::kNanosPerSecond + 7, "2025-01-06T09:00:00.000000007+00:00"},
  };
  for (const auto& [instant, text] : cases) EXPECT_EQ(format_rfc3339(instant), text);
}

}  // namespace
}  // namespace tovrane::analytics
