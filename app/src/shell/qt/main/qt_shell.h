#pragma once
// The desktop shell on Qt, in the main process: the event loop, the process's exit, monitors, and
// every web window by its record. The windows themselves live in the page host, a process of
// their own that this shell starts when a window must be on screen or run a script, ends when
// none has been visible for a while or when it stops answering while one should be, and starts
// again when it dies or was ended. What each window is (label, configuration, address,
// visibility, bounds) and what the host must hear of it is the window book's (window_book.h);
// this shell brings every call to the main thread, gives the book the screens, and carries what
// it says to the host's channel, the supervisor and the window listeners. The web engine is
// never loaded here. Everything runs on the main thread unless a method says otherwise.
#include "shell/bridge_script.h"
#include "page_host/channel/page_messages.h"
#include "shell/host.h"
#include "shell/page_call.h"
#include "page_host/page_host_supervisor.h"
#include "shell/window_book.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace tovrane::shell {

class ChannelEndpoint;
class ProcessReaper;

// Starts a page host serving `fd`, its end of the channel, which the launcher takes over. Returns
// the host or an error text.
using PageHostLauncher = std::function<Result<StartedPageHost>(int fd)>;
// The launcher of the shipped program: this executable again, in its page-host role, with the
// channel as an inherited descriptor and nothing else of this process.
PageHostLauncher process_page_host_launcher();

class QtShell final : public QObject, public ShellHost {
  Q_OBJECT

 public:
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
  void set_page_host_launcher(PageHostLauncher launcher) { launcher_ = std::move(launcher); }
  void set_page_host_schedule(PageHostSchedule::Options options) { supervisor_->set_schedule(options); }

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
  Status set_decorations(std::string_view label, bool decorated) override;
  Status set_min_size(std::string_view label, std::optional<LogicalSize> size) override;
  Status set_max_size(std::string_view label, std::optional<LogicalSize> size) override;
  Status start_dragging(std::string_view label) override;
  Status set_shape(std::string_view label, const LogicalRect& shape, double radius) override;
  Status announce(std::string_view label, std::string_view text) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_on_screen(std::string_view label) const override;
  bool pages_answering() const override;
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
  void prepare_pages() override;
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

  // Whether every window gets its page when it is made (a debugger attaches to pages), which
  // also keeps the page host running for the whole run.
  bool pages_at_once() const { return pages_at_once_; }
  // How long a window that asked for its page to be frozen while hidden stays hidden before the
  // page is released; for page hosts started from now on.
  void set_hidden_page_release_wait(std::chrono::milliseconds wait) { hidden_page_release_wait_ = wait; }
  // What every page is told about its diagnostics; for page hosts started from now on.
  void set_page_diagnostics(PageDiagnostics diagnostics) { page_diagnostics_ = std::move(diagnostics); }

  // --- the page host, for tests and diagnostics --------------------------------------------------
  bool page_host_running() const { return static_cast<bool>(session_); }
  // The process id of the running host (0 for one inside this process, or none).
  int page_host_pid() const;
  // Hosts started so far.
  int page_hosts_started() const { return hosts_started_; }

 private:
  struct Session;
  class BookOutside;
  class BookScreens;

  // Runs `op` on the window: at once on the main thread, else posted (success when it exists).
  Status mutate(std::string_view label, std::function<Status(const std::string& label)> op);
  template <class T>
  Result<T> query(std::string_view label, std::function<Result<T>(const WindowBook::Record&)> op) const;
  void destroy_window(const std::string& label);
  // A close asked for (here or in the window): the listeners may prevent it, else it goes.
  void close_requested(const std::string& label);
  void raise_exit_request(std::optional<int> code);
  void finish_exit(int code);
  void dispatch_run_event(RunEvent& event);
  void on_termination_signal();
  void fire(const std::string& label, WindowEvent::Kind kind);

  // --- the page host: its life is the supervisor's; the shell tells it what the windows need
  // and what the host says, and carries out what it decides ---
  // Tells the supervisor what the windows need now: it starts a host or lets one linger on it.
  void review_host();
  // A script given, a break being prepared: a host is wanted now, and for the linger after.
  void touch_host();
  // The supervisor's actions.
  Result<StartedPageHost> launch_host();
  void host_gone();
  void on_host_exited(int pid, std::optional<int> status);
  void send_to_host(const channel::ToHost& message);
  void on_host_message(const std::shared_ptr<Session>& session, const nlohmann::json& message);
  void on_host_closed(const std::shared_ptr<Session>& session, const std::string& why);
  // The windows the host had on screen are not any more: said to the window listeners.
  void windows_leave_screen(bool host_goes);
  void on_page_call(const std::shared_ptr<Session>& session, const channel::to_main::Call& message);
  void on_host_log(const channel::to_main::Log& message);

  bool pages_at_once_ = false;
  std::chrono::milliseconds hidden_page_release_wait_{10'000};
  PageDiagnostics page_diagnostics_;
  std::unique_ptr<BookOutside> book_outside_;
  std::unique_ptr<BookScreens> book_screens_;
  std::unique_ptr<WindowBook> book_;  // main thread only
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

  // The number of the last state event of each name posted to the main thread.
  std::mutex snapshot_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> latest_snapshot_;

  PageHostLauncher launcher_;
  // The running host's channel; set from its start until its channel closes or it is ended.
  std::shared_ptr<Session> session_;
  std::atomic<bool> host_running_{false};  // session_ is set; read by any thread
  std::uint64_t next_session_id_ = 1;
  int hosts_started_ = 0;
  QTimer* host_timer_ = nullptr;  // the supervisor's wake-up
  std::unique_ptr<ProcessReaper> reaper_;
  std::map<int, std::uint64_t> reaping_;  // process id -> the supervisor's host, while reaped
  std::unique_ptr<PageHostSupervisor> supervisor_;
};

}  // namespace tovrane::shell
