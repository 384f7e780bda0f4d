// The back end's half of the pages' crash-report bridge: a page's envelope reaches the
// crash-report service unchanged, through the real HTTP client, and a page's breadcrumb joins
// the back end's own.
#include "diagnostics/page_crash_bridge.h"

#include <gtest/gtest.h>

#include "diagnostics/crash_reporting.h"
#include "diagnostics/http_stub.h"

#include <thread>

namespace tovrane::crash {
namespace {

using nlohmann::json;
using test::HttpStub;

// The reason a hand-over was refused; none when it was taken.
std::optional<std::string> refusal(const runtime::Status& handed) {
  if (handed) return std::nullopt;
  return handed.error();
}

// Member order matters here. stub_ is built first because client_ needs its port, and members are
// destroyed in reverse, so the stub outlives the client that talks to it.
class PageCrashBridgeTest : public ::testing::Test {
 protected:
  PageCrashBridgeTest()
      : client_(std::make_shared<Client>(application_client_options(
            "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(stub_.port()) + "/42"))),
        bridge_([this] { return client_; }) {}
  // Closes the client while the stub and the bridge still exist, before any member is destroyed.
  ~PageCrashBridgeTest() override { client_->close(); }

  // Keeps only the bodies posted to the envelope path; the 42 in it is the last part of the
  // address given to the client above.
  std::vector<std::string> envelope_bodies() {
    std::vector<std::string> out;
    for (const auto& r : stub_.requests()) {
      if (r.path == "/api/42/envelope/") out.push_back(r.body);
    }
    return out;
  }

  HttpStub stub_;
  std::shared_ptr<Client> client_;
  PageCrashBridge bridge_;
};

// Three lines, each ended by a newline: the envelope header, an item header and the item's
// payload. The tests compare this text byte for byte with what the stub received.
const std::string kEnvelope =
    R"({"event_id":"9ec79c33ec9942ab8353589fcb2e04dc","sent_at":"2025-01-06T09:00:00.000Z"})"
    "\n"
    R"({"type":"event","length":19})"
    "\n"
    R"({"message":"page"})"
    "\n";

TEST_F(PageCrashBridgeTest, APageEnvelopeReachesTheServiceUnchanged) {
  ASSERT_EQ(refusal(bridge_.forward_envelope(kEnvelope)), std::nullopt);
  ASSERT_TRUE(stub_.wait_for(1));
  EXPECT_EQ(envelope_bodies(), std::vector<std::string>{kEnvelope});

  // A binary envelope travels as its byte values.
  json bytes = json::array();
  // 0xff is never valid in UTF-8, so this envelope could not travel as JSON text. The loop
  // variable is unsigned so that the byte becomes 255; as a signed char it would become -1, which
  // the bridge refuses.
  for (unsigned char c : kEnvelope + std::string("\xff", 1)) bytes.push_back(c);
  ASSERT_EQ(refusal(bridge_.forward_envelope(bytes)), std::nullopt);
  // The count covers the whole life of the stub, so the second envelope is awaited as request 2
  // and then found at the back of the list.
  ASSERT_TRUE(stub_.wait_for(2));
  EXPECT_EQ(envelope_bodies().back(), kEnvelope + std::string("\xff", 1));
}

TEST_F(PageCrashBridgeTest, WhatIsNoEnvelopeIsRefusedAndNotSent) {
  EXPECT_EQ(refusal(bridge_.forward_envelope(json::object())), "The envelope must be a text or a list of bytes");
  // 256 is one above the largest byte value and the -1 below is one under the smallest. A single
  // such element refuses the whole list.
  EXPECT_EQ(refusal(bridge_.forward_envelope(json::array({1, 256}))), "The envelope must be a text or a list of bytes");
  EXPECT_EQ(refusal(bridge_.forward_envelope(json::array({1, -1}))), "The envelope must be a text or a list of bytes");
  EXPECT_EQ(refusal(bridge_.forward_envelope("not json\n{}")), "The envelope has no header");
  EXPECT_EQ(refusal(bridge_.forward_envelope("")), "The envelope has no header");
  // Nothing can be awaited when nothing should be sent, so the test leaves 100 ms for a stray
  // request to arrive before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(envelope_bodies().empty());
}

TEST_F(PageCrashBridgeTest, APageBreadcrumbJoinsTheBackEndsOwn) {
  // The first breadcrumb has all the fields the bridge passes on, and an event_id, which must not
  // come through.
  ASSERT_EQ(refusal(bridge_.add_breadcrumb({{"category", "ui.click"},
                                            {"message", "button#save"},
                                            {"level", "warning"},
                                            {"data", {{"route", "/settings"}}},
                                            {"timestamp", 1736154000.25},
                                            {"event_id", "dropped"}})),
            std::nullopt);
  ASSERT_EQ(refusal(bridge_.add_breadcrumb({{"message", "plain"}, {"level", "verbose"}, {"data", "not an object"}})),
            std::nullopt);
  const auto crumbs = client_->breadcrumbs();
  ASSERT_EQ(crumbs.size(), 2u);
  // Comparing the dumped text checks the order of the fields as well as their values, and shows
  // that a type of "default" was filled in.
  EXPECT_EQ(crumbs[0].dump(),
            R"({"timestamp":1736154000.25,"type":"default","category":"ui.click","level":"warning",)"
            R"("message":"button#save","data":{"route":"/settings"}})");
  // The second breadcrumb shows the fallbacks: an unknown level becomes "info", data that is no
  // object becomes an empty one, a missing timestamp is filled in, and a missing category stays
  // absent.
  EXPECT_EQ(crumbs[1]["level"], "info");
  EXPECT_EQ(crumbs[1]["data"], json::object());
  EXPECT_TRUE(crumbs[1]["timestamp"].is_number());
  EXPECT_FALSE(crumbs[1].contains("category"));
  EXPECT_EQ(refusal(bridge_.add_breadcrumb("text")), "The breadcrumb must be an object");
}

TEST(PageCrashBridgeWithoutClient, RefusesBothHandOvers) {
  // The source of the client returns a null pointer here. Both hand-overs must then be refused
  // with a reason, even when the input itself is well formed.
  PageCrashBridge bridge([] { return std::shared_ptr<Client>(); });
  EXPECT_EQ(refusal(bridge.forward_envelope(kEnvelope)), "Crash reporting is not running");
  EXPECT_EQ(refusal(bridge.add_breadcrumb(json::object())), "Crash reporting is not running");
}

}  // namespace
}  // namespace tovrane::crash
