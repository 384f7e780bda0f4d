// The update commands through the dispatcher: the disabled forms of a build without an updater,
// the status and the tray entry, the reminder with its analytics, the reminder's blocking
// windows, the install analytics' arguments, and the check and install against a loopback
// HTTPS server with a package signed by minisign: the exact progress events, a 404 and the log
// line of a failed check.
#include "commands/command_fixture.h"
#include "commands/update_commands.h"
#include "updates/tls_stub.h"
#include "updates/update_tray_item.h"
#include "updates/updater.h"

#include <fstream>
#include <sstream>

namespace tovrane::commands::testing {
namespace {

namespace fs = std::filesystem;

struct Menu : updates::UpdateMenu {
  std::vector<std::string> ids = {"no-interruptions", "settings", "quit"};
  std::string label;
  std::string update_label(std::string_view, std::string_view v) override { return "Update Available " + std::string(v); }
  runtime::Status set_update_item_text(const std::string& t) override {
    label = t;
    return runtime::success();
  }
  runtime::Result<std::vector<std::string>> top_level_ids() override { return ids; }
  runtime::Status insert_update_item(std::size_t i) override {
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(i), "update-available");
    return runtime::success();
  }
  runtime::Status remove_update_item() override {
    ids.erase(std::find(ids.begin(), ids.end(), "update-available"));
    return runtime::success();
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string b64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += t[(v >> bits) & 63];
    }
  }
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

class UpdateCommandsTest : public CommandFixture {
 protected:
  // The handle of a build whose updater is available.
  void enable_updater() {
    ShellServices s = app_.services();
    s.updater = true;
    auto ctx = std::make_shared<AppContext>(app_.context());
    ctx->version = "1.13.3";
    app_ = AppHandle(host_, executor_, ctx, s);
    app_.set_state(state_);
  }
  void with_tray() {
    menu_ = std::make_shared<Menu>();
    auto item = std::make_shared<updates::UpdateTrayItem>(menu_);
    app_.services().update_tray_item->set(item);
  }
  std::shared_ptr<Menu> menu_;
};

TEST_F(UpdateCommandsTest, ABuildWithoutUpdaterAnswersTheDisabledForms) {
  app_.services().update_tray_item->set(nullptr);
  EXPECT_EQ(call("get_update_status").text, R"({"enabled":false,"available":false,"version":null})");
  const std::string disabled =
      R"({"enabled":false,"pendingSince":null,"lastPromptedAt":null,"latestSeenVersion":null,"daysSinceFirstDetection":0,"shouldPromptToday":false})";
  EXPECT_EQ(call("get_update_reminder_state").text, disabled);
  EXPECT_EQ(call("sync_update_reminder_state", {{"latestVersion", "2.0.0"}}).text, disabled);
  EXPECT_EQ(call("mark_update_reminder_prompted").text, disabled);
  EXPECT_FALSE(stored().update_reminder_pending_since);
  auto set = call("set_update_available", {{"available", true}, {"version", "2.0.0"}});
  EXPECT_TRUE(set.ok) << set.error();
  auto check = call("check_update_with_logging");
  EXPECT_EQ(check.value["error"], "Updater disabled");
  EXPECT_EQ(check.value["downloadUrl"], nullptr);
  EXPECT_EQ(check.value["currentVersion"], app_.context().version);
  EXPECT_EQ(call("download_and_install_update_with_logging").text,
            R"({"success":false,"message":"Updater disabled","needsRestart":false})");
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(analytics().empty());
}

TEST_F(UpdateCommandsTest, StatusFollowsTheTrayEntry) {
  enable_updater();
  app_.services().update_tray_item->set(nullptr);
  EXPECT_EQ(call("get_update_status").text, R"({"enabled":true,"available":false,"version":null})");
  EXPECT_EQ(call("set_update_available", {{"available", true}, {"version", "2.0.0"}}).error(), "TrayState not available");
  // Without a tray the status is what the last check reported.
  EXPECT_EQ(call("get_update_status").text, R"({"enabled":true,"available":true,"version":"2.0.0"})");
  with_tray();
  table_.reset();
  ASSERT_TRUE(call("set_update_available", {{"available", true}, {"version", "2.0.0"}}).ok);
  EXPECT_EQ(menu_->ids, (std::vector<std::string>{"no-interruptions", "update-available", "settings", "quit"}));
  EXPECT_EQ(call("get_update_status").text, R"({"enabled":true,"available":true,"version":"2.0.0"})");
  EXPECT_EQ(analytics_names(), std::vector<std::string>{"update_available_shown"});
  ASSERT_TRUE(call("set_update_available", {{"available", false}, {"version", nullptr}}).ok);
  EXPECT_EQ(call("get_update_status").text, R"({"enabled":true,"available":false,"version":null})");
  EXPECT_FALSE(call("set_update_available", {{"available", true}, {"version", 3}}).ok);
}

TEST_F(UpdateCommandsTest, SyncTransitionsSendTheirEvents) {
  enable_updater();
  auto first = call("sync_update_reminder_state", {{"latestVersion", "2.0.0"}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["latestSeenVersion"], "2.0.0");
  EXPECT_EQ(first.value["daysSinceFirstDetection"], 0);
  EXPECT_TRUE(file_json()["updateReminderPendingSince"].is_string());
  call("sync_update_reminder_state", {{"latestVersion", "2.0.0"}});
  call("sync_update_reminder_state", {{"latestVersion", "1.9.0"}});
  call("sync_update_reminder_state", nlohmann::json::object());
  call("sync_update_reminder_state", {{"latestVersion", nullptr}});
  EXPECT_EQ(analytics_names(), (std::vector<std::string>{"update_pending_started", "update_pending_version_advanced",
                                                         "update_pending_cleared"}));
  EXPECT_EQ(*analytic("update_pending_started"),
            (nlohmann::json{{"current_version", "1.13.3"}, {"latest_version", "2.0.0"}, {"pending_days", 0},
                            {"days_since_first_detection", 0}}));
  EXPECT_EQ((*analytic("update_pending_version_advanced"))["previous_latest_version"], "2.0.0");
  EXPECT_EQ(*analytic("update_pending_cleared"), (nlohmann::json{{"current_version", "1.13.3"}}));
  EXPECT_FALSE(file_json()["updateReminderLatestSeenVersion"].is_string());
}

TEST_F(UpdateCommandsTest, ReminderContextFromTheVisibleWindows) {
  EXPECT_EQ(call("get_update_reminder_context").text, R"({"blocked":false,"reason":null})");
  host_->add_window("light-break", true);
  host_->add_window("wellness-nudge", true);
  EXPECT_EQ(call("get_update_reminder_context").text, R"({"blocked":false,"reason":null})");
  host_->add_window("prebreak", false);
  host_->add_window("overlay-preview-0", true);
  EXPECT_EQ(call("get_update_reminder_context").text, R"({"blocked":true,"reason":"overlay"})");
  host_->add_window("onboarding", true);
  EXPECT_EQ(call("get_update_reminder_context").text, R"({"blocked":true,"reason":"onboarding"})");
}

TEST_F(UpdateCommandsTest, InstallAnalyticsArgumentsAndNames) {
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  services_->send_analytics_now = [&sent](std::string name, nlohmann::json props) -> runtime::Task<runtime::Status> {
    sent.emplace_back(name, props);
    if (name == "update_install_failed") co_return runtime::failure(std::string("PostHog responded with 500 Internal Server Error"));
    co_return runtime::success();
  };
  auto ok = call("track_update_install_event", {{"eventName", "update_install_started"}, {"payload", {{"source", "about_card"}}}});
  EXPECT_TRUE(ok.ok) << ok.error();
  EXPECT_EQ(ok.text, "null");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, (nlohmann::json{{"current_version", app_.context().version}, {"latest_version", nullptr},
                                            {"source", "about_card"}, {"error_message", nullptr}}));
  EXPECT_EQ(call("track_update_install_event", {{"eventName", "update_install_failed"},
                                                {"payload", nlohmann::json::array({"2.0.0", "settings_banner", "x"})}})
                .error(),
            "PostHog responded with 500 Internal Server Error");
  EXPECT_EQ(call("track_update_install_event", {{"eventName", "Update_Install_Started"}, {"payload", {{"source", "s"}}}}).error(),
            "Unsupported update install event: Update_Install_Started");
  auto bad = call("track_update_install_event", {{"eventName", "nope"}, {"payload", "plain"}});
  EXPECT_NE(bad.error().find("invalid args `payload`"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("expected struct UpdateInstallAnalyticsPayload"), std::string::npos) << bad.error();
  EXPECT_EQ(sent.size(), 2u);
}

TEST(UpdateInstallFailureText, KnownReasonsInOrder) {
  EXPECT_EQ(install_failure_text("AuthenticationFailed and Permission denied"),
            "Authentication failed. The password dialog was cancelled or invalid credentials provided.");
  EXPECT_EQ(install_failure_text("permission denied"), "permission denied");
  EXPECT_EQ(install_failure_text("InvalidUpdaterFormat: x"), "Downloaded file is not a valid package format for this system.");
  EXPECT_NE(install_failure_text("open: Permission denied").find("Permission denied. The updater"), std::string::npos);
}

// Against a loopback server with a test authority and a package signed by minisign.
class UpdateCommandsNetworkTest : public UpdateCommandsTest {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "net";
    fs::create_directories(dir_ / "bin");
    pki_ = std::make_unique<test::TestPki>(dir_);
    ASSERT_TRUE(pki_->ok()) << "the openssl command is needed";
    const std::string d = dir_.string();
    test::run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec");
    ASSERT_TRUE(fs::exists(dir_ / "key.pub")) << "the minisign command is needed";
    server_ = std::make_unique<test::TlsStub>(pki_->server_cert, pki_->server_key);
    install_path_ = dir_ / "bin" / "tovrane";
    std::ofstream(install_path_) << "old";
    enable_updater();
    endpoint_ = server_->url("/updates/latest.json");
    register_updater();
  }
  void TearDown() override { server_.reset(); }

  // The updater's settings as start-up registers them, for the endpoint of the moment.
  void register_updater() {
    updates::UpdaterSettings s;
    s.endpoints = {endpoint_};
    s.pubkey = b64(slurp(dir_ / "key.pub"));
    s.current_version = "1.13.3";
    s.work_dir = dir_ / "work";
    s.install_path = install_path_;
    s.http.ca_file = pki_->ca_cert.string();
    s.http.connect_timeout_seconds = 5;
    app_.services().updater_service->register_settings(std::move(s));
  }

  void publish(const std::string& bytes, const std::string& pkg_path) {
    std::ofstream(dir_ / "pkg", std::ios::binary) << bytes;
    test::run("minisign -S -s " + (dir_ / "key.sec").string() + " -m " + (dir_ / "pkg").string() + " -x " +
              (dir_ / "pkg.minisig").string() + " -t version:1.14.0");
    nlohmann::json m = {{"version", "1.14.0"},
                        {"platforms", {{"linux-x86_64", {{"url", server_->url(pkg_path)}, {"signature", b64(slurp(dir_ / "pkg.minisig"))}}}}}};
    test::Route r;
    r.pieces = {m.dump()};
    server_->route("/updates/latest.json", r);
    test::Route p;
    p.pieces = bytes.size() > 400 ? std::vector<std::string>{bytes.substr(0, 400), bytes.substr(400)}
                                  : std::vector<std::string>{bytes};
    server_->route("/pkg", p);
  }

  fs::path dir_, install_path_;
  std::string endpoint_;
  std::unique_ptr<test::TestPki> pki_;
  std::unique_ptr<test::TlsStub> server_;
};

TEST_F(UpdateCommandsNetworkTest, CheckThenInstallWithTheExactProgressEvents) {
  std::string bytes = "\x7f" "ELF";
  bytes.resize(1000, 'p');
  publish(bytes, "/pkg");
  EXPECT_EQ(call("check_update_with_logging").text,
            R"({"available":true,"currentVersion":"1.13.3","latestVersion":"1.14.0","downloadUrl":null,"releaseNotes":null,"error":null})");
  auto result = call("download_and_install_update_with_logging");
  EXPECT_EQ(result.text, R"({"success":true,"message":"Update to version 1.14.0 installed successfully","needsRestart":true})");
  EXPECT_EQ(emitted(), (std::vector<std::string>{
                           R"(update-progress {"status":"started","downloadedBytes":0,"totalBytes":1000,"percentage":null})",
                           R"(update-progress {"status":"downloading","downloadedBytes":400,"totalBytes":1000,"percentage":40.0})",
                           R"(update-progress {"status":"downloading","downloadedBytes":1000,"totalBytes":1000,"percentage":100.0})",
                           R"(update-progress {"status":"installing","downloadedBytes":0,"totalBytes":null,"percentage":100.0})"}));
  EXPECT_EQ(slurp(install_path_), bytes);
  EXPECT_TRUE(!fs::exists(dir_ / "work" / "updates") || fs::is_empty(dir_ / "work" / "updates"));
}

TEST_F(UpdateCommandsNetworkTest, NotFoundAndAFailedCheck) {
  publish(std::string("\x7f" "ELF") + std::string(96, 'q'), "/gone");
  EXPECT_EQ(call("download_and_install_update_with_logging").text,
            R"({"success":false,"message":"Installation failed: Download request failed with status: 404 Not Found","needsRestart":false})");
  EXPECT_TRUE(emitted().empty());
  EXPECT_EQ(slurp(install_path_), "old");

  endpoint_ = "https://user:secret@127.0.0.1:1/updates/latest.json";
  register_updater();
  auto check = call("check_update_with_logging");
  EXPECT_EQ(check.value["available"], false);
  EXPECT_EQ(check.value["error"].get<std::string>().rfind("Update check failed: ", 0), 0u);
  auto line = find_log("Update check failed due to transient network transport");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->level, log::Level::Warn);
  EXPECT_EQ(line->field("network_error_category"), "connect");
  EXPECT_EQ(line->field("network_url_host"), "127.0.0.1");
  EXPECT_EQ(line->field("network_url_scheme"), "https");
  for (const auto& [name, value] : line->fields) EXPECT_EQ(value.dump().find("secret"), std::string::npos) << name;
  EXPECT_EQ(check.value.dump().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tovrane::commands::testing
