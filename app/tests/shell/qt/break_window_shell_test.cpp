// What the break windows need of the Qt shell, in real web views (offscreen): scripts that reach
// the page being loaded, a start-up script and background colour of their own, hidden pages
// that cost nothing, and fixed-size windows that still move to a monitor's bounds.
#include "context/app_context.h"
#include "shell/application.h"
#include "shell/qt/in_process_host.h"
#include "shell/qt/main/qt_shell.h"
#include "shell/qt/page_host/web_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace tovrane::shell {
namespace {

using nlohmann::json;

QApplication& qt_app() { return testing::shell_qt_app(); }
using testing::spin_for;
using testing::spin_until;

class BreakWindowShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    shell_ = std::make_unique<QtShell>();
    shell_->set_page_host_launcher(host_.launcher());
    const AppContext ctx = build_app_context();
    shell_->set_permission_check([ctx](const std::string& l, const std::string& s, const std::string& o) {
      return ctx.is_allowed(l, s, o);
    });
    shell_->set_page_loaded_hook([this](const std::string& label, bool) { loaded_[label] = true; });
    shell_->set_command_handler([this](PageCall call) {
      calls_.push_back(call);
      call.responder->resolve_null();
      return true;
    });
  }
  void TearDown() override { shell_.reset(); }

  WindowConfig overlay(const std::string& label) {
    WindowConfig c;
    c.label = label;
    c.url = "/";
    c.visible = false;
    c.resizable = false;
    c.decorations = false;
    c.size = {640, 480};
    c.background = Rgba{0x0F, 0x20, 0x27, 0xFF};
    c.freeze_when_hidden = true;
    return c;
  }
  // The window as the page host made it, once the host has been told of it.
  WebWindow* window(const std::string& label) {
    spin_until([&] { return host_.window(label) != nullptr; }, 10000);
    return host_.window(label);
  }
  std::optional<PageCall> wait_call(const std::string& name) {
    std::optional<PageCall> found;
    spin_until([&] {
      for (auto& c : calls_) {
        if (c.name == name) {
          found = c;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  testing::InProcessHost host_;
  std::unique_ptr<QtShell> shell_;
  std::map<std::string, bool> loaded_;
  std::vector<PageCall> calls_;
};

TEST_F(BreakWindowShellTest, AScriptGivenWhileThePageLoadsReachesTheLoadedPage) {
  ASSERT_TRUE(shell_->create_window(overlay("overlay-0")).ok());
  // At once, before the page has loaded: the script must not land in the blank page being left.
  ASSERT_TRUE(shell_->eval_script("overlay-0", "window.__TOVRANE__.invoke('ran', {path: location.pathname})").ok());
  auto ran = wait_call("ran");
  ASSERT_TRUE(ran) << "the script was lost";
  EXPECT_EQ(ran->label, "overlay-0");
}

TEST_F(BreakWindowShellTest, StartUpScriptAndBackgroundAreTheWindowsOwn) {
  WindowConfig c = overlay("overlay-0");
  c.initialization_script = "window.__started = (window.__started || 0) + 1;";
  ASSERT_TRUE(shell_->create_window(c).ok());
  ASSERT_TRUE(shell_->create_window(overlay("overlay-1")).ok());
  ASSERT_TRUE(shell_->show("overlay-0").ok());
  ASSERT_TRUE(shell_->show("overlay-1").ok());
  ASSERT_TRUE(spin_until([&] { return loaded_["overlay-0"] && loaded_["overlay-1"]; }));
  for (const char* label : {"overlay-0", "overlay-1"}) {
    ASSERT_TRUE(shell_->eval_script(label, "window.__TOVRANE__.invoke('started', {n: window.__started ?? 0})").ok());
  }
  ASSERT_TRUE(spin_until([&] { return calls_.size() == 2; }));
  std::map<std::string, int> seen;
  for (const auto& call : calls_) seen[call.label] = call.args.value["n"].get<int>();
  EXPECT_EQ(seen["overlay-0"], 1);  // once per document
  EXPECT_EQ(seen["overlay-1"], 0);
  EXPECT_EQ(window("overlay-0")->page()->backgroundColor(), QColor(0x0F, 0x20, 0x27));
}

TEST_F(BreakWindowShellTest, AHiddenBreakPageIsFrozenAndWokenOnShow) {
  ASSERT_TRUE(shell_->create_window(overlay("overlay-0")).ok());
  ASSERT_TRUE(shell_->eval_script("overlay-0", "void 0;").ok());  // makes the page, hidden
  ASSERT_TRUE(spin_until([&] { return loaded_["overlay-0"]; }));
  WebWindow* w = window("overlay-0");
  ASSERT_NE(w, nullptr);
  using State = QWebEnginePage::LifecycleState;
  // Loaded while hidden: frozen as soon as it is done.
  ASSERT_TRUE(spin_until([&] { return w->page()->lifecycleState() == State::Frozen; }, 5000));

  ASSERT_TRUE(shell_->show("overlay-0").ok());
  EXPECT_TRUE(spin_until([&] { return w->isVisible() && w->page()->lifecycleState() == State::Active; }, 5000));
  ASSERT_TRUE(shell_->hide("overlay-0").ok());
  ASSERT_TRUE(spin_until([&] { return w->page()->lifecycleState() == State::Frozen; }, 5000));

  // A script for a frozen page wakes it and runs.
  ASSERT_TRUE(shell_->eval_script("overlay-0", "window.__TOVRANE__.invoke('woken', {})").ok());
  EXPECT_TRUE(wait_call("woken"));

  // A window that did not ask for it is never frozen.
  WindowConfig plain = overlay("settings");
  plain.freeze_when_hidden = false;
  ASSERT_TRUE(shell_->create_window(plain).ok());
  ASSERT_TRUE(shell_->eval_script("settings", "void 0;").ok());
  ASSERT_TRUE(spin_until([&] { return loaded_["settings"]; }));
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(window("settings")->page()->lifecycleState(), State::Active);
}

TEST_F(BreakWindowShellTest, AHiddenPageLoadedAheadOfItsNeedStartsUnseenBeforeItIsFrozen) {
  WindowConfig c = overlay("overlay-0");
  // Work a page does a while after its load has finished, as its imported modules do.
  c.initialization_script =
      "setTimeout(function () { window.__TOVRANE__.invoke('started', {}); }, 800);";
  ASSERT_TRUE(shell_->create_window(c).ok());
  ASSERT_TRUE(shell_->eval_script("overlay-0", "void 0;").ok());  // makes the page, hidden
  ASSERT_TRUE(spin_until([&] { return loaded_["overlay-0"]; }));
  WebWindow* w = window("overlay-0");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(wait_call("started")) << "the page was frozen before it had started";
  // Never on the screen meanwhile.
  EXPECT_FALSE(w->windowHandle() && w->windowHandle()->isVisible());
  EXPECT_FALSE(shell_->is_visible("overlay-0").value());
  using State = QWebEnginePage::LifecycleState;
  ASSERT_TRUE(spin_until([&] { return w->page()->lifecycleState() == State::Frozen; }, 6000));
  EXPECT_FALSE(w->isVisible());

  // Shown for real afterwards, it reaches the screen, awake.
  ASSERT_TRUE(shell_->show("overlay-0").ok());
  EXPECT_TRUE(spin_until([&] {
    return w->windowHandle() && w->windowHandle()->isVisible() && w->page()->lifecycleState() == State::Active;
  }, 5000));
}

TEST_F(BreakWindowShellTest, AHiddenWindowMakesItsPageWhenFirstShownAtTheLastAddressAskedFor) {
  WindowConfig c = overlay("settings");
  c.freeze_when_hidden = false;
  c.url = "/settings";
  ASSERT_TRUE(shell_->create_window(c).ok());
  // The window answers for its address before anything of it exists; a navigation only moves
  // it. No page host runs for a hidden window.
  EXPECT_EQ(shell_->current_url("settings").value(), "tovrane://app/settings");
  ASSERT_TRUE(shell_->navigate("settings", "/settings?section=about").ok());
  EXPECT_EQ(shell_->current_url("settings").value(), "tovrane://app/settings?section=about");
  EXPECT_FALSE(shell_->is_visible("settings").value());
  ASSERT_TRUE(shell_->set_logical_bounds("settings", LogicalRect{10, 20, 700, 500}).ok());
  spin_for(300);
  EXPECT_FALSE(shell_->page_host_running());
  EXPECT_EQ(host_.started(), 0);
  EXPECT_FALSE(loaded_["settings"]);

  ASSERT_TRUE(shell_->show("settings").ok());
  EXPECT_TRUE(shell_->page_host_running());
  WebWindow* w = window("settings");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->has_page());
  ASSERT_TRUE(spin_until([&] { return loaded_["settings"]; }));
  ASSERT_TRUE(shell_->eval_script("settings", "window.__TOVRANE__.invoke('where', {at: location.search})").ok());
  auto where = wait_call("where");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->args.value["at"], "?section=about");
  EXPECT_EQ(shell_->logical_bounds("settings").value().width, 700);
  EXPECT_EQ(w->width(), 700);
  EXPECT_EQ(w->pos(), QPoint(10, 20));
}

TEST_F(BreakWindowShellTest, AConcealedBreakPageIsReleasedAndMadeAgainForItsNextShow) {
  shell_->set_hidden_page_release_wait(std::chrono::milliseconds(200));
  ASSERT_TRUE(shell_->create_window(overlay("overlay-0")).ok());
  ASSERT_TRUE(shell_->show("overlay-0").ok());
  WebWindow* w = window("overlay-0");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(spin_until([&] { return loaded_["overlay-0"]; }));
  ASSERT_TRUE(shell_->eval_script("overlay-0", "history.replaceState(null, '', '/?kept=1'); void 0;").ok());
  spin_for(300);
  EXPECT_TRUE(w->has_page()) << "a shown page is kept";

  ASSERT_TRUE(shell_->hide("overlay-0").ok());
  ASSERT_TRUE(spin_until([&] { return !w->has_page(); }, 5000)) << "the hidden page was not released";
  EXPECT_EQ(shell_->current_url("overlay-0").value(), "tovrane://app/?kept=1");

  // A script for the released page makes a new one at the same address, and reaches it.
  loaded_.clear();
  ASSERT_TRUE(shell_->eval_script("overlay-0", "window.__TOVRANE__.invoke('back', {at: location.search})").ok());
  auto back = wait_call("back");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args.value["at"], "?kept=1");
  // Given work while hidden, the page stays until its window is shown and hidden again.
  spin_for(500);
  EXPECT_TRUE(w->has_page());
  ASSERT_TRUE(shell_->show("overlay-0").ok());
  EXPECT_TRUE(spin_until([&] { return !w->isHidden(); }, 5000));
  ASSERT_TRUE(shell_->hide("overlay-0").ok());
  ASSERT_TRUE(spin_until([&] { return !w->has_page(); }, 5000));

  // A window that did not ask for it keeps its page hidden.
  WindowConfig plain = overlay("settings");
  plain.freeze_when_hidden = false;
  ASSERT_TRUE(shell_->create_window(plain).ok());
  ASSERT_TRUE(shell_->show("settings").ok());
  ASSERT_TRUE(spin_until([&] { return loaded_["settings"]; }));
  ASSERT_TRUE(shell_->hide("settings").ok());
  spin_for(600);
  ASSERT_NE(window("settings"), nullptr);
  EXPECT_TRUE(window("settings")->has_page());
}

TEST_F(BreakWindowShellTest, AFixedSizeWindowStillTakesNewBounds) {
  ASSERT_TRUE(shell_->create_window(overlay("overlay-0")).ok());
  ASSERT_TRUE(shell_->eval_script("overlay-0", "void 0;").ok());  // a host with the window in it
  ASSERT_NE(window("overlay-0"), nullptr);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->devicePixelRatio(), 1.0);
  const PhysicalRect target{10, 20, 800, 500};
  ASSERT_TRUE(shell_->set_physical_bounds("overlay-0", target).ok());
  EXPECT_TRUE(spin_until([&] { return window("overlay-0")->size() == QSize(800, 500); }, 5000));
  EXPECT_EQ(window("overlay-0")->pos(), QPoint(10, 20));
  // Still not resizable by the user.
  EXPECT_EQ(window("overlay-0")->minimumSize(), window("overlay-0")->maximumSize());
}

TEST_F(BreakWindowShellTest, SizeLimitsHoldForFixedAndResizableWindows) {
  // Each change reaches the page host's window a moment after it is asked for.
  const auto settles = [](const std::function<bool()>& done) { return spin_until(done, 5000); };
  WindowConfig panel = overlay("mini-panel");
  panel.size = {120, 130};
  panel.min_size = LogicalSize{120, 130};
  ASSERT_TRUE(shell_->create_window(panel).ok());
  ASSERT_TRUE(shell_->eval_script("mini-panel", "void 0;").ok());  // a host with the window in it
  ASSERT_NE(window("mini-panel"), nullptr);
  // Asked to shrink below its limit, a fixed window keeps the limit and stays fixed.
  ASSERT_TRUE(shell_->set_logical_bounds("mini-panel", LogicalRect{40, 50, 100, 90}).ok());
  EXPECT_EQ(shell_->logical_bounds("mini-panel").value().width, 120);
  spin_for(200);
  EXPECT_EQ(window("mini-panel")->size(), QSize(120, 130));
  EXPECT_EQ(window("mini-panel")->minimumSize(), window("mini-panel")->maximumSize());
  ASSERT_TRUE(shell_->set_max_size("mini-panel", std::nullopt).ok());
  ASSERT_TRUE(shell_->set_logical_bounds("mini-panel", LogicalRect{40, 50, 160, 200}).ok());
  EXPECT_TRUE(settles([&] { return window("mini-panel")->size() == QSize(160, 200); }));
  EXPECT_EQ(window("mini-panel")->minimumSize(), window("mini-panel")->maximumSize());

  // A window the user may resize gets the limits as its own (inside the 800 x 800 screen).
  WindowConfig free = overlay("settings");
  free.resizable = true;
  ASSERT_TRUE(shell_->create_window(free).ok());
  ASSERT_NE(window("settings"), nullptr);
  ASSERT_TRUE(shell_->set_min_size("settings", LogicalSize{300, 200}).ok());
  ASSERT_TRUE(shell_->set_max_size("settings", LogicalSize{700, 500}).ok());
  EXPECT_TRUE(settles([&] { return window("settings")->minimumSize() == QSize(300, 200); }));
  EXPECT_TRUE(settles([&] { return window("settings")->maximumSize() == QSize(700, 500); }));
  ASSERT_TRUE(shell_->set_logical_bounds("settings", LogicalRect{0, 0, 1200, 100}).ok());
  EXPECT_EQ(shell_->logical_bounds("settings").value(), (LogicalRect{0, 0, 700, 200}));
  EXPECT_TRUE(settles([&] { return window("settings")->size() == QSize(700, 200); }));
  ASSERT_TRUE(shell_->set_max_size("settings", std::nullopt).ok());
  EXPECT_TRUE(settles([&] { return window("settings")->maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }));
}

TEST_F(BreakWindowShellTest, NoWindowIsLargerThanItsScreen) {
  // The offscreen platform's one screen, all of it work area.
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  ASSERT_EQ(area.topLeft(), QPoint(0, 0));
  const double w = area.width();
  const double h = area.height();
  const auto settles = [](const std::function<bool()>& done) { return spin_until(done, 5000); };

  // A framed window centred at its start, asked larger than the screen: it fills the screen
  // from its corner, in the record and in the page host alike.
  WindowConfig wizard = overlay("onboarding");
  wizard.decorations = true;
  wizard.resizable = true;
  wizard.centered = true;
  wizard.size = {w + 300, h + 180};
  wizard.min_size = LogicalSize{w + 100, h - 50};  // the screen wins over a smallest size it cannot hold
  ASSERT_TRUE(shell_->create_window(wizard).ok());
  EXPECT_EQ(shell_->logical_bounds("onboarding").value(), (LogicalRect{0, 0, w, h}));
  ASSERT_TRUE(shell_->show("onboarding").ok());
  ASSERT_NE(window("onboarding"), nullptr);
  EXPECT_TRUE(settles([&] { return window("onboarding")->size() == area.size(); }));
  EXPECT_EQ(window("onboarding")->pos(), QPoint(0, 0));
  EXPECT_EQ(window("onboarding")->minimumSize(), QSize(area.width(), area.height() - 50));

  // A size no screen has, for a window that is shown, and for one that is not.
  for (const char* label : {"onboarding", "overlay-0"}) {
    if (std::string_view(label) == "overlay-0") {
      ASSERT_TRUE(shell_->create_window(overlay(label)).ok());
      ASSERT_TRUE(shell_->eval_script(label, "void 0;").ok());  // a host with the window in it
    }
    ASSERT_TRUE(shell_->set_logical_bounds(label, LogicalRect{0, 0, 40000, 40000}).ok());
    EXPECT_EQ(shell_->logical_bounds(label).value(), (LogicalRect{0, 0, w, h})) << label;
    EXPECT_TRUE(settles([&] { return window(label)->size() == area.size(); })) << label;
  }
  // The host still answers at once.
  ASSERT_TRUE(shell_->eval_script("overlay-0", "window.__TOVRANE__.invoke('answered', {})").ok());
  EXPECT_TRUE(wait_call("answered"));
}

TEST_F(BreakWindowShellTest, ACloseAndACreateFromAnotherThreadKeepTheirOrder) {
  WindowConfig card = overlay("light-break");
  ASSERT_TRUE(shell_->create_window(card).ok());
  std::atomic<bool> done{false};
  Status second = Status::failure("not run");
  std::thread worker([&] {
    (void)shell_->close("light-break");  // posted
    second = shell_->create_window(card);  // waits for the main thread, after the close
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(shell_->has_window("light-break"));
}

}  // namespace
}  // namespace tovrane::shell
