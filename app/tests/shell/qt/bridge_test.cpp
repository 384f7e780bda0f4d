// The page bridge in a real web view (offscreen): who is calling, which pages hear events, and
// where a page may go.
#include "context/app_context.h"
#include "shell/application.h"
#include "shell/qt/main/qt_shell.h"
#include "shell/qt/in_process_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace tovrane::shell {
namespace {

using nlohmann::json;

// Runs a QtShell and its page host on one event loop and makes the web pages report back to the
// tests. A test opens a window, then runs a script in it that calls window.__TOVRANE__.invoke; the
// fixture's command handler stores the call in calls_ and answers "pong", and the test looks the
// call up by name. Work between shell and page moves only while the loop turns, so a test spins
// before it checks what a page did. A window must be opened before scripts or events are sent to
// it.
QApplication& bridge_qt_app() { return testing::shell_qt_app(); }
// Gives false on a timeout and fails nothing by itself, so a caller that depends on the condition
// has to assert the result.
bool bridge_spin_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  return testing::spin_until(done, timeout_ms);
}
// Turns the loop for the whole time given. Tests use it where something must not happen, since
// there is no condition to wait for.
void bridge_spin_for(int ms) { testing::spin_for(ms); }

class BridgeTest : public ::testing::Test {
 protected:
  // The application comes first because Qt widgets cannot be made without one. The launcher and
  // the callbacks are set before a test creates its first window, so no page load or call goes
  // unrecorded.
  void SetUp() override {
    bridge_qt_app();
    shell_ = std::make_unique<QtShell>();
    shell_->set_page_host_launcher(host_.launcher());
    const AppContext ctx = build_app_context();
    // The context is captured by value: the check is called long after SetUp has returned and its
    // local is gone.
    shell_->set_permission_check([ctx](const std::string& l, const std::string& s, const std::string& o) {
      return ctx.is_allowed(l, s, o);
    });
    shell_->set_page_loaded_hook([this](const std::string& label, bool) { loaded_[label] = true; });
    shell_->set_command_handler([this](PageCall call) {
      // Returning false means that no such command exists, which the page sees as a rejected
      // promise. The call is not recorded either, so a test cannot wait for it by this name.
      if (call.name == "unknown_here") return false;
      calls_.push_back(call);
      call.responder->resolve(json("pong"));
      return true;
    });
  }
  // The shell goes before the other members, because its callbacks write to loaded_ and calls_,
  // which are declared after it and would otherwise be destroyed first.
  void TearDown() override { shell_.reset(); }

  // Creates a hidden window and returns once its page has loaded. A failed ASSERT leaves only this
  // helper; the test that called it carries on.
  void open(const std::string& label) {
    WindowConfig c;
    c.label = label;
    c.url = "/";
    c.visible = false;
    ASSERT_TRUE(shell_->create_window(c).ok());
    // A hidden window makes its page when it is first needed: a script needs it.
    ASSERT_TRUE(shell_->eval_script(label, "void 0;").ok());
    // Looking up an unknown label inserts false, so the wait starts correctly. The entry is not
    // set back later, so it tells of the first load only.
    ASSERT_TRUE(bridge_spin_until([&] { return loaded_[label]; })) << "page of " << label << " did not load";
  }
  // Waits for a call named `name` and returns it.
  std::optional<PageCall> wait_call(const std::string& name, int timeout_ms = 20000) {
    // The search starts at the oldest call, so a call that arrived before the wait also counts; a
    // test that reuses a name clears calls_ first. The result is a copy, which stays valid when
    // calls_ grows, and is empty after a timeout.
    std::optional<PageCall> found;
    bridge_spin_until([&] {
      for (auto& c : calls_) {
        if (c.name == name) {
          found = c;
          return true;
        }
      }
      return false;
    }, timeout_ms);
    return found;
  }

  // Declared before shell_, so it is destroyed after the shell that uses its launcher.
  testing::InProcessHost host_;
  std::unique_ptr<QtShell> shell_;
  std::map<std::string, bool> loaded_;
  // In order of arrival, which the event tests rely on.
  std::vector<PageCall> calls_;
};

TEST_F(BridgeTest, TheCallerIsTheWindowTheShellKnowsNotWhatThePageClaims) {
  open("overlay-0");
  // The page names another window in its arguments. The second invoke runs only once the first
  // promise is resolved, and carries the answer back to where the test can see it.
  ASSERT_TRUE(shell_->eval_script("overlay-0",
      "window.__TOVRANE__.invoke('ping', {label: 'settings', window: 'settings', n: 1})"
      "  .then(v => window.__TOVRANE__.invoke('answered', {value: v}))").ok());
  auto ping = wait_call("ping");
  ASSERT_TRUE(ping);
  // The false label stays in the arguments as plain data, while the call's own label is that of
  // the window it came from.
  EXPECT_EQ(ping->label, "overlay-0");
  EXPECT_EQ(ping->args.value["n"], 1);
  auto answered = wait_call("answered");
  ASSERT_TRUE(answered) << "the page's call was not settled";
  EXPECT_EQ(answered->args.value["value"], "pong");
}

TEST_F(BridgeTest, UnknownCommandIsRejectedWithItsName) {
  open("settings");
  // The handler turns this name down, so the promise rejects and the catch sends the error text
  // back under a name that is recorded.
  ASSERT_TRUE(shell_->eval_script("settings",
      "window.__TOVRANE__.invoke('unknown_here', {}).catch(e => window.__TOVRANE__.invoke('rejected', {text: e}))").ok());
  auto rejected = wait_call("rejected");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->args.value["text"], "Command unknown_here not found");
}

TEST_F(BridgeTest, EventsReachOnlyWindowsThatListenAndMayListen) {
  // Three cases: settings listens and may, prebreak is open but does not listen, and cursor-badge
  // tries to listen without permission.
  open("settings");
  open("prebreak");
  open("cursor-badge");
  ASSERT_TRUE(shell_->eval_script("settings",
      "window.__TOVRANE__.listen('timer-update', p => window.__TOVRANE__.invoke('heard', {payload: p}))"
      "  .then(() => window.__TOVRANE__.invoke('listening', {}))").ok());
  ASSERT_TRUE(shell_->eval_script("cursor-badge",
      "window.__TOVRANE__.listen('timer-update', p => window.__TOVRANE__.invoke('heard', {payload: p}))"
      "  .catch(e => window.__TOVRANE__.invoke('refused', {text: e}))").ok());
  // Sent from the listen promise's then, so the listener is registered by now. An event emitted
  // earlier could miss it.
  ASSERT_TRUE(wait_call("listening"));
  auto refused = wait_call("refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->args.value["text"], "event.listen not allowed for window cursor-badge");

  shell_->emit_event("timer-update", json{{"state", "working"}, {"remainingSeconds", 42}});
  auto heard = wait_call("heard");
  ASSERT_TRUE(heard);
  // The wait above ends at the first delivery. The extra time lets a second one, or one to a wrong
  // window, arrive and be counted.
  bridge_spin_for(300);
  int heard_count = 0;
  for (auto& c : calls_) {
    if (c.name != "heard") continue;
    ++heard_count;
    EXPECT_EQ(c.label, "settings");
    EXPECT_EQ(c.args.value["payload"]["remainingSeconds"], 42);
  }
  EXPECT_EQ(heard_count, 1);
}

TEST_F(BridgeTest, TimerStatesThatArriveTogetherReachThePageAsTheNewestInTheirPlace) {
  open("settings");
  ASSERT_TRUE(shell_->eval_script("settings",
      "for (const e of ['timer-update', 'pre-break-warning', 'settings-changed'])"
      "  window.__TOVRANE__.listen(e, p => window.__TOVRANE__.invoke('heard', {event: e, payload: p}));"
      "window.__TOVRANE__.invoke('listening', {})").ok());
  ASSERT_TRUE(wait_call("listening"));
  // Here "listening" is sent right after the listen calls, without waiting for their promises, so
  // the loop turns a little longer to let them settle.
  bridge_spin_for(300);

  // Sent while the host's loop does not turn: they wait in the channel together.
  auto tick = [&](int remaining) {
    shell_->emit_event("timer-update", json{{"state", "working"}, {"remainingSeconds", remaining}});
    shell_->emit_event("pre-break-warning", json{{"kind", "short"}, {"remainingSeconds", remaining}});
  };
  // The loop does not turn from here to the last tick. The states 25, 24 and 23 shrink to 23 and,
  // after the two settings events, 22 and 21 shrink to 21. With two timer events per group and
  // both settings events, that makes six deliveries from twelve sent.
  tick(25);
  tick(24);
  tick(23);
  shell_->emit_event("settings-changed", json{{"n", 1}});
  shell_->emit_event("settings-changed", json{{"n", 2}});
  tick(22);
  tick(21);
  ASSERT_TRUE(bridge_spin_until([&] {
    return std::count_if(calls_.begin(), calls_.end(), [](const PageCall& c) { return c.name == "heard"; }) >= 6;
  }));
  // Six is only the least to wait for; a delivery too many would show up during this time.
  bridge_spin_for(300);
  std::vector<std::string> heard;
  for (auto& c : calls_) {
    if (c.name != "heard") continue;
    // A const json must not be indexed with a key it lacks, so "n" is tested for before either
    // value is read.
    const json& p = c.args.value["payload"];
    heard.push_back(c.args.value["event"].get<std::string>() + " " +
                    (p.contains("n") ? p["n"].dump() : p["remainingSeconds"].dump()));
  }
  // No second already past flashes by; events that are not states all arrive; nothing newer
  // is overtaken by something older.
  EXPECT_EQ(heard, (std::vector<std::string>{"timer-update 23", "pre-break-warning 23", "settings-changed 1",
                                             "settings-changed 2", "timer-update 21", "pre-break-warning 21"}));

}

TEST_F(BridgeTest, NavigationToAnotherOriginIsRefused) {
  open("settings");
  EXPECT_FALSE(shell_->navigate("settings", "https://example.com/").ok());
  EXPECT_FALSE(shell_->navigate("settings", "file:///etc/passwd").ok());
  // The page's own attempts give the test no status, so they are judged by their effect: after
  // half a second the address and the list of windows are unchanged.
  ASSERT_TRUE(shell_->eval_script("settings", "location.href = 'https://example.com/'; window.open('https://example.org/')").ok());
  bridge_spin_for(500);
  EXPECT_EQ(shell_->current_url("settings").value(), "tovrane://app/");
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"settings"});
  // A path alone stays within the app's origin and is accepted. The address changes later, hence
  // the wait.
  ASSERT_TRUE(shell_->navigate("settings", "/settings?x=1").ok());
  ASSERT_TRUE(
      bridge_spin_until([&] { return shell_->current_url("settings").value() == "tovrane://app/settings?x=1"; }));
}

TEST_F(BridgeTest, AMainFrameSentToABlankOrSrcdocDocumentComesBack) {
  open("settings");
  ASSERT_TRUE(bridge_spin_until([&] { return shell_->current_url("settings").value() == "tovrane://app/"; }));
  for (const char* address : {"about:blank", "about:srcdoc"}) {
    // Without this, the "back" call of the first address would satisfy the wait for the second.
    calls_.clear();
    ASSERT_TRUE(shell_->eval_script("settings", std::string("location.href = '") + address + "'").ok());
    // Gives the page time to leave. Checked at once, the condition below could hold simply because
    // nothing had moved yet.
    bridge_spin_for(800);
    ASSERT_TRUE(bridge_spin_until([&] {
      return shell_->current_url("settings").value() == "tovrane://app/" && host_.window("settings") &&
             host_.window("settings")->page_url() == QUrl("tovrane://app/");
    })) << address;
    // The page is whole again: its bridge answers.
    ASSERT_TRUE(bridge_spin_until([&] {
      // Refused while the page is still loading; the next round asks again.
      (void)shell_->eval_script("settings", "window.__TOVRANE__ && window.__TOVRANE__.invoke('back', {})");
      // Turns the loop inside the condition, so the script is sent about ten times a second rather
      // than on every pass.
      bridge_spin_for(100);
      for (auto& c : calls_) {
        if (c.name == "back") return true;
      }
      return false;
    })) << address;
  }
}

TEST_F(BridgeTest, WindowOpenMakesNoPageAndKeepsNone) {
  open("settings");
  // Counts the web pages under all top-level widgets. This works because the page host lives in
  // the test's own process.
  const auto pages = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += static_cast<int>(w->findChildren<QWebEnginePage*>().size());
    return n;
  };
  const int before = pages();
  ASSERT_TRUE(shell_->eval_script("settings",
      "for (let i = 0; i < 40; i++) window.open(i % 2 ? 'about:blank' : undefined);"
      "window.open('tovrane://app/settings'); window.open('https://example.org/');"
      "window.__TOVRANE__.invoke('opened', {})").ok());
  // The script sends this after its last window.open, so all 42 attempts have been made. The wait
  // that follows leaves time for short-lived pages to go.
  ASSERT_TRUE(wait_call("opened"));
  bridge_spin_for(800);
  EXPECT_EQ(pages(), before);
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"settings"});
}

TEST_F(BridgeTest, ArgumentsTheReaderCannotTakeCarryItsReason) {
  open("settings");
  // The page sees a high surrogate without its partner, which is no valid character. The call
  // still arrives, with null arguments and the reason in error.
  ASSERT_TRUE(shell_->eval_script("settings", "window.__TOVRANE__.invoke('lone', {text: 'a\\ud800b'})").ok());
  auto lone = wait_call("lone");
  ASSERT_TRUE(lone);
  EXPECT_TRUE(lone->args.value.is_null());
  // The reader's own reason, with where it stopped.
  EXPECT_NE(lone->args.error.find(" at line 1 column "), std::string::npos) << lone->args.error;
  // The pair d83d de00 is one character, U+1F600, whose UTF-8 bytes are F0 9F 98 80.
  ASSERT_TRUE(shell_->eval_script("settings", "window.__TOVRANE__.invoke('fine', {text: 'a\\ud83d\\ude00b'})").ok());
  auto fine = wait_call("fine");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->args.error, "");
  // The literal is split before the b, which would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(fine->args.value["text"], std::string("a\xF0\x9F\x98\x80" "b"));
}

TEST_F(BridgeTest, CloseRequestCanBeRefusedAndDestroyNeverAsks) {
  std::vector<std::string> events;
  shell_->add_window_event_listener([&](const std::string& label, WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) {
      events.push_back("close " + label);
      // Only settings refuses. light-break is asked too but goes on to be destroyed.
      if (label == "settings") e.prevent_close();
    } else if (e.kind == WindowEvent::Kind::Destroyed) {
      events.push_back("destroyed " + label);
    }
  });
  open("settings");
  open("light-break");
  open("onboarding");
  // Succeeds although the listener keeps the window: the status does not tell whether it closed.
  ASSERT_TRUE(shell_->close("settings").ok());
  ASSERT_TRUE(shell_->close("light-break").ok());
  ASSERT_TRUE(shell_->destroy("onboarding").ok());
  // Checked without turning the loop, so the listeners must have run inside the calls above.
  // onboarding has no "close" entry because destroy does not ask.
  EXPECT_EQ(events, (std::vector<std::string>{"close settings", "close light-break", "destroyed light-break",
                                              "destroyed onboarding"}));
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"settings"});
  EXPECT_FALSE(shell_->hide("light-break").ok());
}

TEST_F(BridgeTest, WindowOperationsAndBounds) {
  WindowConfig c;
  c.label = "mini-panel";
  c.url = "/mini-panel";
  c.visible = false;
  c.size = {320, 120};
  c.position = LogicalPoint{40, 50};
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  ASSERT_TRUE(shell_->create_window(c).ok());
  EXPECT_FALSE(shell_->create_window(c).ok()) << "labels are unique";
  EXPECT_FALSE(shell_->is_visible("mini-panel").value());
  ASSERT_TRUE(shell_->show_without_activating("mini-panel").ok());
  EXPECT_TRUE(shell_->is_visible("mini-panel").value());
  auto logical = shell_->logical_bounds("mini-panel").value();
  EXPECT_EQ(logical.width, 320);
  EXPECT_EQ(logical.height, 120);
  auto monitors = shell_->monitors();
  ASSERT_FALSE(monitors.empty());
  // Logical sizes times this factor give physical ones: 320 at a scale of 1.5 would be 480.
  const double scale = shell_->current_monitor("mini-panel").value().scale_factor;
  auto physical = shell_->physical_bounds("mini-panel").value();
  EXPECT_EQ(physical.width, static_cast<std::uint32_t>(320 * scale));
  ASSERT_TRUE(shell_->set_physical_bounds("mini-panel", PhysicalRect{100, 200, 400, 150}).ok());
  // Only the size is compared after the move, not the position.
  physical = shell_->physical_bounds("mini-panel").value();
  EXPECT_EQ(physical.width, 400u);
  EXPECT_EQ(physical.height, 150u);
  ASSERT_TRUE(shell_->set_always_on_top("mini-panel", false).ok());
  ASSERT_TRUE(shell_->hide("mini-panel").ok());
  EXPECT_FALSE(shell_->is_visible("mini-panel").value());
  EXPECT_TRUE(shell_->primary_monitor().has_value());
}

// A screen reader hears a notification card through the shell; any other window, and a window
// that is not there, is refused with the reason.
TEST_F(BridgeTest, OnlyANotificationCardIsAnnounced) {
  WindowConfig card;
  card.label = "prebreak";
  card.url = "/prebreak";
  card.visible = false;
  card.focusable = false;
  card.notification = true;
  ASSERT_TRUE(shell_->create_window(card).ok());
  // A copy, so that apart from label and address only the notification flag differs from the card.
  WindowConfig plain = card;
  plain.label = "settings";
  plain.url = "/settings";
  plain.notification = false;
  ASSERT_TRUE(shell_->create_window(plain).ok());

  EXPECT_TRUE(shell_->announce("prebreak", "Short break is coming soon").ok());
  const Status refused = shell_->announce("settings", "Short break is coming soon");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "window settings is not a notification card: only a card is announced");
  // No window of this label was created in this test.
  EXPECT_FALSE(shell_->announce("light-break", "Take a Short Break").ok());
}

}  // namespace
}  // namespace tovrane::shell
