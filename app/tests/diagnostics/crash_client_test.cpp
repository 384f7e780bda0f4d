#include "diagnostics/crash_client.h"

#include <gtest/gtest.h>

#include "diagnostics/crash_breadcrumbs.h"
#include "diagnostics/crash_reporting.h"
#include "diagnostics/envelope.h"
#include "diagnostics/http_stub.h"
#include "logging/logging_filter.h"
#include "logging/logging_subscriber.h"
#include "logging/logging_testing.h"
#include "diagnostics/utils.h"

namespace tovrane::crash {
namespace {

using log::Level;
using log::testing::CaptureSink;
using test::Envelope;
using test::envelopes_with;
using test::HttpStub;

std::string stub_dsn(const HttpStub& stub) {
  return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(stub.port()) + "/42";
}

// Binds a client for the log pipeline for one test.
struct BoundClient {
  std::shared_ptr<Client> client;
  explicit BoundClient(const HttpStub& stub) : client(std::make_shared<Client>(application_client_options(stub_dsn(stub)))) {
    tag_distribution_channel(*client);
    log::bind_crash_report_client(client);
  }
  ~BoundClient() {
    log::unbind_crash_report_client();
    client->close();
  }
};

nlohmann::json only_event(const HttpStub& stub) {
  const auto envelopes = envelopes_with(stub.requests(), "event");
  EXPECT_EQ(envelopes.size(), 1u);
  if (envelopes.empty()) return nullptr;
  return envelopes[0].item("event")->json();
}

TEST(Dsn, ParsesKeyHostPortPrefixAndProjectWithoutEchoingTheText) {
  auto parsed = parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4508123456789");
  ASSERT_TRUE(parsed);
  const Dsn dsn = parsed.value();
  EXPECT_EQ(dsn.public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dsn.envelope_url(), "https://o1.ingest.example.io/api/4508123456789/envelope/");
  EXPECT_NE(dsn.auth_header().find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);

  auto with_port = parse_dsn("http://key:secret@127.0.0.1:9000/relay/7");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->envelope_url(), "http://127.0.0.1:9000/relay/api/7/envelope/");

  const std::pair<const char*, const char*> bad[] = {
      {"o1.ingest.example.io/42", "missing scheme"},
      {"ftp://key@host/42", "unsupported scheme"},
      {"https://host/42", "missing public key"},
      {"https://key@host", "missing project id"},
      {"https://key@host/", "missing project id"},
      {"https://key@host/abc", "invalid project id"},
      {"https://key@host:99999/1", "invalid port"},
  };
  for (const auto& [text, error] : bad) {
    auto result = parse_dsn(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), error) << text;
  }
}

TEST(CrashClient, ErrorLogEventArrivesAsAnEventEnvelopeWithReleaseEnvironmentAndTag) {
  HttpStub stub;
  {
    BoundClient bound(stub);
    log::route_to_crash_reporting(Level::Info, "tovrane_lib::settings", "Settings loaded", {{"count", 3}}, false);
    log::route_to_crash_reporting(Level::Error, "tovrane_lib::settings", "Settings file unreadable",
                                  {{"path", "settings.json"}, {"code", 13}}, false);
    ASSERT_TRUE(bound.client->flush(std::chrono::seconds(20)));
  }
  ASSERT_EQ(stub.requests().size(), 1u);
  const auto request = stub.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/42/envelope/");
  EXPECT_EQ(request.header("content-type"), "application/x-sentry-envelope");
  EXPECT_NE(request.header("x-sentry-auth").find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);

  const auto envelope = test::parse_envelope(request.body);
  ASSERT_TRUE(envelope);
  const nlohmann::json event = envelope->item("event")->json();
  EXPECT_EQ(envelope->header["event_id"], event["event_id"]);
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(event["release"], "tovrane@1.13.3");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["tags"]["distribution_channel"], utils::distribution_channel());
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["logger"], "tovrane_lib::settings");
  EXPECT_EQ(event["message"]["formatted"], "Settings file unreadable");
  EXPECT_EQ(event["contexts"]["fields"], (nlohmann::json{{"path", "settings.json"}, {"code", 13}}));
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
  EXPECT_TRUE(event["contexts"].contains("device"));
  EXPECT_TRUE(event["contexts"].contains("runtime"));
  // The INFO event before it travels as a breadcrumb.
  ASSERT_EQ(event["breadcrumbs"]["values"].size(), 1u);
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["category"], "tovrane_lib::settings");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "Settings loaded");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["level"], "info");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["data"]["count"], 3);
  // No exception of its own: the current thread's stack is attached; modules for symbolication.
  ASSERT_FALSE(event["threads"]["values"][0]["stacktrace"]["frames"].empty());
  const auto& images = event["debug_meta"]["images"];
  ASSERT_FALSE(images.empty());
  EXPECT_EQ(images[0]["type"], "elf");
  EXPECT_NE(images[0]["code_file"].get<std::string>().find("test_diagnostics"), std::string::npos);
}

TEST(CrashClient, TheHundredAndFirstBreadcrumbPushesOutTheFirst) {
  HttpStub stub;
  Client client(application_client_options(stub_dsn(stub)));
  for (int i = 0; i <= 100; ++i) {
    Breadcrumb crumb;
    crumb.category = "test";
    crumb.message = "crumb " + std::to_string(i);
    crumb.level = BreadcrumbLevel::Warning;
    crumb.data = {{"i", i}};
    client.add_breadcrumb(std::move(crumb));
  }
  client.capture_message("after the crumbs", BreadcrumbLevel::Error);
  ASSERT_TRUE(client.flush(std::chrono::seconds(20)));
  const nlohmann::json event = only_event(stub);
  const auto& crumbs = event["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front()["message"], "crumb 1");
  EXPECT_EQ(crumbs.back()["message"], "crumb 100");
  EXPECT_EQ(crumbs.back()["type"], "default");
  EXPECT_EQ(crumbs.back()["level"], "warning");
  EXPECT_EQ(crumbs.back()["data"]["i"], 100);
  EXPECT_TRUE(crumbs.back().contains("timestamp"));
}

TEST(CrashClient, UpdaterNoiseIsRecordedAsABreadcrumbButNotSent) {
  HttpStub stub;
  {
    BoundClient bound(stub);
    log::route_to_crash_reporting(Level::Error, log::kUpdaterModuleTarget, "Update check failed: timeout", {}, true);
    log::route_to_crash_reporting(Level::Error, log::kUpdaterModuleTarget, "Update download failed", {}, false);
    log::route_to_crash_reporting(Level::Error, "tovrane_lib::tray", "Tray icon failed", {}, true);
    ASSERT_TRUE(bound.client->flush(std::chrono::seconds(20)));
  }
  const nlohmann::json event = only_event(stub);
  EXPECT_EQ(event["logger"], "log");
  EXPECT_EQ(event["contexts"]["fields"]["log.target"], "tovrane_lib::tray");
  std::vector<std::string> messages;
  for (const auto& crumb : event["breadcrumbs"]["values"]) messages.push_back(crumb["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"Update check failed: timeout", "Update download failed",
                                                "Tray icon failed"}));
}

TEST(BeforeSend, DropsOnlyBridgedReportsOfTheUpdaterModule) {
  const auto report = [](nlohmann::ordered_json logger, nlohmann::ordered_json fields) {
    Event event = Event::object();
    event["level"] = "error";
    if (!logger.is_null()) event["logger"] = logger;
    if (!fields.is_null()) event["contexts"]["fields"] = fields;
    return event;
  };
  struct Case {
    Event event;
    bool dropped;
  };
  const Case cases[] = {
      {report("log", {{"log.target", "tovrane_updater::updater"}}), true},
      {report("log", {{"log.target", "tovrane_updater::updater"}, {"other", 1}}), true},
      {report("log", {{"log.target", "tovrane_lib::tray"}}), false},
      {report("log", {{"log.target", 5}}), false},
      {report("log", nlohmann::ordered_json::object()), false},
      {report("log", nullptr), false},
      {report("log", "not a map"), false},
      {report("tovrane_updater::updater", {{"log.target", "tovrane_updater::updater"}}), false},
      {report(nullptr, {{"log.target", "tovrane_updater::updater"}}), false},
  };
  for (const auto& c : cases) {
    const auto kept = drop_updater_log_noise(c.event);
    EXPECT_EQ(!kept.has_value(), c.dropped) << c.event.dump();
    if (kept) {
      EXPECT_EQ(*kept, c.event);
    }
  }
}

TEST(PanicReport, ReentrancyTextGivesAFatalPanicWithoutAnExceptionStack) {
  const std::string text(kReentrancyText);
  ASSERT_EQ(text.size(), 94u);
  struct Case {
    std::string message;
    bool special;
  };
  const Case cases[] = {
      {text, true},
      {"thread 'main' panicked: " + text + " (at event_loop.cpp:42)", true},
      {text.substr(0, 93), false},
      {"either event handler is re-entrant (likely)", false},
      {"index out of range", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reentrancy_panic_report(c.message).has_value(), c.special) << c.message;

  HttpStub stub;
  Client client(application_client_options(stub_dsn(stub)));
  client.capture_panic("event loop: " + text);
  client.capture_panic("vector::_M_range_check: __n (which is 7) >= this->size() (which is 3)");
  ASSERT_TRUE(client.flush(std::chrono::seconds(20)));
  const auto envelopes = envelopes_with(stub.requests(), "event");
  ASSERT_EQ(envelopes.size(), 2u);
  for (const auto& envelope : envelopes) {
    const nlohmann::json event = envelope.item("event")->json();
    EXPECT_EQ(event["level"], "fatal");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "panic");
    EXPECT_EQ(exception["mechanism"], (nlohmann::json{{"type", "panic"}, {"handled", false}}));
    if (exception["value"].get<std::string>().find(text) != std::string::npos) {
      EXPECT_FALSE(exception.contains("stacktrace"));
      EXPECT_FALSE(event["threads"]["values"][0]["stacktrace"]["frames"].empty());
    } else {
      EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
      EXPECT_FALSE(event.contains("threads"));
    }
  }
}

TEST(InitCrashReporting, EmptyAndMalformedAddressesTurnReportingOff) {
  CaptureSink logs;
  CrashReportingConfig config;
  config.start_minidump_reporter = false;
  config.install_panic_hook = false;

  config.dsn = " \n";
  auto guard = init_application_crash_reporting(config);
  EXPECT_FALSE(guard.client_guard);
  EXPECT_FALSE(guard.minidump_reporter);
  EXPECT_TRUE(logs.contains(Level::Info, kLogTarget, "SENTRY_DSN not set, Sentry disabled"));

  config.dsn = "https://o1.ingest.example.io/42";
  guard = init_application_crash_reporting(config);
  EXPECT_FALSE(guard.client_guard);
  ASSERT_TRUE(logs.contains(Level::Warn, kLogTarget, "Invalid SENTRY_DSN, Sentry disabled"));
  EXPECT_EQ(logs.events_for(kLogTarget).back().field("error"), "missing public key");
  EXPECT_FALSE(current_client());

  // Breadcrumbs go nowhere and nothing is sent.
  add_breadcrumb(Breadcrumb{});
  flush_crash_reports(std::chrono::milliseconds(10));
}

TEST(InitCrashReporting, StartsTheSessionAndReleasingTheGuardShutsTheClientDown) {
  HttpStub stub;
  CaptureSink logs;
  CrashReportingConfig config;
  config.dsn = "  " + stub_dsn(stub) + "\t";
  config.start_minidump_reporter = false;
  config.install_panic_hook = false;
  auto guard = init_application_crash_reporting(config);
  ASSERT_TRUE(guard.client_guard);
  ASSERT_TRUE(logs.contains(Level::Info, kLogTarget, "Sentry initialized successfully"));
  EXPECT_EQ(logs.events_for(kLogTarget).back().field("environment"), "production");
  auto client = current_client();
  ASSERT_TRUE(client);

  add_breadcrumb(Breadcrumb{"default", "ui", BreadcrumbLevel::Info, "opened", {}});
  log::route_to_crash_reporting(Level::Error, "tovrane_lib::setup", "Tray failed", {}, false);
  ASSERT_TRUE(client->flush(std::chrono::seconds(20)));
  guard = {};
  EXPECT_FALSE(current_client());
  EXPECT_FALSE(client->enabled());
  // After shut-down, breadcrumbs and reports have no effect.
  client->add_breadcrumb(Breadcrumb{});
  EXPECT_TRUE(client->breadcrumbs().empty());
  EXPECT_FALSE(client->capture_message("late", BreadcrumbLevel::Error));

  const auto sessions = envelopes_with(stub.requests(), "session");
  ASSERT_EQ(sessions.size(), 3u);  // start, with the error report, end
  const nlohmann::json first = sessions[0].item("session")->json();
  EXPECT_EQ(first["init"], true);
  EXPECT_EQ(first["status"], "ok");
  EXPECT_EQ(first["attrs"], (nlohmann::json{{"release", "tovrane@1.13.3"}, {"environment", "production"}}));
  const nlohmann::json with_error = sessions[1].item("session")->json();
  EXPECT_EQ(with_error["sid"], first["sid"]);
  EXPECT_EQ(with_error["errors"], 1);
  EXPECT_TRUE(sessions[1].item("event"));
  EXPECT_EQ(sessions[1].item("event")->json()["breadcrumbs"]["values"][0]["message"], "opened");
  const nlohmann::json last = sessions[2].item("session")->json();
  EXPECT_EQ(last["sid"], first["sid"]);
  EXPECT_EQ(last["status"], "exited");
}

TEST(TestSentryError, LogsTheTestErrorAndCapturesAMessage) {
  HttpStub stub;
  CaptureSink logs;
  {
    BoundClient bound(stub);
    test_sentry_error();
    ASSERT_TRUE(bound.client->flush(std::chrono::seconds(20)));
  }
  const auto events = logs.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().level, Level::Error);
  EXPECT_NE(events.front().message.find("test"), std::string::npos);
  EXPECT_EQ(events.back().level, Level::Info);
  EXPECT_EQ(events.back().message, "Sentry test error triggered from backend");
  bool captured = false;
  for (const auto& envelope : envelopes_with(stub.requests(), "event")) {
    const auto event = envelope.item("event")->json();
    if (event.contains("message") && event["level"] == "error" &&
        event["message"]["formatted"].get<std::string>().find("test message") != std::string::npos) {
      captured = true;
    }
  }
  EXPECT_TRUE(captured);
}

TEST(WellnessNudgeBreadcrumb, DataKeysInOrderAndOnlyWhenGiven) {
  settings::AppSettings s;
  s.locale = "es-ES";
  s.wellness_nudge_position = settings::LightBreakPosition::BottomLeft;
  const analytics::NudgeFacts nudge{"vision-20-20-20", settings::WellnessNudgeCategory::Vision, 9, false};
  struct Case {
    const settings::AppSettings* settings;
    const analytics::NudgeFacts* nudge;
    std::optional<std::string_view> reason;
    std::optional<std::uint64_t> count;
    std::string data;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt, std::nullopt, R"({"surface":"webview"})"},
      {&s, nullptr, "quiet_hours", std::nullopt,
       R"({"surface":"webview","position":"bottom-left","locale":"es-ES","reason":"quiet_hours"})"},
      {&s, &nudge, std::nullopt, 0,
       R"({"surface":"webview","position":"bottom-left","locale":"es-ES","nudge_id":"vision-20-20-20",)"
       R"("category":"vision","is_preview":false,"unresolved_i18n_count":0})"},
  };
  for (const auto& c : cases) {
    const Breadcrumb crumb =
        wellness_nudge_breadcrumb("wellness_nudge_show_requested", c.settings, c.nudge, c.reason, c.count,
                                  BreadcrumbLevel::Warning);
    EXPECT_EQ(crumb.category, "wellness_nudge");
    EXPECT_EQ(crumb.message, "wellness_nudge_show_requested");
    EXPECT_EQ(crumb.level, BreadcrumbLevel::Warning);
    EXPECT_EQ(crumb.data.dump(), c.data);
  }

  HttpStub stub;
  BoundClient bound(stub);
  add_wellness_nudge_breadcrumb("wellness_nudge_dismissed", &s, &nudge, "manual", std::nullopt, BreadcrumbLevel::Info);
  const auto crumbs = bound.client->breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0]["category"], "wellness_nudge");
  EXPECT_EQ(crumbs[0]["data"]["reason"], "manual");
}

}  // namespace
}  // namespace tovrane::crash
