/*
 * Keeps an in-memory list of windows and answers the shell interface from it, so a test can check
 * both the state the windows end in and the calls that led there. Changes to an existing window go
 * through change(), which logs the call, spends a planned failure if one waits, finds the window
 * and applies the change; get() reads a window's state without logging. A test arranges windows,
 * failures and monitors, runs its code, then reads the log. One non-recursive mutex guards the
 * lists and plans, so code running under it must not call a public method that locks.
 */
#pragma once
// A recording stand-in for the desktop shell, for tests of code that drives windows, pages and
// the process through ShellHost. No Qt. Everything runs at once on the calling thread, which
// counts as the main thread.
//
//   auto host = std::make_shared<tovrane::shell::FakeShellHost>();
//   host->add_window("settings");                // an existing window
//   host->fail_next("hide", "mini-panel", "boom");  // the next hide of it fails with "boom"
//   ... code under test ...
//   EXPECT_EQ(host->calls(), (std::vector<std::string>{"hide settings", "exit 0"}));
#include "shell/host.h"

#include <atomic>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovrane::shell {

class FakeShellHost : public ShellHost {
 public:
  struct FakeWindow {
    // Has to stay the first member: windows are built as FakeWindow{label}, which fills members in
    // order.
    std::string label;
    std::string url = "tovrane://app/";
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool decorations = true;
    std::optional<LogicalSize> min_size{};
    std::optional<LogicalSize> max_size{};
    // Bounds are kept in logical units only; the physical ones are worked out from these and
    // `scale` on request.
    LogicalRect logical{0, 0, 800, 600};
    double scale = 1.0;
    WindowConfig config{};  // as created; a window added by add_window has the default one
  };

  // Text for the call log. Fractions are cut off, not rounded, so 320.9 by 200 reads "320x200"; no
  // limit reads "none".
  static std::string size_text(const std::optional<LogicalSize>& size) {
    if (!size) return "none";
    auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
    return whole(size->width) + "x" + whole(size->height);
  }

  // --- arranging ------------------------------------------------------------------------------
  FakeWindow& add_window(const std::string& label, bool visible = false) {
    // Adds without a log entry and without checking for a window of the same label. The returned
    // reference lets a test set further members, such as `scale`, and holds only until the window
    // list next changes.
    std::lock_guard lock(mutex_);
    windows_.push_back(FakeWindow{label});
    windows_.back().visible = visible;
    return windows_.back();
  }
  // Whether what draws the windows answers: off stands for a page host that hung or died, whose
  // shown windows are visible but not on screen.
  void set_drawing(bool drawing) { drawing_ = drawing; }
  // Whether the page host is there and answers (pages_answering()); a window it has not drawn
  // yet is still off the screen (set_drawing).
  void set_pages_answering(bool answering) { answering_ = answering; }
  // The next operation `op` on `label` fails with `error`.
  void fail_next(const std::string& op, const std::string& label, const std::string& error) {
    std::lock_guard lock(mutex_);
    // The key is the text the log entry starts with, so `op` is the logged name: "create" for
    // create_window and "eval" for eval_script. One failure is held per key; planning a second
    // before the first is spent replaces it. Queries and emitted events never look here.
    failures_[op + " " + label] = error;
  }
  // The next create of `label` first runs `fn`, as work of another thread that lands just before.
  void before_next_create(const std::string& label, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // One function is held per label, and a later one replaces it. It runs even if that create
    // then fails.
    before_create_[label] = std::move(fn);
  }
  void set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  void set_cursor_position(PhysicalPoint p) {
    std::lock_guard lock(mutex_);
    cursor_ = p;
  }

  // --- what happened --------------------------------------------------------------------------
  // One entry per call that changes something: "<op> <label>[ <detail>]", "emit <event> <json>",
  // "exit <code>", "restart".
  std::vector<std::string> calls() const {
    // Gives a copy, so later calls do not alter what the test holds.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Null when there is no such window. The pointer leads into the live list, so fetch it again
  // after windows are added or removed.
  const FakeWindow* window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
      if (w.label == label) return &w;
    }
    return nullptr;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

  // --- MainThreadDispatcher -------------------------------------------------------------------
  bool is_main_thread() const override { return true; }
  // Runs before post() returns and without the mutex held, so the posted work may call the host
  // itself.
  void post(std::function<void()> fn) override { fn(); }

  // --- ShellHost ------------------------------------------------------------------------------
  Status create_window(const WindowConfig& config) override {
    std::function<void()> before;
    {
      std::lock_guard lock(mutex_);
      if (auto it = before_create_.find(config.label); it != before_create_.end()) {
        // Taken out of the map before it runs, so it fires once even if it creates a window with
        // the same label itself.
        before = std::move(it->second);
        before_create_.erase(it);
      }
    }
    // Called with the mutex free, because the function is expected to use the host. If it adds a
    // window of this label, the duplicate check further down sees it and the create fails.
    if (before) before();
    std::lock_guard lock(mutex_);
    // Logged before any check, so a create that fails still shows in calls().
    record("create " + config.label + " " + config.url);
    if (auto it = failures_.find("create " + config.label); it != failures_.end()) {
      // Copied before the erase, which destroys the stored text.
      std::string error = it->second;
      failures_.erase(it);
      return Status::failure(error);
    }
    if (find(config.label)) return Status::failure("a window labelled " + config.label + " already exists");
    FakeWindow w{config.label};
    w.config = config;
    w.url = "tovrane://app" + config.url;
    w.visible = config.visible;
    w.always_on_top = config.always_on_top;
    w.skip_taskbar = config.skip_taskbar;
    w.decorations = config.decorations;
    w.min_size = config.min_size;
    // Without a position the window sits at 0,0.
    w.logical = {config.position ? config.position->x : 0, config.position ? config.position->y : 0, config.size.width,
                 config.size.height};
    windows_.push_back(w);
    return success();
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return find(label) != nullptr;
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w.label);
    return out;
  }
  Status show(std::string_view l) override { return change("show", l, [](FakeWindow& w) { w.visible = true; }); }
  Status show_without_activating(std::string_view l) override {
    return change("show_without_activating", l, [](FakeWindow& w) { w.visible = true; });
  }
  Status hide(std::string_view l) override { return change("hide", l, [](FakeWindow& w) { w.visible = false; }); }
  Status close(std::string_view l) override {
    // Erasing the window ends the life of the reference the lambda was given. That works because
    // change() does not touch the window after calling it.
    return change("close", l, [this, l](FakeWindow&) { remove(l); });
  }
  Status destroy(std::string_view l) override {
    return change("destroy", l, [this, l](FakeWindow&) { remove(l); });
  }
  Status set_focus(std::string_view l) override { return change("set_focus", l, [](FakeWindow& w) { w.focused = true; }); }
  Status unminimize(std::string_view l) override {
    return change("unminimize", l, [](FakeWindow& w) { w.minimized = false; });
  }
  Status set_always_on_top(std::string_view l, bool on) override {
    return change("set_always_on_top", l, [on](FakeWindow& w) { w.always_on_top = on; }, on ? "true" : "false");
  }
  Status set_min_size(std::string_view l, std::optional<LogicalSize> size) override {
    return change("set_min_size", l, [size](FakeWindow& w) { w.min_size = size; }, size_text(size));
  }
  Status set_max_size(std::string_view l, std::optional<LogicalSize> size) override {
    return change("set_max_size", l, [size](FakeWindow& w) { w.max_size = size; }, size_text(size));
  }
  Status set_decorations(std::string_view l, bool on) override {
    return change("set_decorations", l, [on](FakeWindow& w) { w.decorations = on; }, on ? "true" : "false");
  }
  Status start_dragging(std::string_view l) override { return change("start_dragging", l, [](FakeWindow&) {}); }
  Status set_shape(std::string_view l, const LogicalRect& shape, double radius) override {
    // The shape is only logged, not stored. std::to_string writes six decimals, so an x of 10
    // appears as "10.000000" in the expected entry.
    return change("set_shape", l, [](FakeWindow&) {},
                  std::to_string(shape.x) + "," + std::to_string(shape.y) + "," + std::to_string(shape.width) + "," +
                      std::to_string(shape.height) + "," + std::to_string(radius));
  }
  Status announce(std::string_view l, std::string_view text) override {
    bool card = false;
    Status s = change("announce", l, [&card](FakeWindow& w) { card = w.config.notification; }, std::string(text));
    // The window's kind is known only once change() has found it, so a planned failure or a
    // missing window is reported first. The call stays in the log even when it is refused for not
    // being a card.
    if (s && !card) return Status::failure(not_a_card(l));
    return s;
  }
  Result<bool> is_visible(std::string_view l) const override { return get<bool>(l, [](const FakeWindow& w) { return w.visible; }); }
  Result<bool> is_on_screen(std::string_view l) const override {
    const bool drawing = drawing_;
    // Visible and drawn are separate: with drawing off, is_visible() can be true while this is
    // false.
    return get<bool>(l, [drawing](const FakeWindow& w) { return w.visible && drawing; });
  }
  bool pages_answering() const override { return answering_; }
  Result<bool> is_minimized(std::string_view l) const override {
    return get<bool>(l, [](const FakeWindow& w) { return w.minimized; });
  }
  Result<bool> is_focused(std::string_view l) const override { return get<bool>(l, [](const FakeWindow& w) { return w.focused; }); }
  Result<LogicalRect> logical_bounds(std::string_view l) const override {
    return get<LogicalRect>(l, [](const FakeWindow& w) { return w.logical; });
  }
  Result<PhysicalRect> physical_bounds(std::string_view l) const override {
    return get<PhysicalRect>(l, [](const FakeWindow& w) {
      // The casts drop fractions. At scale 1.5, 800 by 600 gives 1200 by 900.
      return PhysicalRect{static_cast<std::int32_t>(w.logical.x * w.scale), static_cast<std::int32_t>(w.logical.y * w.scale),
                          static_cast<std::uint32_t>(w.logical.width * w.scale),
                          static_cast<std::uint32_t>(w.logical.height * w.scale)};
    });
  }
  Status set_logical_bounds(std::string_view l, const LogicalRect& r) override {
    return change("set_logical_bounds", l, [r](FakeWindow& w) { w.logical = r; });
  }
  Status set_physical_bounds(std::string_view l, const PhysicalRect& r) override {
    return change("set_physical_bounds", l, [r](FakeWindow& w) {
      // The reverse of physical_bounds(): at scale 2, a width of 1600 is stored as 800. Only x and
      // y go into the log entry.
      w.logical = {r.x / w.scale, r.y / w.scale, r.width / w.scale, r.height / w.scale};
    }, std::to_string(r.x) + "," + std::to_string(r.y));
  }
  Result<Monitor> current_monitor(std::string_view l) const override {
    std::lock_guard lock(mutex_);
    // A missing window is reported ahead of missing monitors. The list starts empty, so this fails
    // until set_monitors() is called.
    if (!find(l)) return Result<Monitor>::failure("window not found: " + std::string(l));
    if (monitors_.empty()) return Result<Monitor>::failure("the window is on no monitor");
    // The first monitor in the list answers for every window, wherever its bounds lie.
    return monitors_.front();
  }
  Result<std::string> current_url(std::string_view l) const override {
    return get<std::string>(l, [](const FakeWindow& w) { return w.url; });
  }
  Status navigate(std::string_view l, std::string_view url) override {
    return change("navigate", l, [url](FakeWindow& w) { w.url = std::string(url); }, std::string(url));
  }
  Status eval_script(std::string_view l, std::string_view script) override {
    // The script is logged as text and not run.
    return change("eval", l, [](FakeWindow&) {}, std::string(script));
  }
  std::vector<Monitor> monitors() const override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  std::optional<Monitor> primary_monitor() const override {
    std::lock_guard lock(mutex_);
    for (const auto& m : monitors_) {
      if (m.primary) return m;
    }
    return std::nullopt;
  }
  PhysicalPoint cursor_position() const override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  void emit_event(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // The payload is dumped compactly with its keys in insertion order, so an expected entry must
    // list them in that order.
    record("emit " + std::string(event) + " " + payload.dump());
  }
  void emit_event_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // The label is not looked up, so an event to a window that does not exist is logged too.
    record("emit_to " + std::string(label) + " " + std::string(event) + " " + payload.dump());
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    // The process goes on and control returns to the caller, so code after the call still runs
    // under test.
    record("exit " + std::to_string(code));
    exits_.push_back(code);
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    record("restart");
  }

 private:
  // Like find(), remove() and the function given to change(), this runs with the mutex already
  // held and must not lock it.
  void record(std::string entry) { calls_.push_back(std::move(entry)); }
  FakeWindow* find(std::string_view label) {
    for (auto& w : windows_) {
      if (w.label == label) return &w;
    }
    return nullptr;
  }
  // Shares the search with the non-const version; the result is const again, so callers cannot
  // change the window through it.
  const FakeWindow* find(std::string_view label) const { return const_cast<FakeShellHost*>(this)->find(label); }
  void remove(std::string_view label) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [&](const FakeWindow& w) { return w.label == label; }),
                   windows_.end());
  }
  template <class F>
  Status change(const std::string& op, std::string_view label, F&& fn, const std::string& detail = "") {
    std::lock_guard lock(mutex_);
    // An empty detail leaves no trailing space: "hide settings", but "set_always_on_top settings
    // true".
    record(op + " " + std::string(label) + (detail.empty() ? "" : " " + detail));
    // Checked before the window is looked up, so a planned failure wins over "window not found".
    // It leaves the window unchanged and is spent, so the next such call goes through.
    if (auto it = failures_.find(op + " " + std::string(label)); it != failures_.end()) {
      std::string error = it->second;
      failures_.erase(it);
      return Status::failure(error);
    }
    FakeWindow* w = find(label);
    if (!w) return Status::failure("window not found: " + std::string(label));
    fn(*w);
    return success();
  }
  template <class T, class F>
  Result<T> get(std::string_view label, F&& fn) const {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(label);
    if (!w) return Result<T>::failure("window not found: " + std::string(label));
    // The value is taken while the lock is held, so it belongs to one moment of the window's
    // state.
    return Result<T>(fn(*w));
  }

  // These two switches are atomic because their setters and readers do not take the mutex.
  std::atomic<bool> drawing_{true};
  std::atomic<bool> answering_{true};
  // Mutable so that const queries can lock it.
  mutable std::mutex mutex_;
  std::vector<FakeWindow> windows_;
  std::vector<Monitor> monitors_;
  PhysicalPoint cursor_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::function<void()>> before_create_;
  std::vector<std::string> calls_;
  std::vector<int> exits_;
};

}  // namespace tovrane::shell
