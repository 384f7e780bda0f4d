#pragma once
// The desktop shell as the rest of the back end sees it: windows by label, monitors, events to
// the pages, the main thread and the process. No Qt here: the Qt implementation lives in
// qt/main/qt_shell.cpp and tests use the recording fake of fake_host.h.
//
// Every operation may be called from any thread. Operations that change a window are carried
// out on the main thread: called there they run at once; called from elsewhere they are posted
// to the event loop and report success as soon as the window is known to exist. Queries called
// off the main thread wait for the main thread's answer.
#include "runtime/main_thread.h"
#include "runtime/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovrane::shell {

// A value or a plain error text.
template <class T>
using Result = runtime::Result<T>;
using Status = runtime::Status;
using runtime::success;

// Logical pixels are device-independent; physical pixels are the monitor's own.
struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};
struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name{};
  PhysicalRect physical{};      // the whole screen, in physical pixels
  PhysicalRect work_area{};     // without panels and docks, in physical pixels
  double scale_factor = 1.0;    // physical pixels per logical pixel
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// How a window is made. The URL is an in-app route ("/settings", "/overlay?x=1#y").
struct WindowConfig {
  std::string label;
  std::string url = "/";
  std::string title = "Tovrane";
  LogicalSize size{800, 600};
  std::optional<LogicalPoint> position;  // ignored when centered
  bool centered = false;
  bool visible = true;
  bool focus = true;              // take focus when shown
  bool focusable = true;
  bool resizable = true;
  // The smallest inner size the window takes, whatever it is asked to become.
  std::optional<LogicalSize> min_size;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Painted by the window and its page until the page draws; none: the platform's default (a
  // transparent window is transparent whatever this says).
  std::optional<Rgba> background;
  // Runs in every document of this window, before the page's own scripts.
  std::string initialization_script;
  bool visible_on_all_workspaces = false;
  // The page of a hidden window is frozen (no timers, no rendering) until the window is shown,
  // navigated or given a script again. A page loaded while hidden is first given a few seconds
  // to finish starting.
  bool freeze_when_hidden = false;
  // A transparent window whose page draws a card: where no compositing manager runs (the window
  // system cannot blend the window with what lies beneath, so its clear parts would show
  // black), the window shows only the shape its page gives it (set_shape) and nothing before,
  // and the page is told so (`window.__tovraneShapedWindow`) before its own scripts run.
  bool shaped_by_page = false;
  // The window must sit exactly where it is put (a card in its corner, an overlay on its
  // monitor): where the window manager would place it itself, it is kept out of its hands.
  bool placed_exactly = false;
  // A notification card: its window says so to the window manager, which then neither gives it
  // the keyboard nor places it elsewhere.
  bool notification = false;
  bool operator==(const WindowConfig&) const = default;
};

// What a window-event listener sees. Only a close request can be prevented.
struct WindowEvent {
  // LeftScreen: a window that should be on screen and was is no longer drawn, its page host
  // gone (or about to be ended); a new host shows it again in a moment.
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, LeftScreen };
  Kind kind;
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventListener = std::function<void(const std::string& label, WindowEvent& event)>;

// What the run-event handler sees. An exit request can be prevented; the exit cannot.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> exit_code{};  // the code asked for, when the request came from exit()
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};
using RunEventHandler = std::function<void(RunEvent& event)>;

// The main thread of the shell is the runtime's main thread: is_main_thread(), post() and
// post_and_wait() come from MainThreadDispatcher.
class ShellHost : public runtime::MainThreadDispatcher {
 public:
  virtual ~ShellHost() = default;

  // --- windows by label ---------------------------------------------------------------------
  // Fails when the label is taken or the URL is not an in-app route.
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Every window that exists, visible or not, in creation order.
  virtual std::vector<std::string> window_labels() const = 0;

  virtual Status show(std::string_view label) = 0;
  // Shows the window without taking the focus from the window that has it.
  virtual Status show_without_activating(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Raises a close request; a window-event listener may prevent it.
  virtual Status close(std::string_view label) = 0;
  // Destroys the window without a close request.
  virtual Status destroy(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on) = 0;
  virtual Status set_decorations(std::string_view label, bool decorated) = 0;
  // Size limits of the inner size; none lifts the limit. A window the user cannot resize keeps
  // its fixed size inside them.
  virtual Status set_min_size(std::string_view label, std::optional<LogicalSize> size) = 0;
  virtual Status set_max_size(std::string_view label, std::optional<LogicalSize> size) = 0;
  // Hands the window to the window system to be moved with the pointer, from a press the page
  // has just seen; fails where the window system offers no such move.
  virtual Status start_dragging(std::string_view label) = 0;
  // The part of a `shaped_by_page` window that shows, where it is shaped (no compositing
  // manager): a rectangle in logical pixels with corners rounded by `radius`; an empty one
  // shows nothing. Elsewhere, and for any other window, nothing changes.
  virtual Status set_shape(std::string_view label, const LogicalRect& shape, double radius) = 0;
  // Has a screen reader, if one listens, read `text` from a `notification` window as it reads a
  // desktop notification (a card takes no focus, so nothing else of it is read out); fails for
  // any other window.
  virtual Status announce(std::string_view label, std::string_view text) = 0;
  static std::string not_a_card(std::string_view label) {
    return "window " + std::string(label) + " is not a notification card: only a card is announced";
  }

  virtual Result<bool> is_visible(std::string_view label) const = 0;
  // Whether the window is really on the screen as far as the shell can tell: shown, and whatever
  // draws it has put it there and still answers. A window drawn by a process that hung or died
  // is visible (it should be on screen) but not on screen.
  virtual Result<bool> is_on_screen(std::string_view label) const { return is_visible(label); }
  // Whether what draws the windows is there and answers, so that a window shown now is on the
  // screen within moments: false while a page host starts, once it has left a question
  // unanswered too long, and while none runs.
  virtual bool pages_answering() const { return true; }
  virtual Result<bool> is_minimized(std::string_view label) const = 0;
  virtual Result<bool> is_focused(std::string_view label) const = 0;

  // Outer position and inner size.
  virtual Result<LogicalRect> logical_bounds(std::string_view label) const = 0;
  virtual Result<PhysicalRect> physical_bounds(std::string_view label) const = 0;
  virtual Status set_logical_bounds(std::string_view label, const LogicalRect& rect) = 0;
  virtual Status set_physical_bounds(std::string_view label, const PhysicalRect& rect) = 0;
  virtual Result<Monitor> current_monitor(std::string_view label) const = 0;

  // The page's address as the window shows it now ("tovrane://app/settings?x=1").
  virtual Result<std::string> current_url(std::string_view label) const = 0;
  // Loads an in-app route ("/overlay?x=1") or an address of our own origin.
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Runs a script in the window's page; the result is not waited for.
  virtual Status eval_script(std::string_view label, std::string_view script) = 0;
  // Pages are about to be needed (a break seconds away): the shell gets ready to make them
  // without delay. Nothing is shown.
  virtual void prepare_pages() {}

  // --- monitors -------------------------------------------------------------------------------
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual PhysicalPoint cursor_position() const = 0;

  // --- pages ----------------------------------------------------------------------------------
  // Sends a named event to every page of our own origin that listens to it. The payload reaches
  // the pages with its keys in the order it holds them.
  virtual void emit_event(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_event_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // --- process --------------------------------------------------------------------------------
  // Raises an exit request with this code; when nobody prevents it the loop ends and the
  // process exits with the code.
  virtual void exit(int code) = 0;
  // Starts a new instance with the same arguments, then exits with code 0.
  virtual void restart() = 0;
};

}  // namespace tovrane::shell
