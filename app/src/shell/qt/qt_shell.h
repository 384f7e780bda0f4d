#pragma once
// The desktop shell on Qt: the event loop, windows by label each hosting a web view on our
// scheme, the page bridge and the process's exit. Everything here runs on the main thread
// unless a method says otherwise.
#include "shell/bridge_script.h"
#include "shell/host.h"
#include "shell/page_call.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QWebEngineProfile;
class QSocketNotifier;

namespace tovrane::shell {

class WebWindow;

class QtShell final : public QObject, public ShellHost {
  Q_OBJECT

 public:
  // Registers our scheme as secure and local. Must run before the QApplication exists.
  static void register_scheme();

  QtShell();
  ~QtShell() override;

  // --- configuration, before exec() ---------------------------------------------------------
  void add_window_event_listener(WindowEventListener listener);
  // Services that need to see run events (window-state store); called before the handler.
  void add_run_event_hook(RunEventHandler hook);
  void set_run_event_handler(RunEventHandler handler);
  void set_command_handler(CommandHandler handler);
  void register_service(const std::string& service, ServiceHandler handler);
  void set_permission_check(PermissionCheck check);
  // Called with the label of a window whose page finished loading (or failed to).
  void set_page_loaded_hook(std::function<void(const std::string& label, bool ok)> hook);

  // Creates the declared windows, runs `on_ready` once the loop turns, and runs the loop until
  // the application exits. Returns the exit code.
  int exec(const std::vector<WindowConfig>& declared_windows, std::function<void()> on_ready);

  // Turns SIGTERM, SIGINT and SIGHUP (the session ending, a terminal closing) into an exit
  // request instead of an abrupt end. Call once, before exec().
  void exit_on_termination_signals();

  // --- ShellHost --------------------------------------------------------------------------------
  bool is_main_thread() const override;
  void post(std::function<void()> fn) override;

  Status create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Status show(std::string_view label) override;
  Status show_without_activating(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status close(std::string_view label) override;
  Status destroy(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on) override;
  Status set_min_size(std::string_view label, std::optional<LogicalSize> size) override;
  Status set_max_size(std::string_view label, std::optional<LogicalSize> size) override;
  Status set_skip_taskbar(std::string_view label, bool skip) override;
  Status set_decorations(std::string_view label, bool decorated) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status start_dragging(std::string_view label) override;
  Status set_shape(std::string_view label, const LogicalRect& shape, double radius) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<LogicalRect> logical_bounds(std::string_view label) const override;
  Result<PhysicalRect> physical_bounds(std::string_view label) const override;
  Status set_logical_bounds(std::string_view label, const LogicalRect& rect) override;
  Status set_physical_bounds(std::string_view label, const PhysicalRect& rect) override;
  Result<Monitor> current_monitor(std::string_view label) const override;
  Result<std::string> current_url(std::string_view label) const override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status eval_script(std::string_view label, std::string_view script) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  PhysicalPoint cursor_position() const override;
  void emit_event(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_event_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int code) override;
  void restart() override;

  // Work to do right before a restart starts the new instance (release the single-instance
  // lock, so the new instance does not take itself for a second launch).
  void set_before_restart(std::function<void()> fn);

  // --- used by the windows and the bridge -------------------------------------------------------
  void window_close_requested(WebWindow* window, bool* accept);
  void window_event(WebWindow* window, WindowEvent::Kind kind);
  void page_call(WebWindow* window, const QString& id, const QString& name, const QString& args_json, bool bytes);
  void page_load_finished(WebWindow* window, bool ok);
  // The one profile of every page, made (and the web engine started) at the first call.
  QWebEngineProfile* profile();
  // Whether a window gets its page when it is made rather than when it is first needed.
  bool pages_at_once() const { return pages_at_once_; }
  // How long a window that asked for its page to be frozen while hidden stays hidden before the
  // page is released; for windows made from now on.
  void set_hidden_page_release_wait(std::chrono::milliseconds wait) { hidden_page_release_wait_ = wait; }
  std::chrono::milliseconds hidden_page_release_wait() const { return hidden_page_release_wait_; }
  // What every page is told about its diagnostics; must be set before the first page is made.
  void set_page_diagnostics(PageDiagnostics diagnostics) { page_diagnostics_ = std::move(diagnostics); }

 private:
  WebWindow* find(std::string_view label) const;
  // Runs `op` on the window: at once on the main thread, else posted (success when it exists).
  Status mutate(std::string_view label, std::function<Status(WebWindow&)> op);
  template <class T>
  Result<T> query(std::string_view label, std::function<Result<T>(WebWindow&)> op) const;
  void destroy_window(WebWindow* window);
  void raise_exit_request(std::optional<int> code);
  void finish_exit(int code);
  void dispatch_run_event(RunEvent& event);
  void handle_listen(WebWindow* window, const PageCall& call, bool listen);
  void on_termination_signal();

  QWebEngineProfile* profile_ = nullptr;
  PageDiagnostics page_diagnostics_;
  bool pages_at_once_ = false;
  // A window hidden this long is not about to come back (break windows return with the next
  // break, minutes away), and a released page gives its renderer's memory back.
  std::chrono::milliseconds hidden_page_release_wait_{10'000};
  std::vector<WebWindow*> windows_;  // creation order; main thread only
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // mirror for other threads
  std::vector<WindowEventListener> window_listeners_;
  std::vector<RunEventHandler> run_hooks_;
  RunEventHandler run_handler_;
  CommandHandler command_handler_;
  std::map<std::string, ServiceHandler, std::less<>> services_;
  PermissionCheck permission_check_;
  std::function<void(const std::string&, bool)> page_loaded_hook_;
  std::function<void()> before_restart_;
  std::atomic<bool> loop_done_{false};
  bool exit_raised_ = false;
  int exit_code_ = 0;
  QSocketNotifier* signal_notifier_ = nullptr;
};

}  // namespace tovrane::shell
