#pragma once
// Every web window as the main process keeps it: what the window is (label, configuration,
// address, visibility, bounds), the scripts its page was given since it was shown, whether the
// running page host has put it on screen, and what the host must hear of each change. The host
// only draws and relays; a host started anew is told every window again from this book, the
// windows that should be on screen first, with the scripts their pages had.
//
// No Qt and no threads here: the shell calls it on its main thread, hands it the screens' sizes,
// and carries what it says to the host's channel, the supervisor and the window listeners.
// The calls out may come back into the book (a listener that shows another window).
#include "page_host/channel/page_messages.h"
#include "shell/host.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

class WindowBook {
 public:
  // Scripts kept for a window to give again to a page made anew (after its host failed); enough
  // for every script a window is given between being shown and hidden.
  static constexpr std::size_t kKeptScripts = 32;
  static constexpr std::size_t kKeptScriptBytes = 1024 * 1024;

  // Where what the book decides goes.
  class Outside {
   public:
    virtual ~Outside() = default;
    // A message for the running page host; none runs: it goes nowhere.
    virtual void send(const channel::ToHost& message) = 0;
    // What the windows need of a host (wanted(), watched()) may have changed.
    virtual void review() = 0;
    // A page was given work: a host is wanted now, and for the linger after.
    virtual void touch() = 0;
    // Said to the window listeners.
    virtual void fire(const std::string& label, WindowEvent::Kind kind) = 0;
  };

  // The screens, in logical pixels, as far as fitting and centring a window needs them.
  class Screens {
   public:
    virtual ~Screens() = default;
    // The largest inner size a window framed (or not) by the window manager may take on the
    // screen holding `at`, else the primary one; none without a screen.
    virtual std::optional<LogicalSize> room_at(LogicalPoint at, bool framed) const = 0;
    // The primary screen's work area; none without a screen.
    virtual std::optional<LogicalRect> primary_work_area() const = 0;
  };

  struct Record {
    WindowConfig config;  // as made; the fields below say what it is now
    std::string url;      // the page's address: the last asked for or reported
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    LogicalRect bounds;   // outer position, inner size
    bool placed = false;  // the position is known (given, or reported by the host)
    std::optional<LogicalSize> max_size;  // the smallest is the configuration's min_size
    // Scripts given since the window was last hidden or navigated, for a page made anew.
    std::deque<std::string> scripts;
    std::size_t script_bytes = 0;
    // The running host said it put the window on screen since it was last asked to show it.
    bool shown_by_host = false;
    // Asked to hide while the host had it on screen: it may still be there, frozen, until the
    // host answers a question asked after the hide (the channel keeps order), so the host is
    // still watched for that long.
    bool leaving = false;
    std::uint64_t leaving_until_pong = 0;
  };

  // `pages_at_once`: every window gets its page when it is made (a debugger attaches to pages),
  // so a host is wanted for as long as any window exists.
  WindowBook(Outside& outside, const Screens& screens, bool pages_at_once);
  ~WindowBook();
  WindowBook(const WindowBook&) = delete;
  WindowBook& operator=(const WindowBook&) = delete;

  // --- the windows --------------------------------------------------------------------------------
  // Fails when the label is empty or taken, or the address is not one of the application's.
  Status create(const WindowConfig& config);
  // The window goes, and the host and the listeners hear of it; false when there is none.
  bool destroy(std::string_view label);
  const Record* find(std::string_view label) const;
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  // In creation order.
  std::vector<std::string> labels() const;
  // The windows that should be on screen, in creation order.
  std::vector<std::string> visible_labels() const;

  // Each fails, and changes nothing, for a window that does not exist.
  Status show(std::string_view label, bool activate);
  Status hide(std::string_view label);
  Status focus(std::string_view label);
  // Only a notification card is read out this way (ShellHost::announce).
  Status announce(std::string_view label, std::string_view text);
  Status unminimize(std::string_view label);
  Status set_always_on_top(std::string_view label, bool on);
  Status set_decorations(std::string_view label, bool decorated);
  Status set_min_size(std::string_view label, std::optional<LogicalSize> size);
  Status set_max_size(std::string_view label, std::optional<LogicalSize> size);
  Status set_shape(std::string_view label, const LogicalRect& shape, double radius);
  // Fails where no host runs or the window is hidden: the move is the host's to start.
  Status start_dragging(std::string_view label);
  // Outer position and inner size, in whole pixels; the size as the window takes it.
  Status set_bounds(std::string_view label, const LogicalRect& rect);
  // `url` is an in-app route or an address of our own origin.
  Status navigate(std::string_view label, std::string_view url);
  // Fails for a window whose page is not one of the application's.
  Status eval_script(std::string_view label, std::string_view script);

  // --- what the windows need of a host --------------------------------------------------------------
  // A host should run: a window should be on screen, or pages are made at once.
  bool wanted() const;
  // A window of the host may be on screen, so its answers are watched.
  bool watched() const;

  // --- the host -----------------------------------------------------------------------------------
  // A host started, its settings said: every window is made in it, those that should be on
  // screen first (their pages are the ones waited for). Returns those.
  std::vector<std::string> host_started();
  // Question `n` of the running host.
  void ping(std::uint64_t n);
  // The running host answered every question up to `n`.
  void pong(std::int64_t n);
  // The running host is asked to end. Work given to hidden pages is over with it: the next
  // host does not make their pages again for it.
  void quit();
  // The running host is gone: its windows leave the screen. True when one was on screen.
  bool host_gone();
  // What the host had on screen is not drawn any more (it is about to go): the listeners hear
  // it at once, so that whatever covers for those windows goes up while they are still there.
  // True when one was on screen.
  bool take_off_screen();

  // What the host says about a window; nothing for one destroyed before the host heard of it.
  void heard(const channel::to_main::Shown& message);
  void heard(const channel::to_main::Moved& message);
  void heard(const channel::to_main::Resized& message);
  void heard(const channel::to_main::Focus& message);
  void heard(const channel::to_main::Minimized& message);
  void heard(const channel::to_main::Url& message);

 private:
  Record* find_mutable(std::string_view label);
  void set_visible(Record& r, bool visible, bool activate);
  void keep_script(Record& r, std::string script);
  // An inner size asked for, as the window takes it: inside its limits and its screen.
  void take_size(Record& r, double width, double height) const;
  void send_create(const Record& r);

  Outside& outside_;
  const Screens& screens_;
  bool pages_at_once_ = false;
  std::vector<std::unique_ptr<Record>> records_;  // creation order
  bool host_running_ = false;
  std::uint64_t pings_ = 0;  // questions asked of the running host
};

}  // namespace tovrane::shell
