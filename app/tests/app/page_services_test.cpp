// The page-facing operations of the shell's services: each acts for the calling window only and
// answers exactly once.
#include "app/shell_services.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

using nlohmann::json;

struct Answer {
  std::optional<std::pair<bool, std::string>> got;
};

shell::PageCall page_call(const std::string& label, json args, Answer& answer) {
  shell::PageCall c;
  c.label = label;
  c.args.value = std::move(args);
  c.responder = std::make_shared<shell::Responder>([&answer](bool ok, std::string text) {
    ASSERT_FALSE(answer.got.has_value()) << "answered twice";
    answer.got = std::make_pair(ok, std::move(text));
  });
  return c;
}

class RecordingOpener : public shell::LinkOpener {
 public:
  shell::Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    return shell::success();
  }
  shell::Status reveal_item(const std::filesystem::path& p) override {
    revealed.push_back(p.string());
    return shell::success();
  }
  std::vector<std::string> opened, revealed;
};

class RecordingNotifier : public shell::Notifier {
 public:
  shell::Status notify(std::string_view title, std::string_view body) override {
    sent.push_back(std::string(title) + "|" + std::string(body));
    return shell::success();
  }
  std::vector<std::string> sent;
};

class PageServicesTest : public ::testing::Test {
 protected:
  PageServicesTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context())) {
    host_->add_window("settings", true);
    host_->add_window("mini-panel", true).logical = {100, 200, 300, 100};
    host_->set_monitors({shell::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
  }
  ~PageServicesTest() override { executor_->stop(); }

  std::pair<bool, std::string> run(const shell::ServiceHandler& h, const std::string& op, const std::string& label,
                                   json args = json::object()) {
    Answer a;
    h(op, page_call(label, std::move(args), a));
    EXPECT_TRUE(a.got.has_value()) << op;
    return a.got.value_or(std::make_pair(false, std::string("no answer")));
  }

  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
};

TEST_F(PageServicesTest, WindowOperationsActOnTheCallersOwnWindow) {
  auto h = window_service(app_);
  EXPECT_EQ(run(h, "hide", "mini-panel", {{"label", "settings"}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"hide mini-panel"});
  EXPECT_TRUE(host_->window("settings")->visible);
  EXPECT_EQ(run(h, "is_visible", "mini-panel"), std::make_pair(true, std::string("false")));
  EXPECT_EQ(run(h, "outer_position", "mini-panel"), std::make_pair(true, std::string(R"({"x":100,"y":200})")));
  EXPECT_EQ(run(h, "get_all_windows", "settings"), std::make_pair(true, std::string(R"(["settings","mini-panel"])")));
  EXPECT_FALSE(run(h, "set_size", "settings").first);
}

TEST_F(PageServicesTest, PositionerMovesTheCallerOnItsWorkArea) {
  auto h = positioner_service(app_);
  EXPECT_TRUE(run(h, "move_window", "mini-panel", {{"position", "BottomRight"}}).first);
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"set_physical_bounds mini-panel 1620,940"});
  EXPECT_FALSE(run(h, "move_window", "mini-panel", {{"position", "Somewhere"}}).first);
}

TEST_F(PageServicesTest, ProcessExitAsksTheShellToExit) {
  auto h = process_service(app_);
  EXPECT_EQ(run(h, "exit", "settings", {{"code", 3}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(host_->exit_codes(), std::vector<int>{3});
}

TEST_F(PageServicesTest, OpenerAndNotificationsCheckWhatTheyAreGiven) {
  auto opener = std::make_shared<RecordingOpener>();
  auto scope = std::make_shared<shell::FsScope>(std::vector<std::filesystem::path>{"/tmp/tovrane-scope-root"});
  auto h = opener_service(opener, scope);
  EXPECT_TRUE(run(h, "open_url", "settings", {{"url", "https://example.com/help"}}).first);
  EXPECT_FALSE(run(h, "open_url", "settings", json::object()).first);
  EXPECT_FALSE(run(h, "reveal_item_in_dir", "settings", {{"path", "/etc/passwd"}}).first);
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/help"});
  EXPECT_TRUE(opener->revealed.empty());

  auto notifier = std::make_shared<RecordingNotifier>();
  auto n = notification_service(notifier);
  EXPECT_TRUE(run(n, "notify", "settings", {{"title", "Break"}, {"body", "Stand up"}}).first);
  EXPECT_FALSE(run(n, "notify", "settings", {{"body", "no title"}}).first);
  EXPECT_EQ(run(n, "is_permission_granted", "settings"), std::make_pair(true, std::string("true")));
  EXPECT_EQ(notifier->sent, std::vector<std::string>{"Break|Stand up"});
}

TEST_F(PageServicesTest, WindowStateRestoresOnlyTheCallersOwnTrackedWindow) {
  char tmpl[] = "/tmp/tovrane-ws-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto store = std::make_shared<shell::WindowStateStore>(dir / ".window-state.json",
                                                          [](std::string_view l) { return l == "mini-panel"; });
  store->record_position("mini-panel", {5, 6});
  auto h = window_state_service(app_, store);
  EXPECT_FALSE(run(h, "restore_state", "settings", {{"label", "mini-panel"}}).first);
  EXPECT_TRUE(run(h, "restore_state", "mini-panel").first);
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"set_physical_bounds mini-panel 5,6"});
  EXPECT_TRUE(run(h, "save_window_state", "mini-panel").first);
  EXPECT_EQ(store->saved_position("mini-panel"), (shell::PhysicalPoint{5, 6}));
  EXPECT_TRUE(std::filesystem::exists(dir / ".window-state.json"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrane
