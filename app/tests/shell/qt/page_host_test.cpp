// The page host as the shell runs it (offscreen, the host inside the test's process over a real
// channel): answers reach only the document that asked; a host that dies is started again with
// every window that should be visible, at its route and with a working bridge; repeated deaths
// wait longer; an idle host ends and comes back; input that is not ours ends a channel, never a
// process.
#include "context/app_context.h"
#include "logging/logging_testing.h"
#include "page_host/channel/page_channel.h"
#include "shell/qt/in_process_host.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWebEnginePage>

#include <csignal>
#include <thread>
#include <sys/socket.h>
#include <sys/wait.h>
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

  // It showed its page: its death is a first one again, and a host comes back at once.
  host_.kill();
  ASSERT_TRUE(spin_until([&] { return host_.started() == 3; }, 2000)) << "a host that showed its page was held back";
  // This one dies before it showed anything: the next start waits.
  host_.kill();
  spin_for(150);
  EXPECT_EQ(host_.started(), 3) << "started again without waiting";
  EXPECT_FALSE(shell_->page_host_running());
  ASSERT_TRUE(spin_until([&] { return host_.started() == 4 && host_.window("settings") != nullptr; }, 5000));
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

TEST_F(PageHostTest, ALateAnswerForTheDocumentBeforeSettlesNoCallOfTheNextOne) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 1; }));
  ASSERT_TRUE(shell_->navigate("settings", "/settings?again=1").ok());
  ASSERT_TRUE(spin_until([&] { return loads_["settings"] >= 2; }));
  WebWindow* w = host_.window("settings");
  ASSERT_NE(w, nullptr);
  // The new document's first call.
  ASSERT_TRUE(shell_->eval_script("settings",
                                  "window.__TOVRANE__.invoke('hold', {}).then("
                                  "v => window.__TOVRANE__.invoke('settled', {v}), "
                                  "e => window.__TOVRANE__.invoke('settled', {e}))")
                  .ok());
  auto held = wait_call("hold");
  ASSERT_TRUE(held);
  // An answer to the first call of the document before, made as that document was being left
  // (so it carries the new document's number), reaches this document's bridge.
  for (const char* id : {"1", "0", "2"}) emit w->bridge()->settled(QString::fromUtf8(id), true, QStringLiteral("\"stale\""));
  spin_for(300);
  EXPECT_EQ(count_calls("settled"), 0u) << "an answer for another document settled this one's call";
  held->responder->resolve(json("own"));
  auto settled = wait_call("settled");
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->args.value, (json{{"v", "own"}}));
  // The web channel's own answers to the document before (its requests are numbered from 0 in
  // every document) reach this one as well: they are not taken for this document's.
  ASSERT_TRUE(shell_->eval_script("settings",
                                  "(() => { const t = window.qt.webChannelTransport; let e = null;"
                                  " try { for (const id of [0, 1, 7, 'another.1']) t.onmessage({data: JSON.stringify({type: 10, id, data: null})}); }"
                                  " catch (x) { e = String(x); }"
                                  " return window.__TOVRANE__.invoke('late', {e}); })()")
                  .ok());
  auto late = wait_call("late");
  ASSERT_TRUE(late) << "the page's bridge no longer works";
  EXPECT_EQ(late->args.value, (json{{"e", nullptr}}));
}

// A page host over a raw channel that the test speaks for.
class RawHostTest : public PageHostTest {
 protected:
  void SetUp() override {
    PageHostTest::SetUp();
    shell_->set_page_host_launcher([this](int fd) -> Result<StartedPageHost> {
      raw_.push_back(fd);
      StartedPageHost h;
      h.kill = [this, fd] { killed_.push_back(fd); };
      return h;
    });
  }
  void TearDown() override {
    shell_.reset();
    for (int fd : raw_) ::close(fd);
  }
  void say(std::size_t host, const json& message) {
    const std::string frame = channel::encode(message).value();
    ASSERT_EQ(::write(raw_.at(host), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // Everything the shell sent the host so far, frame by frame.
  std::vector<json> heard(std::size_t host) {
    std::vector<json> out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(raw_.at(host), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      pending_[host].append(buf, static_cast<std::size_t>(n));
    }
    std::string& p = pending_[host];
    while (p.size() >= 4) {
      const std::uint32_t len = (static_cast<unsigned char>(p[0]) << 24) | (static_cast<unsigned char>(p[1]) << 16) |
                                (static_cast<unsigned char>(p[2]) << 8) | static_cast<unsigned char>(p[3]);
      if (p.size() < 4 + len) break;
      out.push_back(json::parse(p.substr(4, len)));
      p.erase(0, 4 + len);
    }
    return out;
  }
  std::vector<int> raw_;
  std::vector<int> killed_;
  std::map<std::size_t, std::string> pending_;
};

TEST_F(RawHostTest, AHostThatStopsAnsweringWithAWindowOnScreenIsEndedAndReplaced) {
  PageHostSchedule::Options options;
  options.ping_every = std::chrono::milliseconds(100);
  options.answer_wait = std::chrono::milliseconds(600);
  shell_->set_page_host_schedule(options);
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_EQ(raw_.size(), 1u);
  say(0, {{"t", "ready"}});
  // It answers for a while: kept, and its window counts as on screen once it says it showed it.
  std::size_t answered = 0;
  ASSERT_TRUE(spin_until(
      [&] {
        for (const json& m : heard(0)) {
          if (m["t"] == "ping") {
            say(0, {{"t", "pong"}, {"n", m["n"]}});
            ++answered;
          }
          if (m["t"] == "create" && m["label"] == "settings") say(0, {{"t", "shown"}, {"label", "settings"}});
        }
        return answered >= 10;
      },
      5000));
  EXPECT_TRUE(shell_->is_on_screen("settings").value());
  EXPECT_EQ(raw_.size(), 1u);
  EXPECT_TRUE(killed_.empty());

  // Then it stops (a stopped process): ended within the wait and a little, and another started.
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(spin_until([&] { return raw_.size() == 2; }, 5000)) << "a host that stopped answering was kept";
  EXPECT_GE(since.elapsed(), 400);
  EXPECT_LE(since.elapsed(), 3000);
  EXPECT_EQ(killed_, std::vector<int>{raw_[0]}) << "the hung host was not ended";
  bool said = false;
  for (const auto& e : logs_.events()) {
    if (e.message != "The page host stopped answering; ending it") continue;
    said = true;
    EXPECT_EQ(e.level, log::Level::Error);
    EXPECT_EQ(e.field("visible"), nlohmann::ordered_json::array({"settings"}));
    EXPECT_GE(e.field("unanswered_ms")->get<long>(), 600);
  }
  EXPECT_TRUE(said);
  EXPECT_TRUE(logs_.contains(log::Level::Warn, "tovrane_lib::shell", "Page host ended unexpectedly"));
  // The window should be on screen, but nothing draws it until the new host says it does.
  EXPECT_TRUE(shell_->is_visible("settings").value());
  EXPECT_FALSE(shell_->is_on_screen("settings").value());
  say(1, {{"t", "ready"}});
  say(1, {{"t", "shown"}, {"label", "settings"}});
  EXPECT_TRUE(spin_until([&] { return shell_->is_on_screen("settings").value(); }, 2000));
}

TEST_F(RawHostTest, AHostThatStopsAsItsWindowIsHiddenIsEndedUntilItConfirmsTheHide) {
  PageHostSchedule::Options options;
  options.ping_every = std::chrono::milliseconds(100);
  options.answer_wait = std::chrono::milliseconds(600);
  options.linger = std::chrono::milliseconds(60000);
  shell_->set_page_host_schedule(options);
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_EQ(raw_.size(), 1u);
  say(0, {{"t", "ready"}});
  const auto answer_pings = [&](std::size_t host) {
    for (const json& m : heard(host)) {
      if (m["t"] == "ping") say(host, {{"t", "pong"}, {"n", m["n"]}});
      if ((m["t"] == "create" || m["t"] == "show") && m["label"] == "settings") say(host, {{"t", "shown"}, {"label", "settings"}});
    }
  };
  ASSERT_TRUE(spin_until([&] { answer_pings(0); return shell_->is_on_screen("settings").value(); }, 5000));

  // A host that answers after the hide is let be: the window is off the screen.
  ASSERT_TRUE(shell_->hide("settings").ok());
  for (int i = 0; i < 10; ++i) {
    answer_pings(0);
    spin_for(100);
  }
  spin_for(1000);
  EXPECT_EQ(raw_.size(), 1u);
  EXPECT_TRUE(killed_.empty());
  for (const json& m : heard(0)) EXPECT_NE(m["t"], "ping") << "a host with nothing on screen was asked";

  // Shown again, then hidden as the host stops: its frozen window may still be on the screen,
  // so the host is ended all the same.
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { answer_pings(0); return shell_->is_on_screen("settings").value(); }, 5000));
  ASSERT_TRUE(shell_->hide("settings").ok());
  ASSERT_TRUE(spin_until([&] { return !killed_.empty(); }, 5000)) << "a host that stopped as its window was hidden was kept";
  EXPECT_EQ(killed_, std::vector<int>{raw_[0]});
}

TEST_F(RawHostTest, AHostProcessThatOutlivesItsChannelIsKilledAndReapedWhileTheLoopGoesOn) {
  // Real processes that stay until they are killed (or a minute has passed, whatever happens to
  // the test).
  std::vector<pid_t> children;
  shell_->set_page_host_launcher([this, &children](int fd) -> Result<StartedPageHost> {
    raw_.push_back(fd);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      for (;;) ::pause();
    }
    children.push_back(pid);
    StartedPageHost h;
    h.pid = pid;
    h.kill = [this, fd, pid] {
      killed_.push_back(fd);
      ::kill(pid, SIGKILL);
    };
    return h;
  });
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_EQ(raw_.size(), 1u);
  say(0, {{"t", "ready"}});
  ::shutdown(raw_[0], SHUT_RDWR);
  ASSERT_TRUE(spin_until([&] { return !shell_->page_host_running(); }, 5000));
  // The close is taken while the process is still there: its end is not waited for here.
  EXPECT_FALSE(logs_.contains(log::Level::Warn, "tovrane_lib::shell", "Page host ended unexpectedly"));
  ASSERT_TRUE(spin_until([&] { return logs_.contains(log::Level::Warn, "tovrane_lib::shell", "Page host ended unexpectedly"); }, 5000));
  EXPECT_EQ(killed_, std::vector<int>{raw_[0]});
  for (const auto& e : logs_.events()) {
    if (e.message != "Page host ended unexpectedly") continue;
    EXPECT_EQ(e.field("pid"), children[0]);
    EXPECT_EQ(e.field("signal"), "SIGKILL");
    EXPECT_EQ(e.field("channel"), "the peer closed the channel");
  }
  errno = 0;
  EXPECT_EQ(::waitpid(children[0], nullptr, WNOHANG), -1) << "not reaped";
  EXPECT_EQ(errno, ECHILD);
  // The window still wants a host: the next one starts once the last has gone.
  ASSERT_TRUE(spin_until([&] { return raw_.size() == 2; }, 5000));
  shell_.reset();
  for (pid_t pid : children) ::kill(pid, SIGKILL);
}

TEST_F(RawHostTest, TimerStatesPostedWhileTheMainThreadIsHeldUpGoToTheHostAsTheNewestOnly) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_EQ(raw_.size(), 1u);
  say(0, {{"t", "ready"}});
  spin_for(200);
  (void)heard(0);

  // The timer's thread goes on while the main thread does not turn.
  std::thread timer([&] {
    for (int remaining = 20; remaining >= 16; --remaining) {
      shell_->emit_event("timer-update", json{{"remainingSeconds", remaining}});
      shell_->emit_event("pre-break-warning", json{{"remainingSeconds", remaining}});
      if (remaining == 18) shell_->emit_event("settings-changed", json{{"remainingSeconds", -1}});
    }
  });
  timer.join();
  spin_for(300);
  std::vector<std::string> sent;
  for (const json& m : heard(0)) {
    if (m["t"] != "event") continue;
    sent.push_back(m["event"].get<std::string>() + " " + json::parse(m["payload"].get<std::string>())["remainingSeconds"].dump());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"settings-changed -1", "timer-update 16", "pre-break-warning 16"}));
}

TEST_F(RawHostTest, AHostWithNothingOnScreenIsNotAsked) {
  PageHostSchedule::Options options;
  options.ping_every = std::chrono::milliseconds(100);
  options.answer_wait = std::chrono::milliseconds(300);
  options.linger = std::chrono::milliseconds(5000);
  shell_->set_page_host_schedule(options);
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->eval_script("settings", "void 0;").ok());  // a hidden page made ahead of its need
  ASSERT_EQ(raw_.size(), 1u);
  say(0, {{"t", "ready"}});
  spin_for(1000);
  EXPECT_EQ(raw_.size(), 1u);
  EXPECT_TRUE(killed_.empty());
  for (const json& m : heard(0)) EXPECT_NE(m["t"], "ping");
}

TEST_F(RawHostTest, AMessageOfAKindTheShellDoesNotTakeEndsTheHostWhetherOrNotItNamesAWindow) {
  ASSERT_TRUE(shell_->create_window(settings_window()).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  const std::vector<json> cases = {
      {{"t", "format_disk"}, {"label", "settings"}},
      {{"t", "format_disk"}},
      {{"t", "moved"}, {"x", 1}, {"y", 2}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].dump());
    ASSERT_EQ(raw_.size(), i + 1);
    say(i, {{"t", "ready"}});
    say(i, cases[i]);
    ASSERT_TRUE(spin_until([&] { return raw_.size() == i + 2; }, 5000)) << "the host was kept";
    EXPECT_EQ(killed_.back(), raw_[i]);
  }
  std::size_t said = 0;
  for (const auto& e : logs_.events()) {
    if (e.message == "The page host sent a message this shell does not take; ending it") ++said;
  }
  EXPECT_EQ(said, cases.size());
}

}  // namespace
}  // namespace tovrane::shell
