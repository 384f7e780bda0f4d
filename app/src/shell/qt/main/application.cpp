#include "shell/application.h"

#include "logging/logging.h"
#include "start/display_wait.h"
#include "shell/qt/main/qt_shell.h"

#include <QApplication>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace tovrane::shell {

void prepare_process() {
  // Overlays must be placed, kept on top and shown without focus: X11 (XWayland on Wayland).
  // The page host, started from this process, inherits the choice.
  setenv("QT_QPA_PLATFORM", "xcb", /*overwrite=*/0);
}

void settle_session_bus() {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named && *named) return;
  // Named as nothing: as good as not named.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Where the bus library looks next, with the same checks: a login session's bus.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    const std::string socket = std::string(runtime) + "/bus";
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) return;
  }
  // Else the library would start a bus for the display (dbus-launch and a dbus-daemon), which
  // outlives this process. An address of a kind the library does not know makes every connection
  // fail at once: no bus, and the services on it (notifications, the tray's StatusNotifier items)
  // are absent. The page host and the crash reporter inherit it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", /*overwrite=*/1);
}

namespace {
// The start-up check's connection, kept until the application has made its own: an X server with
// no other client resets when its last client leaves, and a connection made during the reset fails,
// which the toolkit answers with an abort.
xcb_connection_t* g_check_connection = nullptr;

std::string_view xcb_failure_text(int error) {
  switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name cannot be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "the X server lacks an extension the connection needs";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "there is not enough memory for the connection";
    default: return "no X server answers there, or it refused the connection";
  }
}
}  // namespace

runtime::Status display_problem(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string_view arg = argv[i];
    for (std::string_view chosen : {"-platform", "--platform", "-display", "--display"}) {
      if (arg == chosen || arg.substr(0, chosen.size() + 1) == std::string(chosen) + "=") return runtime::success();
    }
  }
  // Only X11 needs a display server here; any other platform, or a list to fall back through,
  // is the toolkit's to settle.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view name = platform ? std::string_view(platform) : std::string_view("xcb");
  if (name.substr(0, name.find(':')) != "xcb") return runtime::success();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return runtime::failure(std::string("(DISPLAY is not set)"));
  const DisplayWait wait;
  const DisplayTry result = wait_for_display(
      [display] {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(display, &screen);
        const int error = xcb_connection_has_error(connection);
        if (error == 0) {
          if (g_check_connection) xcb_disconnect(g_check_connection);
          g_check_connection = connection;
          return DisplayTry{DisplayTry::Outcome::Open, {}};
        }
        xcb_disconnect(connection);
        // A refused or unanswered connection may be a server that is starting or resetting.
        return DisplayTry{error == XCB_CONN_ERROR ? DisplayTry::Outcome::Unreachable : DisplayTry::Outcome::Unusable,
                          std::string(xcb_failure_text(error))};
      },
      *runtime::system_monotonic_clock(), [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      wait);
  if (result.outcome == DisplayTry::Outcome::Open) return runtime::success();
  std::string reason = result.reason;
  if (result.outcome == DisplayTry::Outcome::Unreachable) {
    reason += "; tried for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count()) + " s";
  }
  return runtime::failure("\"" + std::string(display) + "\" (" + reason + ")");
}

namespace {
std::string_view broken_connection_text(int error) {
  switch (error) {
    case XCB_CONN_ERROR: return "the connection to the X server broke (the server ended or the socket failed)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "the X server lacks an extension the connection needs";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "there is not enough memory for the connection";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was longer than the X server takes";
    default: return "the X server closed the connection";
  }
}

void (*g_display_lost)(const std::string&, const std::string&) = nullptr;

// Runs inside exit(): the toolkit's only way out of a broken connection.
void report_broken_display() {
  if (!g_display_lost || !qGuiApp) return;
  auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x ? x->connection() : nullptr;
  const int error = connection ? xcb_connection_has_error(connection) : 0;
  if (error == 0) return;
  const char* display = std::getenv("DISPLAY");
  g_display_lost(display ? display : "", std::string(broken_connection_text(error)));
}
}  // namespace

void Application::on_display_lost(void (*handler)(const std::string& display, const std::string& reason)) {
  static const bool registered = std::atexit(report_broken_display) == 0;
  (void)registered;
  g_display_lost = handler;
}

namespace {
void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // A fatal message ends the process with an abort as soon as this returns, and a critical one may
  // (QT_FATAL_CRITICALS): said on standard error and written to the log file before that, whatever
  // the log's filter says of the toolkit's own categories.
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    const bool fatal = type == QtFatalMsg;
    const std::string text = message.toStdString();
    const char* category = context.category ? context.category : "default";
    std::fprintf(stderr, "%s: Qt (%s): %s\n", fatal ? "fatal" : "error", category, text.c_str());
    std::fflush(stderr);
    log::error("tovrane_lib::shell", fatal ? "Qt reported a fatal error" : "Qt reported a critical error",
               {{"category", category}, {"error", text}});
    log::flush();
    return;
  }
  log::Level level = log::Level::Debug;
  switch (type) {
    case QtDebugMsg: level = log::Level::Debug; break;
    case QtInfoMsg: level = log::Level::Info; break;
    case QtWarningMsg: level = log::Level::Warn; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = log::Level::Error; break;  // answered above
  }
  const std::string target = std::string("qt::") + (context.category ? context.category : "default");
  log::bridge_plain_record(level, target, message.toStdString());
}
}  // namespace

runtime::Status install_log_bridge() {
  // Installing null restores the built-in handler and hands back the one that was in place; a
  // second call then hands back the built-in one, to compare against.
  QtMessageHandler previous = qInstallMessageHandler(nullptr);
  QtMessageHandler builtin = qInstallMessageHandler(nullptr);
  if (previous != builtin) {
    qInstallMessageHandler(previous);
    return runtime::failure(std::string("the shell's log facility already has a handler"));
  }
  qInstallMessageHandler(forward_qt_message);
  return runtime::success();
}

std::string shell_version() { return qVersion(); }

struct Application::Impl {
  std::unique_ptr<QApplication> app;
  std::shared_ptr<QtShell> shell;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->app = std::make_unique<QApplication>(argc, argv);
  // The application holds a connection of its own now: the server is not left without a client.
  if (g_check_connection) {
    xcb_disconnect(g_check_connection);
    g_check_connection = nullptr;
  }
  QApplication::setApplicationName(QStringLiteral("Tovrane"));
  QApplication::setDesktopFileName(QStringLiteral("app.tovrane.tovrane"));
  impl_->shell = std::make_shared<QtShell>();
}

Application::~Application() {
  impl_->shell.reset();
  impl_->app.reset();
}

std::shared_ptr<ShellHost> Application::host() const { return impl_->shell; }
QtShell& Application::qt() const { return *impl_->shell; }

void Application::add_window_event_listener(WindowEventListener l) { impl_->shell->add_window_event_listener(std::move(l)); }
void Application::add_run_event_hook(RunEventHandler h) { impl_->shell->add_run_event_hook(std::move(h)); }
void Application::set_run_event_handler(RunEventHandler h) { impl_->shell->set_run_event_handler(std::move(h)); }
void Application::set_command_handler(CommandHandler h) { impl_->shell->set_command_handler(std::move(h)); }
void Application::register_service(const std::string& s, ServiceHandler h) { impl_->shell->register_service(s, std::move(h)); }
void Application::set_permission_check(PermissionCheck c) { impl_->shell->set_permission_check(std::move(c)); }
void Application::set_page_loaded_hook(std::function<void(const std::string&, bool)> h) {
  impl_->shell->set_page_loaded_hook(std::move(h));
}
void Application::set_before_restart(std::function<void()> fn) { impl_->shell->set_before_restart(std::move(fn)); }
void Application::set_page_diagnostics(PageDiagnostics diagnostics) {
  impl_->shell->set_page_diagnostics(std::move(diagnostics));
}
void Application::exit_on_termination_signals() { impl_->shell->exit_on_termination_signals(); }

int Application::exec(const std::vector<WindowConfig>& declared, std::function<void()> on_ready) {
  return impl_->shell->exec(declared, std::move(on_ready));
}

}  // namespace tovrane::shell
