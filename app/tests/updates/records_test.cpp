// The update records' exact JSON, the progress arithmetic and the install-analytics payload.
#include "updates/update_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrane::updates {
namespace {

std::string dump(const nlohmann::ordered_json& j) { return j.dump(); }

TEST(UpdateRecords, ExactCompactForms) {
  EXPECT_EQ(dump(to_json(UpdateStatus{})), R"({"enabled":false,"available":false,"version":null})");
  EXPECT_EQ(dump(to_json(UpdateStatus{true, true, "2.0.0"})), R"({"enabled":true,"available":true,"version":"2.0.0"})");
  EXPECT_EQ(dump(to_json(UpdateReminderContext{})), R"({"blocked":false,"reason":null})");
  EXPECT_EQ(dump(to_json(UpdateReminderContext{true, "overlay"})), R"({"blocked":true,"reason":"overlay"})");
  UpdateCheckResponse r;
  r.current_version = "1.13.3";
  r.error = "Updater disabled";
  EXPECT_EQ(dump(to_json(r)),
            R"({"available":false,"currentVersion":"1.13.3","latestVersion":null,"downloadUrl":null,"releaseNotes":null,"error":"Updater disabled"})");
  EXPECT_EQ(dump(to_json(install_result(false, "x"))), R"({"success":false,"message":"x","needsRestart":false})");
  EXPECT_EQ(dump(to_json(install_result(true, "y"))), R"({"success":true,"message":"y","needsRestart":true})");
  EXPECT_EQ(dump(to_json(UpdateDownloadProgress{"downloading", 5, 0, NAN})),
            R"({"status":"downloading","downloadedBytes":5,"totalBytes":0,"percentage":null})");
}

std::vector<std::string> run(DownloadProgress& p, std::vector<std::uint64_t> chunks, std::optional<std::uint64_t> total) {
  std::vector<std::string> out;
  for (auto c : chunks)
    for (const auto& e : p.on_chunk(c, total)) out.push_back(dump(to_json(e)));
  return out;
}

TEST(UpdateRecords, ProgressSequenceFor1000Bytes) {
  DownloadProgress p;
  auto events = run(p, {400, 600}, 1000);
  events.push_back(dump(to_json(DownloadProgress::installing())));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"status":"started","downloadedBytes":0,"totalBytes":1000,"percentage":null})",
                        R"({"status":"downloading","downloadedBytes":400,"totalBytes":1000,"percentage":40.0})",
                        R"({"status":"downloading","downloadedBytes":1000,"totalBytes":1000,"percentage":100.0})",
                        R"({"status":"installing","downloadedBytes":0,"totalBytes":null,"percentage":100.0})"}));
}

TEST(UpdateRecords, ProgressWithoutOrPastTheTotal) {
  DownloadProgress unknown;
  auto events = run(unknown, {10, 20}, std::nullopt);
  EXPECT_EQ(events.back(), R"({"status":"downloading","downloadedBytes":30,"totalBytes":null,"percentage":null})");
  DownloadProgress over;
  // The total is remembered from the first chunk; later announcements do not change it.
  events = run(over, {600, 600}, 1000);
  EXPECT_EQ(events.back(), R"({"status":"downloading","downloadedBytes":1200,"totalBytes":1000,"percentage":120.0})");
}

TEST(UpdateRecords, InstallPayloadForms) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string error;  // empty: accepted
  } cases[] = {
      {json{{"source", "about_card"}}, ""},
      {json{{"source", "about_card"}, {"latestVersion", nullptr}, {"errorMessage", "boom"}, {"extra", 1}}, ""},
      {json::array({"2.0.0", "settings_banner", nullptr}), ""},
      {json::array({"2.0.0", "settings_banner"}), "invalid length 2, expected struct UpdateInstallAnalyticsPayload with 3 elements"},
      {json::array({"2.0.0", "s", nullptr, 1}), "invalid length 4, expected fewer elements in array"},
      {json{{"latestVersion", "1"}}, "missing field `source`"},
      {json{{"source", nullptr}}, "invalid type: null, expected a string"},
      {json{{"source", "s"}, {"latestVersion", 3}}, "invalid type: integer `3`, expected a string"},
      {json("plain"), "invalid type: string \"plain\", expected struct UpdateInstallAnalyticsPayload"},
  };
  for (const auto& c : cases) {
    auto r = read_install_payload(c.value);
    if (c.error.empty()) EXPECT_TRUE(r) << c.value.dump();
    else {
      ASSERT_FALSE(r) << c.value.dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto p = read_install_payload(json{{"source", "s"}, {"errorMessage", "e"}}).value();
  EXPECT_EQ(p.source, "s");
  EXPECT_EQ(p.error_message, "e");
  EXPECT_FALSE(p.latest_version);
}

}  // namespace
}  // namespace tovrane::updates
