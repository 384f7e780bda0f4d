#pragma once
// The desktop application as start-up builds it, without Qt in sight: prepare the process,
// create the application (its event loop; the web windows live in the page host it starts),
// install the handlers and services, then run the loop until the process is to end.
#include "shell/bridge_script.h"
#include "shell/host.h"
#include "shell/page_call.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::shell {

class QtShell;

// Settles the process environment the shell needs. Must run before Application is created:
// X11, unless a platform is chosen already. (The web engine's own settings are the page host's.)
void prepare_process();

// Names the session message bus for this process and those it starts when the environment names
// none, so that the bus library never starts one of its own, which would outlive the program.
// Must run before anything connects to the bus.
void settle_session_bus();

// Why the desktop application cannot start on this process's display, checked before it is
// created (the toolkit would abort without a word that reaches the user). Success when it can,
// or when another platform or display was chosen on the command line (the toolkit decides then).
// A display that does not answer is tried again for a few seconds. On success the check's
// connection stays open until the Application has made its own: a server that sees its last
// client leave resets, and the toolkit's connection would fail during the reset.
// The failure's text follows "cannot open the display", e.g. "\":5\" (no X server answers
// there, ...)".
runtime::Status display_problem(int argc, char** argv);

// Forwards the shell's own log facility (Qt's messages) to the structured log's plain-record
// bridge. Fails with an error text when the facility already had a handler.
runtime::Status install_log_bridge();

// The version of the desktop shell's toolkit.
std::string shell_version();

class Application {
 public:
  // Creates the GUI application. `argc` must outlive the application.
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  std::shared_ptr<ShellHost> host() const;

  void add_window_event_listener(WindowEventListener listener);
  void add_run_event_hook(RunEventHandler hook);
  void set_run_event_handler(RunEventHandler handler);
  void set_command_handler(CommandHandler handler);
  void register_service(const std::string& service, ServiceHandler handler);
  void set_permission_check(PermissionCheck check);
  void set_page_loaded_hook(std::function<void(const std::string& label, bool ok)> hook);
  void set_before_restart(std::function<void()> fn);
  // What the pages are told about their diagnostics (crash-report address, analytics project).
  void set_page_diagnostics(PageDiagnostics diagnostics);
  void exit_on_termination_signals();
  // The toolkit ends the process with exit(1) when its connection to the X server breaks, and
  // says why only in a warning. `handler` is told the display's name and the reason first; it
  // should end the process itself.
  void on_display_lost(void (*handler)(const std::string& display, const std::string& reason));

  // Creates the declared windows, calls `on_ready` on the main thread when the loop is ready and
  // runs the loop. Returns the exit code.
  int exec(const std::vector<WindowConfig>& declared_windows, std::function<void()> on_ready);

  QtShell& qt() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrane::shell
