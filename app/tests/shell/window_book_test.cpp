// The main process's book of web windows: what it tells the page host, the supervisor and the
// window listeners as windows change, as a host starts and goes, and as a host reports on its
// windows. The recording outside plays the shell; the screens are a fixed pair.
#include "shell/window_book.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace tovrane::shell {
namespace {

namespace to_host = channel::to_host;
namespace to_main = channel::to_main;

std::string kind_text(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::CloseRequested: return "CloseRequested";
    case WindowEvent::Kind::Destroyed: return "Destroyed";
    case WindowEvent::Kind::Focused: return "Focused";
    case WindowEvent::Kind::Unfocused: return "Unfocused";
    case WindowEvent::Kind::Moved: return "Moved";
    case WindowEvent::Kind::Resized: return "Resized";
    case WindowEvent::Kind::LeftScreen: return "LeftScreen";
  }
  return "?";
}

// "<type>[ <label>]", or "ping <n>".
std::string describe(const channel::ToHost& message) {
  return std::visit(
      [](const auto& m) {
        std::string out(m.kType);
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, to_host::Create>) {
          out += " " + m.config.label;
        } else if constexpr (std::is_same_v<M, to_host::Ping>) {
          out += " " + std::to_string(m.n);
        } else if constexpr (channel::AboutWindow<M>) {
          out += " " + m.label;
        }
        return out;
      },
      message);
}

class Recorder : public WindowBook::Outside {
 public:
  void send(const channel::ToHost& message) override {
    sent.push_back(message);
    did.push_back(describe(message));
  }
  void review() override { did.push_back("review"); }
  void touch() override { did.push_back("touch"); }
  void fire(const std::string& label, WindowEvent::Kind kind) override {
    did.push_back("fire " + kind_text(kind) + " " + label);
    if (on_fire) on_fire(label, kind);
  }

  std::vector<std::string> take() {
    sent.clear();
    return std::exchange(did, {});
  }
  // The creates sent since the last take, by label.
  const to_host::Create* create_of(const std::string& label) const {
    for (const auto& m : sent) {
      if (const auto* c = std::get_if<to_host::Create>(&m); c && c->config.label == label) return c;
    }
    return nullptr;
  }

  std::vector<std::string> did;
  std::vector<channel::ToHost> sent;
  std::function<void(const std::string&, WindowEvent::Kind)> on_fire;
};

// Two screens side by side: a primary 1920x1080 with a 30-pixel panel on top, and a 1280x1024
// one on its right without panels. A framed window's room is the work area, any other's the
// whole screen.
class TwoScreens : public WindowBook::Screens {
 public:
  std::optional<LogicalSize> room_at(LogicalPoint at, bool framed) const override {
    if (none) return std::nullopt;
    if (at.x >= 1920) return LogicalSize{1280, 1024};
    return framed ? LogicalSize{1920, 1050} : LogicalSize{1920, 1080};
  }
  std::optional<LogicalRect> primary_work_area() const override {
    if (none) return std::nullopt;
    return LogicalRect{0, 30, 1920, 1050};
  }
  bool none = false;
};

WindowConfig window(const std::string& label, bool visible, std::string url = "/") {
  WindowConfig c;
  c.label = label;
  c.url = std::move(url);
  c.visible = visible;
  return c;
}

class Book : public ::testing::Test {
 protected:
  void make(bool pages_at_once = false) { book = std::make_unique<WindowBook>(out, screens, pages_at_once); }
  void SetUp() override { make(); }
  // A window the running host has put on screen.
  void on_screen(const std::string& label) {
    ASSERT_TRUE(book->create(window(label, true)));
    book->heard(to_main::Shown{.label = label});
  }

  Recorder out;
  TwoScreens screens;
  std::unique_ptr<WindowBook> book;
};

TEST_F(Book, ANewHostMakesTheWindowsOnScreenFirstAsTheyAreNow) {
  ASSERT_TRUE(book->create(window("settings", false, "/settings")));
  ASSERT_TRUE(book->create(window("overlay-0", true, "/overlay")));
  ASSERT_TRUE(book->create(window("mini-panel", false, "/mini")));
  ASSERT_TRUE(book->create(window("overlay-1", false, "/overlay")));
  // No host: nothing goes anywhere, but the windows on screen want one.
  EXPECT_EQ(out.take(), (std::vector<std::string>{"review"}));
  EXPECT_TRUE(book->wanted());

  // What happened to them before the host came: it gets the windows as they are now.
  ASSERT_TRUE(book->show("overlay-1", false));
  ASSERT_TRUE(book->navigate("settings", "/settings?tab=sounds"));
  ASSERT_TRUE(book->set_bounds("mini-panel", LogicalRect{100.4, 200.6, 300, 120}));
  ASSERT_TRUE(book->set_max_size("mini-panel", LogicalSize{400, 150}));
  ASSERT_TRUE(book->eval_script("overlay-0", "a()"));
  ASSERT_TRUE(book->eval_script("overlay-0", "b()"));
  out.take();

  EXPECT_EQ(book->host_started(), (std::vector<std::string>{"overlay-0", "overlay-1"}));
  EXPECT_EQ(out.did, (std::vector<std::string>{"create overlay-0", "create overlay-1", "create settings",
                                                "create mini-panel"}));
  const auto* overlay = out.create_of("overlay-0");
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->config.visible);
  EXPECT_EQ(overlay->config.url, "tovrane://app/overlay");
  EXPECT_EQ(overlay->scripts, (std::vector<std::string>{"a()", "b()"}));
  EXPECT_TRUE(out.create_of("overlay-1")->config.visible);
  EXPECT_EQ(out.create_of("settings")->config.url, "tovrane://app/settings?tab=sounds");
  EXPECT_FALSE(out.create_of("settings")->config.visible);
  const auto* mini = out.create_of("mini-panel");
  EXPECT_EQ(mini->config.position, (LogicalPoint{100, 201}));
  EXPECT_EQ(mini->config.size, (LogicalSize{300, 120}));
  EXPECT_FALSE(mini->config.centered);
  EXPECT_EQ(mini->max_size, (LogicalSize{400, 150}));
  out.take();

  // With the host running, a window made now is made in it at once.
  ASSERT_TRUE(book->create(window("onboarding", false)));
  EXPECT_EQ(out.take(), (std::vector<std::string>{"create onboarding"}));
}

TEST_F(Book, ScriptsKeptForAPageMadeAnewStayWithinTheirLimits) {
  struct Case {
    std::string name;
    std::vector<std::string> given;
    std::vector<std::string> kept;  // of `given`, by what they start with
  };
  const std::string big(600 * 1024, 'x');
  const std::string too_big(WindowBook::kKeptScriptBytes + 1, 'y');
  std::vector<std::string> many;
  for (int i = 0; i < 33; ++i) many.push_back("s" + std::to_string(i) + "()");
  std::vector<std::string> last_32(many.begin() + 1, many.end());
  const std::vector<Case> cases = {
      {"32 small scripts are all kept", std::vector<std::string>(many.begin(), many.begin() + 32),
       std::vector<std::string>(many.begin(), many.begin() + 32)},
      {"the 33rd lets the first go", many, last_32},
      {"over a mebibyte, the oldest go first", {"a()", big, big}, {big}},
      {"a script of more than a mebibyte is not kept at all", {"a()", too_big}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    ASSERT_TRUE(book->create(window("overlay-0", true)));
    for (const auto& s : c.given) ASSERT_TRUE(book->eval_script("overlay-0", s));
    // Each one still reaches the page, and wants a host for it.
    std::size_t scripts = 0, touches = 0;
    for (const auto& d : out.take()) {
      scripts += d == "script overlay-0";
      touches += d == "touch";
    }
    EXPECT_EQ(scripts, c.given.size());
    EXPECT_EQ(touches, c.given.size());
    const auto* r = book->find("overlay-0");
    EXPECT_EQ(std::vector<std::string>(r->scripts.begin(), r->scripts.end()), c.kept);
    std::size_t bytes = 0;
    for (const auto& s : c.kept) bytes += s.size();
    EXPECT_EQ(r->script_bytes, bytes);
    book->host_started();
    ASSERT_TRUE(out.create_of("overlay-0"));
    EXPECT_EQ(out.create_of("overlay-0")->scripts, c.kept);
  }
}

TEST_F(Book, ScriptsAreLetGoWhenTheirPageIsDoneWith) {
  ASSERT_TRUE(book->create(window("overlay-0", true)));
  ASSERT_TRUE(book->create(window("settings", true)));
  ASSERT_TRUE(book->create(window("prebreak", false)));
  for (const char* label : {"overlay-0", "settings", "prebreak"}) ASSERT_TRUE(book->eval_script(label, "x()"));
  // Hidden: what the page was given while shown is done with.
  ASSERT_TRUE(book->hide("overlay-0"));
  // Navigated: a new document.
  ASSERT_TRUE(book->navigate("settings", "/settings"));
  EXPECT_TRUE(book->find("overlay-0")->scripts.empty());
  EXPECT_TRUE(book->find("settings")->scripts.empty());
  EXPECT_EQ(book->find("prebreak")->scripts.size(), 1u);
  // A hidden page's work ends with the host asked to end; a shown one's does not.
  ASSERT_TRUE(book->eval_script("settings", "y()"));
  out.take();
  book->quit();
  EXPECT_EQ(out.take(), (std::vector<std::string>{"quit"}));
  EXPECT_TRUE(book->find("prebreak")->scripts.empty());
  EXPECT_EQ(book->find("settings")->scripts.size(), 1u);
}

TEST_F(Book, AWindowHiddenFromTheScreenIsWatchedUntilTheNextAnswer) {
  book->host_started();
  on_screen("overlay-0");
  ASSERT_TRUE(book->create(window("settings", true)));  // shown, not yet drawn
  book->ping(1);
  book->ping(2);
  book->pong(2);
  out.take();

  // Hidden while on screen: it may still be there until the host answers question 3.
  ASSERT_TRUE(book->hide("overlay-0"));
  ASSERT_TRUE(book->hide("settings"));
  EXPECT_EQ(out.take(), (std::vector<std::string>{"hide overlay-0", "review", "hide settings", "review"}));
  EXPECT_FALSE(book->wanted());
  EXPECT_TRUE(book->watched());
  // Answers to questions asked before the hide do not count.
  book->pong(2);
  EXPECT_TRUE(book->watched());
  EXPECT_TRUE(out.take().empty());
  book->ping(3);
  book->pong(3);
  EXPECT_FALSE(book->watched());
  EXPECT_EQ(out.take(), (std::vector<std::string>{"ping 3", "review"}));

  // Shown again before the answer: not leaving any more, whatever is answered later.
  ASSERT_TRUE(book->show("overlay-0", true));
  book->heard(to_main::Shown{.label = "overlay-0"});
  ASSERT_TRUE(book->hide("overlay-0"));
  ASSERT_TRUE(book->show("overlay-0", true));
  ASSERT_TRUE(book->hide("overlay-0"));  // not drawn again since it was shown
  EXPECT_FALSE(book->watched());

  // The host goes while a window is leaving: nothing is left to wait for.
  ASSERT_TRUE(book->show("overlay-0", true));
  book->heard(to_main::Shown{.label = "overlay-0"});
  ASSERT_TRUE(book->hide("overlay-0"));
  EXPECT_TRUE(book->watched());
  book->host_gone();
  EXPECT_FALSE(book->watched());

  // With no host there is nothing on screen to leave.
  ASSERT_TRUE(book->show("overlay-0", true));
  book->heard(to_main::Shown{.label = "overlay-0"});
  ASSERT_TRUE(book->hide("overlay-0"));
  EXPECT_FALSE(book->watched());
}

TEST_F(Book, WindowsTheHostHadOnScreenLeaveItWhenTheHostGoes) {
  book->host_started();
  on_screen("overlay-0");
  on_screen("overlay-1");
  ASSERT_TRUE(book->create(window("settings", true)));  // shown, not drawn yet
  ASSERT_TRUE(book->create(window("mini-panel", false)));
  book->heard(to_main::Shown{.label = "mini-panel"});  // hidden: the host's word counts for nothing
  EXPECT_TRUE(book->find("overlay-0")->shown_by_host);
  EXPECT_FALSE(book->find("mini-panel")->shown_by_host);
  // A listener covers for a window as it leaves, and shows another: the book holds.
  out.on_fire = [this](const std::string& label, WindowEvent::Kind kind) {
    if (kind == WindowEvent::Kind::LeftScreen && label == "overlay-0") {
      ASSERT_TRUE(book->show("mini-panel", false));
    }
  };
  out.take();

  EXPECT_TRUE(book->host_gone());
  EXPECT_EQ(out.take(), (std::vector<std::string>{"fire LeftScreen overlay-0", "show mini-panel", "review",
                                                   "fire LeftScreen overlay-1"}));
  out.on_fire = nullptr;
  for (const char* label : {"overlay-0", "overlay-1", "settings", "mini-panel"}) {
    EXPECT_FALSE(book->find(label)->shown_by_host) << label;
  }
  // Nothing is on screen any more, and without a host a window cannot be dragged.
  EXPECT_FALSE(book->host_gone());
  EXPECT_TRUE(out.take().empty());
  EXPECT_FALSE(book->start_dragging("overlay-0"));

  // A renderer that ends takes its windows off the screen as its host goes on.
  book->host_started();
  book->heard(to_main::Shown{.label = "overlay-0"});
  out.take();
  EXPECT_TRUE(book->take_off_screen());
  EXPECT_EQ(out.take(), (std::vector<std::string>{"fire LeftScreen overlay-0"}));
  EXPECT_TRUE(book->start_dragging("overlay-0"));
}

TEST_F(Book, WindowsAreFittedToTheirScreenAndCentredOnThePrimary) {
  struct Case {
    std::string name;
    std::function<void(WindowConfig&)> arrange;
    LogicalRect bounds;
    bool placed;
    bool no_screens = false;
  };
  const std::vector<Case> cases = {
      {"centred in the work area", [](WindowConfig& c) { c.centered = true; }, {560, 255, 800, 600}, true},
      {"centred with an odd width, in whole pixels",
       [](WindowConfig& c) {
         c.centered = true;
         c.size = {801.4, 599.6};
       },
       {559, 255, 801, 600}, true},
      {"too large for the work area: fitted, then centred",
       [](WindowConfig& c) {
         c.centered = true;
         c.size = {2500, 1400};
       },
       {0, 30, 1920, 1050}, true},
      {"without a frame the whole screen is its room",
       [](WindowConfig& c) {
         c.decorations = false;
         c.size = {2500, 1400};
       },
       {0, 0, 1920, 1080}, false},
      {"at its position, on the screen there",
       [](WindowConfig& c) {
         c.position = LogicalPoint{2000.4, 10.5};
         c.size = {1600, 1200};
       },
       {2000, 11, 1280, 1024}, true},
      {"centred wins over a position",
       [](WindowConfig& c) {
         c.centered = true;
         c.position = LogicalPoint{2000, 10};
       },
       {560, 255, 800, 600}, true},
      {"within its smallest size, which the room beats",
       [](WindowConfig& c) {
         c.size = {100, 100};
         c.min_size = LogicalSize{300, 2000};
       },
       {0, 0, 300, 1050}, false},
      {"no screen: not placed, not fitted",
       [](WindowConfig& c) {
         c.centered = true;
         c.size = {2500, 1400};
       },
       {0, 0, 2500, 1400}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screens.none = c.no_screens;
    make();
    WindowConfig config = window("w", false);
    c.arrange(config);
    ASSERT_TRUE(book->create(config));
    EXPECT_EQ(book->find("w")->bounds, c.bounds);
    EXPECT_EQ(book->find("w")->placed, c.placed);
    book->host_started();
    const auto* create = out.create_of("w");
    ASSERT_TRUE(create);
    EXPECT_EQ(create->config.size, (LogicalSize{c.bounds.width, c.bounds.height}));
    EXPECT_EQ(create->config.position.has_value(), c.placed || config.position.has_value());
    if (c.placed) {
      EXPECT_EQ(create->config.position, (LogicalPoint{c.bounds.x, c.bounds.y}));
    }
    out.take();
  }
  screens.none = false;

  // Moved onto the other screen, a window takes that screen's room; its limits hold as they change.
  make();
  ASSERT_TRUE(book->create(window("w", true)));
  out.take();
  ASSERT_TRUE(book->set_bounds("w", LogicalRect{2100, 0, 1500, 1500}));
  EXPECT_EQ(book->find("w")->bounds, (LogicalRect{2100, 0, 1280, 1024}));
  ASSERT_EQ(out.sent.size(), 1u);
  EXPECT_EQ(std::get<to_host::Bounds>(out.sent[0]).bounds, (LogicalRect{2100, 0, 1280, 1024}));
  ASSERT_TRUE(book->set_max_size("w", LogicalSize{640.4, 480}));
  EXPECT_EQ(book->find("w")->bounds, (LogicalRect{2100, 0, 640, 480}));
  ASSERT_TRUE(book->set_min_size("w", LogicalSize{700, 100}));
  EXPECT_EQ(book->find("w")->bounds, (LogicalRect{2100, 0, 640, 480})) << "the largest size wins over the smallest";
  EXPECT_EQ(out.take(), (std::vector<std::string>{"bounds w", "size_limits w", "size_limits w"}));
}

TEST_F(Book, WhatTheHostReportsIsKeptAndHeard) {
  book->host_started();
  ASSERT_TRUE(book->create(window("settings", true, "/settings")));
  out.take();

  book->heard(to_main::Moved{.label = "settings", .x = 40, .y = 50});
  book->heard(to_main::Resized{.label = "settings", .width = 640, .height = 480});
  book->heard(to_main::Focus{.label = "settings", .on = true});
  book->heard(to_main::Minimized{.label = "settings", .on = true});
  book->heard(to_main::Url{.label = "settings", .url = "tovrane://app/settings?tab=about"});
  // Another origin is never what the window answers for its address.
  book->heard(to_main::Url{.label = "settings", .url = "https://example.com/"});
  // About a window destroyed before the host heard of it: nothing.
  book->heard(to_main::Moved{.label = "gone", .x = 1, .y = 1});
  book->heard(to_main::Focus{.label = "gone", .on = true});
  EXPECT_EQ(out.take(), (std::vector<std::string>{"fire Moved settings", "fire Resized settings",
                                                   "fire Focused settings"}));
  const auto* r = book->find("settings");
  EXPECT_EQ(r->bounds, (LogicalRect{40, 50, 640, 480}));
  EXPECT_TRUE(r->placed);
  EXPECT_TRUE(r->focused);
  EXPECT_TRUE(r->minimized);
  EXPECT_EQ(r->url, "tovrane://app/settings?tab=about");

  // Hidden, it has the keyboard no more; unminimized, it is minimized no more.
  ASSERT_TRUE(book->hide("settings"));
  EXPECT_FALSE(book->find("settings")->focused);
  ASSERT_TRUE(book->unminimize("settings"));
  EXPECT_FALSE(book->find("settings")->minimized);
  out.take();

  // A new host makes it where it was, at the page it had gone to.
  book->host_gone();
  book->host_started();
  const auto* create = out.create_of("settings");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->config.position, (LogicalPoint{40, 50}));
  EXPECT_EQ(create->config.size, (LogicalSize{640, 480}));
  EXPECT_EQ(create->config.url, "tovrane://app/settings?tab=about");
}

TEST_F(Book, WindowsComeAndGoAndSayWhatTheyNeedOfAHost) {
  // Refused windows leave no trace.
  EXPECT_EQ(book->create(window("", true)).error(), "a window needs a label");
  EXPECT_EQ(book->create(window("x", true, "https://example.com/")).error(),
            "refused to open https://example.com/ in a window: not an address of the application");
  ASSERT_TRUE(book->create(window("settings", false)));
  EXPECT_EQ(book->create(window("settings", true)).error(), "a window labelled settings already exists");
  EXPECT_EQ(book->size(), 1u);
  EXPECT_FALSE(book->find("settings")->visible);
  // A hidden window wants no host.
  EXPECT_TRUE(out.take().empty());
  EXPECT_FALSE(book->wanted());

  // An operation on a window that does not exist fails and sends nothing.
  EXPECT_EQ(book->show("nope", true).error(), "window not found: nope");
  EXPECT_FALSE(book->eval_script("nope", "x()"));
  EXPECT_FALSE(book->navigate("nope", "/x"));
  EXPECT_FALSE(book->destroy("nope"));
  EXPECT_EQ(book->navigate("settings", "https://example.com/").error(),
            "refused to navigate to https://example.com/: not an address of the application");
  EXPECT_TRUE(out.take().empty());

  ASSERT_TRUE(book->create(window("overlay-0", true)));
  EXPECT_EQ(book->labels(), (std::vector<std::string>{"settings", "overlay-0"}));
  EXPECT_EQ(book->visible_labels(), (std::vector<std::string>{"overlay-0"}));
  EXPECT_TRUE(book->wanted());
  EXPECT_TRUE(book->destroy("overlay-0"));
  EXPECT_EQ(out.take(), (std::vector<std::string>{"review", "destroy overlay-0", "fire Destroyed overlay-0", "review"}));
  EXPECT_FALSE(book->wanted());
  EXPECT_EQ(book->labels(), (std::vector<std::string>{"settings"}));

  // Pages made at once (a debugger attached): a host is wanted for a hidden window too.
  make(/*pages_at_once=*/true);
  EXPECT_TRUE(book->wanted());
  ASSERT_TRUE(book->create(window("settings", false)));
  EXPECT_EQ(out.take(), (std::vector<std::string>{"review"}));
}

}  // namespace
}  // namespace tovrane::shell
