// The page-facing operations of the shell's services: each acts for the calling window only and
// answers exactly once.
#include "app/crash_bridge_service.h"
#include "app/page_services.h"
#include "app/updater_installer.h"
#include "diagnostics/crash_reporting.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tovrane {
namespace {

using nlohmann::json;

// Stays empty until the responder runs, which lets a test tell a missing answer from a refusal.
// The pair holds the success flag and the answer as JSON text.
struct Answer {
  std::optional<std::pair<bool, std::string>> got;
};

// The responder keeps a reference to the caller's answer, so that object must outlive the call. A
// second answer fails the test and returns before it can overwrite the first. The call's name
// stays unset, as the handlers get the operation as a separate argument.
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

// Takes everything and reports success, so whatever reaches its lists has passed the checks of the
// service in front of it, and a refusal that a test sees cannot come from here.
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

// No dialog appears: open answers at once with an empty choice, and confirm answers no. The
// callbacks have to be called, because a page call waiting on them would otherwise get no answer.
class RecordingDialogs : public shell::Dialogs {
 public:
  void open(const shell::OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override {
    opened.push_back(options.title);
    done({});
  }
  void message(std::string_view, std::string_view) override {}
  void confirm(std::string_view, std::string_view, std::function<void(bool)> done) override { done(false); }
  std::vector<std::string> opened;
};

class PageServicesTest : public ::testing::Test {
 protected:
  PageServicesTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context())) {
    host_->add_window("settings", true);
    // Placed at 100,200 with a size of 300 by 100; the position tests count on these numbers.
    host_->add_window("mini-panel", true).logical = {100, 200, 300, 100};
    host_->set_monitors({shell::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
  }
  ~PageServicesTest() override { executor_->stop(); }

  // The answer lives in this stack frame, so the service must answer before h returns. Operations
  // that answer from the blocking pool, such as the file reads, cannot be tested through it.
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
  // The label in the arguments names the settings window, yet the mini panel is hidden: the
  // caller's own label decides. An operation with no result answers with JSON null.
  EXPECT_EQ(run(h, "hide", "mini-panel", {{"label", "settings"}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"hide mini-panel"});
  EXPECT_TRUE(host_->window("settings")->visible);
  EXPECT_EQ(run(h, "is_visible", "mini-panel"), std::make_pair(true, std::string("false")));
  EXPECT_EQ(run(h, "outer_position", "mini-panel"), std::make_pair(true, std::string(R"({"x":100,"y":200})")));
  EXPECT_EQ(run(h, "get_all_windows", "settings"), std::make_pair(true, std::string(R"(["settings","mini-panel"])")));
  EXPECT_FALSE(run(h, "set_size", "settings").first);
}

// A card is read out from its own window only, and only a notification card is: any other window
// (the settings page naming a card, say) is refused, and so is a text that is not one.
TEST_F(PageServicesTest, OnlyANotificationCardIsAnnouncedAndOnlyByItself) {
  shell::WindowConfig card;
  card.label = "prebreak";
  card.notification = true;
  ASSERT_TRUE(host_->create_window(card).ok());
  // Creating the card may leave a call of its own, so the list starts afresh for the comparison at
  // the end.
  host_->clear_calls();
  auto h = window_service(app_);
  EXPECT_EQ(run(h, "announce", "prebreak", {{"text", "Short break is coming soon"}}),
            std::make_pair(true, std::string("null")));
  const auto refused = run(h, "announce", "settings", {{"text", "Short break is coming soon"}, {"label", "prebreak"}});
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("not a notification card"), std::string::npos) << refused.second;
  struct Case {
    const char* what;
    json args;
  };
  // Each of these is refused with the same message, including the number, which is not turned into
  // text.
  for (const Case& c : std::vector<Case>{{"no text", json::object()},
                                         {"an empty text", {{"text", ""}}},
                                         {"a text too long to read out", {{"text", std::string(1001, 'a')}}},
                                         {"a number", {{"text", 5}}}}) {
    const auto answer = run(h, "announce", "prebreak", c.args);
    EXPECT_FALSE(answer.first) << c.what;
    EXPECT_NE(answer.second.find("a text is required"), std::string::npos) << c.what << ": " << answer.second;
  }
  // The attempt from the settings page is listed under its own label, so it did reach the host
  // before it was refused, and the "prebreak" in its arguments had no effect. The four bad texts
  // never got as far as the host.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"announce prebreak Short break is coming soon",
                                                      "announce settings Short break is coming soon"}));
}

TEST_F(PageServicesTest, PositionerMovesTheCallerOnItsWorkArea) {
  auto h = positioner_service(app_);
  EXPECT_TRUE(run(h, "move_window", "mini-panel", {{"position", "BottomRight"}}).first);
  // Bottom right of the 1920 by 1040 work area for a window of 300 by 100: 1920 - 300 = 1620 and
  // 1040 - 100 = 940. Measured on the full height of 1080, the second number would be 980.
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"set_physical_bounds mini-panel 1620,940"});
  EXPECT_FALSE(run(h, "move_window", "mini-panel", {{"position", "Somewhere"}}).first);
}

TEST_F(PageServicesTest, ProcessExitAsksTheShellToExit) {
  auto h = process_service(app_);
  // The fake host writes down the code and the process lives on, so the call can still be answered
  // after the exit is asked for.
  EXPECT_EQ(run(h, "exit", "settings", {{"code", 3}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(host_->exit_codes(), std::vector<int>{3});
}

TEST_F(PageServicesTest, OpenerAndNotificationsCheckWhatTheyAreGiven) {
  auto opener = std::make_shared<RecordingOpener>();
  auto scope = std::make_shared<shell::FsScope>(std::vector<std::filesystem::path>{"/tmp/tovrane-scope-root"});
  auto h = opener_service(opener, scope);
  EXPECT_TRUE(run(h, "open_url", "settings", {{"url", "https://example.com/help"}}).first);
  EXPECT_FALSE(run(h, "open_url", "settings", json::object()).first);
  // The path lies outside the scope's only root, so the service refuses it and the opener never
  // hears of it, as the empty revealed list shows.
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
  // A char array and not a pointer to a literal, as mkdtemp writes the chosen name into it.
  char tmpl[] = "/tmp/tovrane-ws-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto store = std::make_shared<shell::WindowStateStore>(dir / ".window-state.json",
                                                          [](std::string_view l) { return l == "mini-panel"; });
  store->record_position("mini-panel", {5, 6});
  auto h = window_state_service(app_, store);
  // Settings is refused although the label it names has a saved position. The mini panel, which
  // sends no label, gets its own position back.
  EXPECT_FALSE(run(h, "restore_state", "settings", {{"label", "mini-panel"}}).first);
  EXPECT_TRUE(run(h, "restore_state", "mini-panel").first);
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"set_physical_bounds mini-panel 5,6"});
  EXPECT_TRUE(run(h, "save_window_state", "mini-panel").first);
  EXPECT_EQ(store->saved_position("mini-panel"), (shell::PhysicalPoint{5, 6}));
  EXPECT_TRUE(std::filesystem::exists(dir / ".window-state.json"));
  std::filesystem::remove_all(dir);
}

// A window is granted only services the program registers: with every service the build and
// the set-up can give, each granted service answers.
TEST_F(PageServicesTest, EveryGrantedServiceIsRegistered) {
  char tmpl[] = "/tmp/tovrane-grants-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  // Each optional service is filled in, since one left out may not be registered and its grant
  // would then be reported below.
  ShellServices services;
  services.opener = std::make_shared<RecordingOpener>();
  services.notifier = std::make_shared<RecordingNotifier>();
  services.dialogs = std::make_shared<RecordingDialogs>();
  services.fs = std::make_shared<shell::FsScope>(std::vector<std::filesystem::path>{dir});
  services.autostart = std::make_shared<shell::Autostart>(dir / "autostart.desktop", "Tovrane", "/bin/true",
                                                          std::vector<std::string>{});
  services.window_state = std::make_shared<shell::WindowStateStore>(
      dir / ".window-state.json", [](std::string_view l) { return l == "settings"; });
  services.updater = true;
  services.crash_bridge = true;
  std::set<std::string> registered;
  register_page_services([&](const std::string& name, shell::ServiceHandler) { registered.insert(name); }, app_,
                         services,
                         {.updater = linux_updater_installer(),
                          .crash_bridge = page_crash_bridge_installer([] { return crash::current_client(); })});
  // Checks that what is granted is registered. The opposite, that a registered service has an
  // entry in the grants, is asserted by the sweep in the next test.
  for (const auto& [service, operations] : build_app_context().capability.grants) {
    EXPECT_TRUE(registered.count(service)) << service << " is granted and never registered";
  }
  std::filesystem::remove_all(dir);
}

// Every registered service, every operation the windows may call, with arguments of every wrong
// shape: each call is answered once, by the service, and none ends the process with an uncaught
// error. Where an operation reads an argument, a wrongly typed one is refused rather than read as
// a default.
TEST_F(PageServicesTest, WronglyTypedArgumentsAreAnsweredByEveryServiceAndNeverThrow) {
  char tmpl[] = "/tmp/tovrane-sweep-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  ShellServices services;
  auto opener = std::make_shared<RecordingOpener>();
  auto notifier = std::make_shared<RecordingNotifier>();
  auto dialogs = std::make_shared<RecordingDialogs>();
  services.opener = opener;
  services.notifier = notifier;
  services.dialogs = dialogs;
  services.fs = std::make_shared<shell::FsScope>(std::vector<std::filesystem::path>{dir});
  services.autostart = std::make_shared<shell::Autostart>(dir / "autostart.desktop", "Tovrane", "/bin/true",
                                                          std::vector<std::string>{});
  services.window_state = std::make_shared<shell::WindowStateStore>(
      dir / ".window-state.json", [](std::string_view l) { return l == "settings"; });
  services.crash_bridge = true;
  std::map<std::string, shell::ServiceHandler> registered;
  register_page_services([&](const std::string& name, shell::ServiceHandler h) { registered[name] = std::move(h); },
                         app_, services,
                         {.updater = linux_updater_installer(),
                          .crash_bridge = page_crash_bridge_installer([] { return crash::current_client(); })});
  // A lower bound, so that the sweep cannot pass by having hardly any service to call.
  ASSERT_GE(registered.size(), 11u);

  // The operations that read arguments; every other one takes none.
  const std::set<std::string> reads_arguments = {
      "event|emit", "event|emit_to", "fs|exists", "fs|read_dir", "fs|read_file", "fs|read_text_file",
      "fs|read_text_file_lines", "fs|read_text_file_lines_next", "dialog|open", "notification|notify",
      "notification|show", "opener|open_url", "opener|reveal_item_in_dir", "process|exit", "positioner|move_window",
      "positioner|move_window_constrained", "window-state|restore_state", "window|set_always_on_top",
      "window|set_decorations", "window|announce", "crash-report|envelope", "crash-report|breadcrumb"};
  // Each key a service reads, with a value of another type than it expects.
  const json mistyped = {
      {"event", 1}, {"target", false}, {"path", 7}, {"url", json::array()}, {"title", 5}, {"body", 6},
      {"code", "x"}, {"position", 3}, {"label", 4}, {"value", "yes"}, {"envelope", 2}, {"breadcrumb", "b"},
      {"defaultPath", 1}, {"directory", "no"}, {"multiple", 2}, {"filters", "x"}, {"text", 8}};
  // refused_when_read says whether an operation that reads arguments must refuse this shape. It is
  // false for the two shapes with mistyped options, where a refusal and an acceptance are both
  // taken as long as there is one answer.
  struct Shape {
    std::string name;
    shell::PageArgs args;
    bool refused_when_read;
  };
  std::vector<Shape> shapes = {
      {"bytes", {nullptr, true, {}}, true},
      {"null", {nullptr, false, {}}, true},
      {"number", {5, false, {}}, true},
      {"text", {"x", false, {}}, true},
      {"list", {json::array({1, 2}), false, {}}, true},
      {"mistyped keys", {mistyped, false, {}}, true},
      {"mistyped options", {{{"options", {{"title", 5}, {"multiple", "x"}}}, {"path", json::object()}}, false, {}}, false},
      {"mistyped filters", {{{"options", {{"filters", json::array({1, {{"name", 2}, {"extensions", {3}}}})}}}}, false, {}},
       false},
  };

  // The mutex and the answers are shared with the responder, which may run on a pool thread while
  // this entry is moved about in a growing vector. Each answer is added to the list, so a double
  // answer shows as a size of 2.
  struct Pending {
    std::string what;
    bool expect_refusal;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<bool>> answers = std::make_shared<std::vector<bool>>();
  };
  std::vector<Pending> pending;
  // Binding the reference to a member of the temporary context keeps the whole context alive for
  // the rest of the test.
  const auto& grants = build_app_context().capability.grants;
  for (const auto& [service, handler] : registered) {
    auto ops = grants.find(service);
    // The operations to call come from the grants, so a registered service without an entry could
    // not be swept and stops the test.
    ASSERT_NE(ops, grants.end()) << service;
    for (const std::string& op : ops->second) {
      if (service == "process" && op == "restart") continue;  // takes no arguments and restarts
      for (const Shape& shape : shapes) {
        // The dialog's shapes carry no exit code: an exit would be right for them.
        if (service == "process" && !shape.refused_when_read) continue;
        const std::string key = service + "|" + op;
        const bool refused = shape.refused_when_read && reads_arguments.count(key) > 0;
        auto send = [&](const std::string& how, bool through_shell) {
          // Through the shell, arguments that are not an object must be refused even by an
          // operation that reads none: "null" sent to window|hide expects a refusal, although
          // refused is false for it. "mistyped keys" is an object, so there window|hide may answer
          // either way.
          Pending p{key + " with " + shape.name + how, refused || (through_shell && !shape.args.value.is_object())};
          shell::PageCall c;
          c.label = "settings";
          c.name = "plugin:" + key;
          c.args = shape.args;
          // Copies of the two pointers are captured rather than p itself, which is moved into the
          // list below and gone by the time a late answer comes.
          c.responder = std::make_shared<shell::Responder>([m = p.mutex, a = p.answers](bool ok, std::string) {
            std::lock_guard lock(*m);
            a->push_back(ok);
          });
          if (through_shell) shell::serve_service_call(handler, op, std::move(c));
          else EXPECT_NO_THROW(handler(op, std::move(c))) << p.what << " threw";
          pending.push_back(std::move(p));
        };
        // As the shell serves it, and, for arguments of the shape the shell lets through, the
        // service alone: its own reading never throws either.
        send("", true);
        if (shape.args.value.is_object()) send(" (service alone)", false);
      }
    }
  }
  // The file reads answer from the blocking pool.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each entry is read under its own lock, since pool threads may still be adding to it.
  auto all_answered = [&] {
    for (const Pending& p : pending) {
      std::lock_guard lock(*p.mutex);
      if (p.answers->empty()) return false;
    }
    return true;
  };
  // Running out of time is not reported here: the size check below then finds an entry with 0
  // answers and names it.
  while (!all_answered() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const Pending& p : pending) {
    std::lock_guard lock(*p.mutex);
    ASSERT_EQ(p.answers->size(), 1u) << p.what;
    // An entry without expect_refusal may be answered either way; for it only the single answer
    // counts.
    if (p.expect_refusal) {
      EXPECT_FALSE(p.answers->front()) << p.what << " was taken";
    }
  }
  // None of the badly shaped arguments got through to a dialog, a notification or an opened link.
  EXPECT_TRUE(dialogs->opened.empty());
  EXPECT_TRUE(notifier->sent.empty());
  EXPECT_TRUE(opener->opened.empty());
  // rfind with position 0 looks at the start of the text only, so this is a prefix test: a call
  // such as "exit 0" fails it, whatever the code.
  for (const std::string& call : host_->calls()) EXPECT_EQ(call.rfind("exit", 0), std::string::npos) << call;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrane
