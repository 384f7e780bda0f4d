// The page host as the shell runs it (offscreen, the host inside the test's process over a real
// channel): answers reach only the document that asked; a host that dies is started again with
// every window that should be visible, at its route and with a working bridge; repeated deaths
// wait longer; an idle host ends and comes back; input that is not ours ends a channel, never a
// process.
#include "context/app_context.h"
#include "logging/logging_testing.h"
#include "shell/channel/page_channel.h"
#include "shell/qt/in_process_host.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrane::shell {
namespace {

using nlohmann::json;
using testing::spin_for;
using testing::spin_until;

class PageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::shell_qt_app();
    shell_ = std::make_unique<QtShell>();
    shell_->set_page_host_launcher(host_.launcher());
    PageHostSchedule::Options options;
    options.first_retry_wait = std::chrono::milliseconds(300);
    options.linger = std::chrono::milliseconds(400);
    shell_->set_page_host_schedule(options);
    const AppContext ctx = build_app_context();
    shell_->set_permission_check([ctx](const std::string& l, const std::string& s, const std::string& o) {
      return ctx.is_allowed(l, s, o);
    });
    shell_->set_page_loaded_hook([this](const std::string& label, bool) { ++loads_[label]; });
    shell_->set_command_handler([this](PageCall call) {
      calls_.push_back(call);
      if (call.name != "hold") call.responder->resolve(json("pong"));
      return true;
    });
  }
  void TearDown() override { shell_.reset(); }

  WindowConfig settings_window() {
    WindowConfig c;
    c.label = "settings";
    c.url = "/settings";
    c.visible = false;
    return c;
  }
  std::optional<PageCall> wait_call(const std::string& name, std::size_t skip = 0, int timeout_ms = 20000) {
    std::optional<PageCall> found;
    spin_until(
        [&] {
          std::size_t seen = 0;
          for (auto& c : calls_) {
            if (c.name == name && seen++ == skip) {
              found = c;
              return true;
            }
          }
          return false;
        },
        timeout_ms);
    return found;
  }
  std::size_t count_calls(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const PageCall& c) { return c.name == name; }));
  }

  log::testing::CaptureSink logs_;
  testing::InProcessHost host_;
  std::unique_ptr<QtShell> shell_;
  std::map<std::string, int> loads_;
  std::vector<PageCall> calls_;
};

TEST_F(PageHostTest, AnAnswerReachesOnlyTheDocumentThatAsked) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 1; }));
  ASSERT_TRUE(shell_->eval_script("settings", "window.__TOVRANE__.invoke('hold', {})").ok());
  auto held = wait_call("hold");
  ASSERT_TRUE(held);

  // The page leaves that document; the next one has calls of its own.
  ASSERT_TRUE(shell_->navigate("settings", "/settings?again=1").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 2; }));
  WebWindow* w = host_.window("settings");
  ASSERT_NE(w, nullptr);
  int settled = 0;
  QObject::connect(w->bridge(), &PageBridge::settled, w, [&settled] { ++settled; });
  held->responder->resolve(json("late"));
  spin_for(300);
  EXPECT_EQ(settled, 0) << "an answer for the document left reached the next one";

  // The document that asks gets its answer.
  ASSERT_TRUE(shell_->eval_script("settings",
                                  "window.__TOVRANE__.invoke('ping', {}).then(v => window.__TOVRANE__.invoke('answered', {v}))")
                  .ok());
  auto answered = wait_call("answered");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->args.value["v"], "pong");
  EXPECT_EQ(answered->label, "settings");
}

TEST_F(PageHostTest, AHostThatDiesIsStartedAgainWithTheVisibleWindowsAtTheirRouteAndWorkingBridge) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  WindowConfig card;
  card.label = "light-break";
  card.url = "/light-break?type=short";
  card.visible = false;
  ASSERT_TRUE(shell_->create_window(card).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 1; }));
  // The user moves within the page; the window is made again where the user left it.
  ASSERT_TRUE(shell_->eval_script("settings", "history.pushState(null, '', '/settings?section=about'); window.__given = 7;").ok());
  ASSERT_TRUE(spin_until([&] { return shell_->current_url("settings").value() == "tovrane://app/settings?section=about"; }));
  const int pid_before = shell_->page_host_pid();
  (void)pid_before;

  host_.kill();
  ASSERT_TRUE(spin_until([&] { return host_.started() == 2 && host_.window("settings") != nullptr; }, 10000))
      << "no new host made the window again";
  bool found = false;
  for (const auto& e : logs_.events()) {
    if (e.message == "Page host ended unexpectedly") {
      found = true;
      EXPECT_EQ(e.level, log::Level::Warn);
      EXPECT_EQ(e.field("failures_in_a_row"), 1);
      EXPECT_EQ(e.field("restart_in_ms"), 0);
    }
  }
  EXPECT_TRUE(found) << "the end was not said";
  WebWindow* w = host_.window("settings");
  EXPECT_TRUE(spin_until([&] { return w->isVisible(); }, 5000));
  EXPECT_TRUE(w->has_page());
  // The hidden card is known to the new host, with no page until it is needed.
  ASSERT_NE(host_.window("light-break"), nullptr);
  EXPECT_FALSE(host_.window("light-break")->has_page());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 2; }));
  ASSERT_TRUE(shell_->eval_script("settings",
                                  "window.__TOVRANE__.invoke('back', {at: location.search, given: window.__given ?? null})")
                  .ok());
  auto back = wait_call("back");
  ASSERT_TRUE(back) << "the page made again has no bridge";
  EXPECT_EQ(back->label, "settings");
  EXPECT_EQ(back->args.value["at"], "?section=about");
  // What the window was given while shown was given to the new page too.
  EXPECT_EQ(back->args.value["given"], 7);

  // A second death at once: the next start waits.
  host_.kill();
  spin_for(150);
  EXPECT_EQ(host_.started(), 2) << "started again without waiting";
  EXPECT_FALSE(shell_->page_host_running());
  ASSERT_TRUE(spin_until([&] { return host_.started() == 3 && host_.window("settings") != nullptr; }, 5000));
}

TEST_F(PageHostTest, AnIdleHostEndsAfterTheLingerAndAShownWindowBringsOneBack) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 1; }));
  ASSERT_TRUE(shell_->eval_script("settings", "history.replaceState(null, '', '/settings?section=breaks')").ok());
  ASSERT_TRUE(spin_until([&] { return shell_->current_url("settings").value() == "tovrane://app/settings?section=breaks"; }));
  // On screen for longer than the linger: the linger counts from the hide.
  spin_for(600);
  ASSERT_TRUE(shell_->hide("settings").ok());
  spin_for(150);
  EXPECT_TRUE(shell_->page_host_running()) << "ended before the linger";
  ASSERT_TRUE(spin_until([&] { return !shell_->page_host_running() && host_.host() == nullptr; }, 5000));
  EXPECT_EQ(host_.ended_codes(), std::vector<int>{0}) << "asked to end, it ends cleanly";
  EXPECT_TRUE(logs_.contains(log::Level::Info, "tovrane_lib::shell", "Page host ended"));
  EXPECT_FALSE(logs_.contains(log::Level::Warn, "tovrane_lib::shell", "Page host ended unexpectedly"));
  // The window keeps its record: visible no more, where it was.
  EXPECT_FALSE(shell_->is_visible("settings").value());
  EXPECT_EQ(shell_->current_url("settings").value(), "tovrane://app/settings?section=breaks");

  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 2; }));
  EXPECT_EQ(host_.started(), 2);
  EXPECT_EQ(host_.window("settings")->page_url(), QUrl("tovrane://app/settings?section=breaks"));
  // A window kept on screen keeps the host.
  spin_for(700);
  EXPECT_TRUE(shell_->page_host_running());
}

TEST_F(PageHostTest, ARendererThatDiesEndsTheHostAndTheWindowsComeBack) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 1; }));
  WebWindow* w = host_.window("settings");
  ASSERT_NE(w, nullptr);
  const qint64 renderer = w->page()->renderProcessPid();
  ASSERT_GT(renderer, 0);
  ::kill(static_cast<pid_t>(renderer), SIGKILL);
  ASSERT_TRUE(spin_until([&] { return host_.started() == 2 && loads_["settings"] >= 2; }, 20000));
  EXPECT_EQ(host_.ended_codes(), std::vector<int>{3});
  bool said = false;
  for (const auto& e : logs_.events()) {
    if (e.message == "A page renderer ended unexpectedly") {
      said = true;
      EXPECT_EQ(e.field("label"), "settings");
      EXPECT_EQ(e.field("status"), "killed");
    }
  }
  EXPECT_TRUE(said);
  ASSERT_TRUE(shell_->eval_script("settings", "window.__TOVRANE__.invoke('back', {})").ok());
  EXPECT_TRUE(wait_call("back"));
}

TEST_F(PageHostTest, InputThatIsNotOursEndsTheChannelNotTheProcess) {
  // A host that writes garbage: the shell gives up on it and starts another.
  std::vector<int> raw;
  shell_->set_page_host_launcher([&raw](int fd) -> Result<StartedPageHost> {
    raw.push_back(fd);
    StartedPageHost h;
    h.kill = [] {};
    return h;
  });
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_EQ(raw.size(), 1u);
  const std::string bad("\x00\x00\x00\x00", 4);
  ASSERT_EQ(::write(raw[0], bad.data(), bad.size()), 4);
  ASSERT_TRUE(spin_until([&] { return raw.size() == 2; }, 5000)) << "no new host after a broken channel";
  EXPECT_TRUE(logs_.contains(log::Level::Warn, "tovrane_lib::shell", "Page host ended unexpectedly"));
  // A host sending a call for a window that does not exist gets a refusal, nothing else.
  const json call = {{"t", "call"}, {"label", "nobody"}, {"doc", 1}, {"id", "1"}, {"name", "ping"}, {"args", "{}"}, {"bytes", false}};
  const std::string frame = channel::encode(call).value();
  ASSERT_EQ(::write(raw[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  spin_for(200);
  EXPECT_EQ(count_calls("ping"), 0u);
  EXPECT_TRUE(shell_->page_host_running());
  for (int fd : raw) ::close(fd);

  // A page host given garbage ends its channel and says so; nothing throws.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::optional<int> ended;
  PageHost host(fds[1], [&ended](const std::string&, int code) { ended = code; });
  const std::string not_json = std::string("\x00\x00\x00\x03", 4) + "{{{";
  ASSERT_EQ(::write(fds[0], not_json.data(), not_json.size()), static_cast<ssize_t>(not_json.size()));
  EXPECT_TRUE(spin_until([&] { return ended.has_value(); }, 5000));
  const json unknown = {{"t", "format_disk"}};
  int fds2[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds2), 0);
  std::optional<int> ended2;
  PageHost host2(fds2[1], [&ended2](const std::string&, int code) { ended2 = code; });
  const std::string f2 = channel::encode(unknown).value();
  ASSERT_EQ(::write(fds2[0], f2.data(), f2.size()), static_cast<ssize_t>(f2.size()));
  EXPECT_TRUE(spin_until([&] { return ended2.has_value(); }, 5000));
  EXPECT_EQ(ended2, 2);
  ::close(fds[0]);
  ::close(fds2[0]);
}

}  // namespace
}  // namespace tovrane::shell
