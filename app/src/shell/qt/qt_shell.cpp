/*
 * Runs the application's windows on Qt and carries calls and events between their pages and the
 * back end. The window list belongs to the main thread; a second set of labels, under a mutex,
 * lets other threads ask whether a window exists. Changes go through mutate, which from another
 * thread posts them and returns before they run, while questions go through query, which waits for
 * the answer. A page's call enters at page_call, which checks the page's address and, for a
 * service, the window's permission, and answers through a responder that delivers on the main
 * thread. Posted work needs the loop that exec runs.
 */
#include "shell/qt/qt_shell.h"

#include "json/json.h"
#include "logging/logging.h"
#include "platform/appimage.h"
#include "runtime/time_scale.h"
#include "shell/asset_paths.h"
#include "shell/qt/asset_scheme.h"
#include "shell/bridge_script.h"
#include "shell/qt/web_window.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tovrane::shell {

namespace {
constexpr std::string_view kTarget = "tovrane_lib::shell";
// The handler writes to the first socket and the notifier reads from the second. A value of -1 in
// the first means that no handlers are installed yet.
int g_signal_fds[2] = {-1, -1};

// Runs in signal context, where locks, allocation and Qt calls are off limits, so it does no more
// than wake the event loop with one byte. The byte's value carries nothing; the real work is in
// on_termination_signal.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_fds[0], &byte, 1);
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

// Scheme and host alone would not do: an address of ours carries neither a port (QUrl gives -1
// when there is none) nor user info, so one that has either is treated as foreign.
bool is_our_page(const WebWindow& w) {
  const QUrl url = w.page_url();
  return url.scheme() == qs(kScheme) && url.host() == qs(kHost) && url.port() == -1 && url.userInfo().isEmpty();
}

// Text of a JSON value for the page; never throws on text that is not valid UTF-8.
std::string dump(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Scales the distance from the screen's corner and leaves the corner itself unscaled, because Qt
// scales positions within a screen and not the screen's origin. On a screen at x 1920 with ratio
// 2, logical x 2020 becomes 1920 + 100 * 2 = 2120, and a width of 400 becomes 800. Without a
// screen the ratio is 1 and the origin 0,0.
PhysicalRect to_physical(const QRect& logical, const QScreen* screen) {
  const double dpr = screen ? screen->devicePixelRatio() : 1.0;
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
  PhysicalRect r;
  r.x = origin.x() + static_cast<int32_t>(std::lround((logical.x() - origin.x()) * dpr));
  r.y = origin.y() + static_cast<int32_t>(std::lround((logical.y() - origin.y()) * dpr));
  // A negative size is raised to 0 before the cast, since as an unsigned number it would turn into
  // a huge one.
  r.width = static_cast<uint32_t>(std::max(0L, std::lround(logical.width() * dpr)));
  r.height = static_cast<uint32_t>(std::max(0L, std::lround(logical.height() * dpr)));
  return r;
}

Monitor monitor_of(const QScreen* s) {
  Monitor m;
  m.name = s->name().toStdString();
  m.physical = to_physical(s->geometry(), s);
  m.work_area = to_physical(s->availableGeometry(), s);
  m.scale_factor = s->devicePixelRatio();
  m.primary = s == QGuiApplication::primaryScreen();
  return m;
}

// The screen whose physical area holds the point, else the primary one.
QScreen* screen_at_physical(int32_t x, int32_t y) {
  for (QScreen* s : QGuiApplication::screens()) {
    const PhysicalRect p = to_physical(s->geometry(), s);
    // The right and bottom edges are excluded, so a point on the border of two adjoining screens
    // belongs to one of them. The widening to 64 bits matters: adding the unsigned width to a
    // negative p.x in 32 bits would wrap round.
    if (x >= p.x && y >= p.y && x < p.x + static_cast<int64_t>(p.width) && y < p.y + static_cast<int64_t>(p.height)) {
      return s;
    }
  }
  return QGuiApplication::primaryScreen();
}

// Starts this executable again with the same arguments. The new instance gets none of our open
// descriptors: an inherited channel to the web engine's helpers would keep them alive after
// this process has gone.
bool start_new_instance() {
  // The running file, also after an update has put a new one in its place: the kernel then
  // marks the old one " (deleted)", and the new instance starts from the new file at that path.
  QByteArray exe;
  {
    // readlink writes no terminating zero, so the array is built from the returned length.
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) exe = QByteArray(buf, static_cast<int>(n));
  }
  // The suffix, with its leading space, is 10 characters long.
  if (exe.endsWith(" (deleted)")) exe.chop(10);
  // Run from an AppImage, the file to start again is the image, not the binary mounted from it;
  // an $APPIMAGE merely inherited from another program's image is not ours to start.
  if (auto image = platform::running_appimage()) exe = QByteArray::fromStdString(image->string());
  if (exe.isEmpty()) exe = QCoreApplication::applicationFilePath().toLocal8Bit();
  // The argument list is complete before the fork, because the child of a process with several
  // threads must not allocate. argv points into the arrays held by args, so args must neither grow
  // nor go away once the pointers are taken. The program name is replaced by exe, and the other
  // arguments follow unchanged.
  std::vector<QByteArray> args;
  args.push_back(exe);
  for (const QString& a : QCoreApplication::arguments().mid(1)) args.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const long max_fd = sysconf(_SC_OPEN_MAX);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    setsid();
    // Descriptors 0 to 2 stay open for the new instance. Where the kernel refuses close_range,
    // each number up to the process's limit is closed in turn, or up to 1024 if the limit is not
    // known.
    if (::close_range(3, ~0U, 0) != 0) {
      for (long fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd) ::close(static_cast<int>(fd));
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // True says that the child was forked. A failed execv shows as the child's exit code 127, which
  // is not waited for here.
  return true;
}

// A window the user cannot resize has a fixed size; the back end still moves it to new bounds,
// within the window's size limits.
void resize_window(WebWindow& w, const QSize& size) { w.take_size(size); }

// Rounds to whole pixels, so 799.6 by 600.2 becomes 800 by 600. No size stays no size, which the
// size limits read as "no limit".
std::optional<QSize> qsize(const std::optional<LogicalSize>& size) {
  if (!size) return std::nullopt;
  return QSize(qRound(size->width), qRound(size->height));
}

// Splits "plugin:<service>|<operation>".
bool split_service_call(const std::string& name, std::string* service, std::string* operation) {
  // "plugin:event|listen" gives service "event" and operation "listen". The first bar after the
  // prefix divides the two, so an operation may itself contain a bar. When the result is false the
  // outputs are left as they were.
  constexpr std::string_view prefix = "plugin:";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const auto bar = name.find('|', prefix.size());
  if (bar == std::string::npos) return false;
  *service = name.substr(prefix.size(), bar - prefix.size());
  *operation = name.substr(bar + 1);
  return true;
}
}  // namespace

// The web engine takes its schemes at startup, so this has to run before the engine is first used;
// it cannot wait for profile(), which is called when a page is needed.
void QtShell::register_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kScheme.data(), static_cast<qsizetype>(kScheme.size())));
  // Host syntax means that an address has a host but no port or user info, the same form that
  // is_our_page insists on.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so the pages get secure-context APIs; CORS-enabled, so their module scripts load.
  // Not a local scheme: a local one would have to be allowed local access for the pages to load
  // their own scripts, and that would open file addresses to them as well.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QtShell::QtShell() {
  // A debugger attaches to pages: with a DevTools port asked for, every window gets its page at
  // once, and the engine (which serves the port) starts with the first window.
  pages_at_once_ = !qEnvironmentVariableIsEmpty("QTWEBENGINE_REMOTE_DEBUGGING") ||
                   qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--remote-debugging-port"));
}

QWebEngineProfile* QtShell::profile() {
  if (profile_) return profile_;
  // Made with the first page: the web engine and its helper processes start here, not before.
  // One profile for every window, kept in memory: the pages keep nothing in browser storage.
  profile_ = new QWebEngineProfile(this);
  // The pages come from our own scheme and are never fetched twice over the network.
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  // The handler is a child of the profile and is deleted with it.
  profile_->installUrlSchemeHandler(QByteArray(kScheme.data(), static_cast<qsizetype>(kScheme.size())),
                                    new AssetSchemeHandler(profile_));
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // A script's window.open without a user gesture is refused inside the engine, before it
  // makes a web contents for the popup: making and dropping one costs the UI thread a fifth
  // of a second, so a page opening hundreds held every bridge answer for a minute.
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

  // The bridge's text is put together once, with the profile. The time scale and page_diagnostics_
  // are read at this moment, so a change made after the first page has no effect on the script.
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (library.open(QIODevice::ReadOnly)) {
    QWebEngineScript script;
    script.setName(QStringLiteral("tovrane-bridge"));
    script.setSourceCode(QString::fromStdString(
        bridge_script(library.readAll().toStdString(), runtime::schedule_time_scale().factor(), page_diagnostics_)));
    // The script runs at document creation, so the bridge is there before the page's own scripts
    // look for it, and in the main world, where those scripts can see it. Frames inside a page do
    // not get it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    profile_->scripts()->insert(script);
  } else {
    log::error(std::string(kTarget), "The web channel library is missing; pages cannot reach the back end");
  }
  log::debug(kTarget, "Web engine started");
  return profile_;
}

QtShell::~QtShell() {
  // Pages go before their profile.
  for (WebWindow* w : windows_) delete w;
  // The windows were deleted directly and not through destroy_window, so listeners hear no
  // Destroyed event at this point and no exit request is raised.
  windows_.clear();
  // Deleted by hand although it is a child of this object: QObject would delete it only after this
  // destructor's body, and clearing the pointer keeps a stale one from being used.
  delete profile_;
  profile_ = nullptr;
}

void QtShell::add_window_event_listener(WindowEventListener listener) { window_listeners_.push_back(std::move(listener)); }
// Hooks add up and run in the order they were added, ahead of the single run event handler, which
// a later call to set_run_event_handler replaces.
void QtShell::add_run_event_hook(RunEventHandler hook) { run_hooks_.push_back(std::move(hook)); }
void QtShell::set_run_event_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }
void QtShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
// Registering a name again replaces its earlier handler.
void QtShell::register_service(const std::string& service, ServiceHandler handler) {
  services_[service] = std::move(handler);
}
// Until a check is set, page_call refuses every service call.
void QtShell::set_permission_check(PermissionCheck check) { permission_check_ = std::move(check); }
void QtShell::set_page_loaded_hook(std::function<void(const std::string&, bool)> hook) {
  page_loaded_hook_ = std::move(hook);
}
void QtShell::set_before_restart(std::function<void()> fn) { before_restart_ = std::move(fn); }

int QtShell::exec(const std::vector<WindowConfig>& declared_windows, std::function<void()> on_ready) {
  // Qt must not end the loop by itself when the last window closes: destroy_window raises an exit
  // request then, which the application may turn down.
  qApp->setQuitOnLastWindowClosed(false);
  for (const WindowConfig& config : declared_windows) {
    // One window that cannot be made is logged and the rest are still created.
    if (Status s = create_window(config); !s) {
      log::error(kTarget, "Failed to create a declared window", {{"label", config.label}, {"error", s.error()}});
    }
  }
  // A timer of zero fires once the loop is running, so Ready hooks and on_ready can already count
  // on posted work being run. The hooks and the handler come before on_ready.
  QTimer::singleShot(0, this, [this, on_ready = std::move(on_ready)] {
    RunEvent ready{RunEvent::Kind::Ready};
    dispatch_run_event(ready);
    if (on_ready) on_ready();
  });
  const int code = QApplication::exec();
  // From here on post drops its work and query fails at once instead of waiting for a loop that no
  // longer turns. That holds for work posted during the Exit event below too.
  loop_done_ = true;
  if (!exit_raised_) {
    // The loop ended without our exit (the session manager, say): the exit still goes round.
    exit_raised_ = true;
    RunEvent exit_event{RunEvent::Kind::Exit, code};
    dispatch_run_event(exit_event);
  }
  return exit_raised_ ? exit_code_ : code;
}

void QtShell::exit_on_termination_signals() {
  // A second call finds the sockets in place and changes nothing. If the pair cannot be made, the
  // signals keep the action they had.
  if (g_signal_fds[0] != -1) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) return;
  signal_notifier_ = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
  connect(signal_notifier_, &QSocketNotifier::activated, this, [this] { on_termination_signal(); });
  // The handlers go in last, when the sockets and the notifier are there, since a signal may
  // arrive as soon as sigaction returns.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // System calls that a signal interrupts are restarted where the kernel can do so, so other code
  // need not expect EINTR from these signals.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void QtShell::on_termination_signal() {
  // Takes up to 16 waiting bytes at once, so several signals close together become one request.
  // Bytes left over would wake the notifier again.
  char buf[16];
  [[maybe_unused]] auto n = ::read(g_signal_fds[1], buf, sizeof buf);
  log::info(kTarget, "Termination signal received; asking the application to exit");
  // Without a code the exit ends with 0 if nothing prevents it. It is a request like the user's
  // own, so a run event hook or handler can refuse it.
  raise_exit_request(std::nullopt);
}

// --- threads ----------------------------------------------------------------------------------------

bool QtShell::is_main_thread() const { return QThread::currentThread() == thread(); }

// Queues the work even when called on the main thread, so it runs after the current event and
// after work queued before it. Work given after the loop has ended is dropped without notice.
void QtShell::post(std::function<void()> fn) {
  if (loop_done_) return;
  QMetaObject::invokeMethod(
      this,
      [fn = std::move(fn)] {
        // Qt does not support exceptions passing through its event loop, so whatever the work
        // throws stops here, and the caller hears of it only through the log.
        try {
          fn();
        } catch (const std::exception& e) {
          log::error(kTarget, "Work posted to the main thread failed", {{"error", e.what()}});
        } catch (...) {
          log::error(kTarget, "Work posted to the main thread failed");
        }
      },
      Qt::QueuedConnection);
}

// --- windows ----------------------------------------------------------------------------------------

WebWindow* QtShell::find(std::string_view label) const {
  // Reads windows_ without a lock, so it may be called on the main thread only; other threads use
  // has_window. Labels are unique because create_window refuses one already in use.
  for (WebWindow* w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

// On the main thread the change runs at once and its own result is returned. From another thread
// success means only that the label existed and the change was queued: the window may be gone by
// its turn, and a failure then goes to the log. A caller that needs the outcome has to be on the
// main thread.
Status QtShell::mutate(std::string_view label, std::function<Status(WebWindow&)> op) {
  if (is_main_thread()) {
    WebWindow* w = find(label);
    if (!w) return Status::failure(not_found(label));
    return op(*w);
  }
  if (!has_window(label)) return Status::failure(not_found(label));
  post([this, l = std::string(label), op = std::move(op)] {
    WebWindow* w = find(l);
    if (!w) {
      log::debug(kTarget, "Window went away before a posted change", {{"label", l}});
      return;
    }
    if (Status s = op(*w); !s) log::warn(kTarget, "Posted window change failed", {{"label", l}, {"error", s.error()}});
  });
  return success();
}

// Returns the operation's own result from any thread, which is why the caller blocks until the
// main thread has run it. The main thread must therefore not be waiting for that caller. The
// operation is captured by reference, which the wait makes possible.
template <class T>
Result<T> QtShell::query(std::string_view label, std::function<Result<T>(WebWindow&)> op) const {
  auto run = [this, l = std::string(label), &op]() -> Result<T> {
    WebWindow* w = find(l);
    if (!w) return Result<T>::failure(not_found(l));
    return op(*w);
  };
  if (is_main_thread()) return run();
  if (loop_done_) return Result<T>::failure("the event loop is not running");
  try {
    return const_cast<QtShell*>(this)->post_and_wait(run);
  } catch (const std::future_error&) {
    return Result<T>::failure("the event loop is not running");
  }
}

Status QtShell::create_window(const WindowConfig& config) {
  if (!is_main_thread()) {
    // No early look at the label here: a close or destroy posted just before must get its turn
    // on the main thread first, and the check there sees the outcome.
    try {
      // Calls itself again on the main thread, with a copy of the configuration, and waits, so the
      // caller learns whether the window was made.
      return post_and_wait([this, config] { return create_window(config); });
    } catch (const std::future_error&) {
      return Status::failure("the event loop is not running");
    }
  }
  if (config.label.empty()) return Status::failure("a window needs a label");
  if (find(config.label)) return Status::failure(fmt::format("a window labelled {} already exists", config.label));
  // The address is checked before anything is built, so a refusal leaves no half-made window and
  // no label behind.
  auto url = app_url_for(config.url);
  if (!url) return Status::failure(fmt::format("refused to open {} in a window: not an address of the application", config.url));

  auto* w = new WebWindow(this, config);
  windows_.push_back(w);
  {
    // labels_ mirrors windows_ for other threads. Both are changed on the main thread, here and in
    // destroy_window, and have to stay in step.
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }
  w->load_page(QUrl(QString::fromStdString(*url)));
  if (config.visible) w->show_window(config.focus);
  log::debug(kTarget, "Window created", {{"label", config.label}, {"visible", config.visible}});
  return success();
}

bool QtShell::has_window(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.find(label) != labels_.end();
}

std::vector<std::string> QtShell::window_labels() const {
  if (!is_main_thread()) {
    std::lock_guard lock(labels_mutex_);
    // Order is only known on the main thread; other threads get the labels sorted.
    return {labels_.begin(), labels_.end()};
  }
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (WebWindow* w : windows_) out.push_back(w->label());
  return out;
}

Status QtShell::show(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    w.show_window(true);
    return success();
  });
}

Status QtShell::show_without_activating(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    w.show_window(false);
    return success();
  });
}

Status QtShell::hide(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    w.hide();
    return success();
  });
}

// Asks first: a listener can prevent the close, and the window then stays. destroy below removes
// the window without asking.
Status QtShell::close(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    w.close();  // raises the close request through closeEvent
    return success();
  });
}

Status QtShell::destroy(std::string_view label) {
  return mutate(label, [this](WebWindow& w) {
    destroy_window(&w);
    return success();
  });
}

Status QtShell::set_focus(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    w.raise();
    w.activateWindow();
    return success();
  });
}

Status QtShell::unminimize(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    // Clears the minimized bit alone, so a window that was also maximized comes back maximized.
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    return success();
  });
}

Status QtShell::set_always_on_top(std::string_view label, bool on) {
  return mutate(label, [on](WebWindow& w) {
    w.set_flag(Qt::WindowStaysOnTopHint, on);
    return success();
  });
}

Status QtShell::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  return mutate(label, [size](WebWindow& w) {
    // Replaces one limit and passes the other on as it is; no size removes the limit. The next
    // method does the same for the maximum.
    w.set_size_limits(qsize(size), w.max_limit());
    return success();
  });
}

Status QtShell::set_max_size(std::string_view label, std::optional<LogicalSize> size) {
  return mutate(label, [size](WebWindow& w) {
    w.set_size_limits(w.min_limit(), qsize(size));
    return success();
  });
}

Status QtShell::set_skip_taskbar(std::string_view label, bool skip) {
  return mutate(label, [skip](WebWindow& w) {
    w.set_skip_taskbar(skip);
    return success();
  });
}

Status QtShell::set_decorations(std::string_view label, bool decorated) {
  return mutate(label, [decorated](WebWindow& w) {
    w.set_flag(Qt::FramelessWindowHint, !decorated);
    return success();
  });
}

Status QtShell::set_title(std::string_view label, std::string_view title) {
  return mutate(label, [t = std::string(title)](WebWindow& w) {
    w.setWindowTitle(QString::fromStdString(t));
    return success();
  });
}

Status QtShell::start_dragging(std::string_view label) {
  return mutate(label, [](WebWindow& w) {
    // There is no native handle until the window has been created in the window system, and
    // startSystemMove is false where the platform offers no such move. Both end in the same
    // failure.
    QWindow* handle = w.windowHandle();
    if (!handle || !handle->startSystemMove()) return Status::failure("the window system cannot move this window");
    return success();
  });
}

Status QtShell::set_shape(std::string_view label, const LogicalRect& shape, double radius) {
  return mutate(label, [shape, radius](WebWindow& w) {
    w.set_page_shape(QRectF(shape.x, shape.y, shape.width, shape.height), radius);
    return success();
  });
}

Result<bool> QtShell::is_visible(std::string_view label) const {
  return query<bool>(label, [](WebWindow& w) { return Result<bool>(w.isVisible()); });
}

Result<bool> QtShell::is_minimized(std::string_view label) const {
  return query<bool>(label, [](WebWindow& w) { return Result<bool>(w.isMinimized()); });
}

Result<bool> QtShell::is_focused(std::string_view label) const {
  return query<bool>(label, [](WebWindow& w) { return Result<bool>(w.isActiveWindow()); });
}

Result<LogicalRect> QtShell::logical_bounds(std::string_view label) const {
  return query<LogicalRect>(label, [](WebWindow& w) {
    // The position is that of the frame and the size that of the content. set_logical_bounds takes
    // them the same way, since move places the frame, so bounds read here can be handed back to
    // it.
    const QPoint pos = w.frameGeometry().topLeft();
    return Result<LogicalRect>(LogicalRect{double(pos.x()), double(pos.y()), double(w.width()), double(w.height())});
  });
}

Result<PhysicalRect> QtShell::physical_bounds(std::string_view label) const {
  return query<PhysicalRect>(label, [](WebWindow& w) {
    return Result<PhysicalRect>(to_physical(QRect(w.frameGeometry().topLeft(), w.size()), w.screen()));
  });
}

Status QtShell::set_logical_bounds(std::string_view label, const LogicalRect& rect) {
  return mutate(label, [rect](WebWindow& w) {
    w.move(qRound(rect.x), qRound(rect.y));
    resize_window(w, QSize(qRound(rect.width), qRound(rect.height)));
    return success();
  });
}

Status QtShell::set_physical_bounds(std::string_view label, const PhysicalRect& rect) {
  return mutate(label, [rect](WebWindow& w) {
    // The rectangle's top left corner picks the screen, and that screen's ratio converts the whole
    // rectangle, also where it reaches onto another screen. This undoes to_physical: at origin
    // 1920 and ratio 2, x 2120 becomes 1920 + 200 / 2 = 2020 and a width of 800 becomes 400.
    QScreen* s = screen_at_physical(rect.x, rect.y);
    const double dpr = s ? s->devicePixelRatio() : 1.0;
    const QPoint origin = s ? s->geometry().topLeft() : QPoint();
    w.move(origin.x() + qRound((rect.x - origin.x()) / dpr), origin.y() + qRound((rect.y - origin.y()) / dpr));
    resize_window(w, QSize(qRound(rect.width / dpr), qRound(rect.height / dpr)));
    return success();
  });
}

Result<Monitor> QtShell::current_monitor(std::string_view label) const {
  return query<Monitor>(label, [](WebWindow& w) -> Result<Monitor> {
    QScreen* s = w.screen();
    if (!s) return Result<Monitor>::failure("the window is on no monitor");
    return monitor_of(s);
  });
}

Result<std::string> QtShell::current_url(std::string_view label) const {
  return query<std::string>(label, [](WebWindow& w) { return Result<std::string>(w.page_url().toString().toStdString()); });
}

Status QtShell::navigate(std::string_view label, std::string_view url) {
  // Checked before mutate, on the caller's own thread, so a refused address is reported directly
  // even where the navigation itself would be posted.
  auto target = app_url_for(url);
  if (!target) return Status::failure(fmt::format("refused to navigate to {}: not an address of the application", url));
  return mutate(label, [t = *target](WebWindow& w) {
    w.load_page(QUrl(QString::fromStdString(t)));
    return success();
  });
}

Status QtShell::eval_script(std::string_view label, std::string_view script) {
  return mutate(label, [s = std::string(script)](WebWindow& w) {
    // Checked when the script's turn comes and not when it was asked for, because the window may
    // have moved to another address in between. For a posted script the refusal goes to the log.
    if (!is_our_page(w)) return Status::failure("the window does not show a page of the application");
    w.run_script(QString::fromStdString(s));
    return success();
  });
}

// Can run inside the window's own close event, so the window is hidden now and deleted later, when
// control is back in the loop. A second call for the same window no longer finds it in the list
// and returns, so Destroyed is raised once for each window.
void QtShell::destroy_window(WebWindow* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  // Taken off both lists before the listeners run: they see the label as free and may already
  // create a new window under it.
  windows_.erase(it);
  const std::string label = window->label();
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  window->mark_destroying();
  window->hide();
  window->deleteLater();
  WindowEvent ev{WindowEvent::Kind::Destroyed};
  for (auto& listener : window_listeners_) listener(label, ev);
  if (windows_.empty() && !exit_raised_) {
    // The last window is gone: that is a request to exit, like the user closing the last one.
    QTimer::singleShot(0, this, [this] {
      // Looked at again one turn later, so a window created in the meantime, by a Destroyed
      // listener for example, keeps the application running.
      if (windows_.empty()) raise_exit_request(std::nullopt);
    });
  }
}

// --- monitors ---------------------------------------------------------------------------------------

std::vector<Monitor> QtShell::monitors() const {
  auto collect = [] {
    std::vector<Monitor> out;
    for (QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
    return out;
  };
  if (is_main_thread()) return collect();
  // No monitors is the answer once the loop has ended; primary_monitor, which is built on this,
  // then gives none.
  if (loop_done_) return {};
  try {
    return const_cast<QtShell*>(this)->post_and_wait(collect);
  } catch (const std::future_error&) {
    return {};
  }
}

std::optional<Monitor> QtShell::primary_monitor() const {
  for (const Monitor& m : monitors()) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

PhysicalPoint QtShell::cursor_position() const {
  auto get = [] {
    const QPoint p = QCursor::pos();
    QScreen* s = QGuiApplication::screenAt(p);
    // The empty rectangle lends the point to to_physical. If the pointer is on no screen, the
    // coordinates stay unscaled.
    const PhysicalRect r = to_physical(QRect(p, QSize(0, 0)), s);
    return PhysicalPoint{r.x, r.y};
  };
  if (is_main_thread()) return get();
  if (loop_done_) return {};
  try {
    return const_cast<QtShell*>(this)->post_and_wait(get);
  } catch (const std::future_error&) {
    return {};
  }
}

// --- pages ------------------------------------------------------------------------------------------

void QtShell::emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
  // The payload becomes text on the calling thread, so the caller's JSON need not outlive the
  // call. Which windows listen is decided on delivery. A window gets the event once, however many
  // times its page has registered for it.
  auto send = [this, e = std::string(event), p = dump(payload)] {
    const QString name = QString::fromStdString(e);
    const QString body = QString::fromStdString(p);
    for (WebWindow* w : windows_) {
      if (is_our_page(*w) && w->listened().count(e) > 0) emit w->bridge()->event(name, body);
    }
  };
  if (is_main_thread()) send();
  else post(std::move(send));
}

void QtShell::emit_event_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  auto send = [this, l = std::string(label), e = std::string(event), p = dump(payload)] {
    WebWindow* w = find(l);
    // A window that is gone, shows a foreign page or does not listen gets nothing, and the sender
    // is not told.
    if (w && is_our_page(*w) && w->listened().count(e) > 0) {
      emit w->bridge()->event(QString::fromStdString(e), QString::fromStdString(p));
    }
  };
  if (is_main_thread()) send();
  else post(std::move(send));
}

void QtShell::page_load_finished(WebWindow* window, bool ok) {
  if (!ok) log::warn(kTarget, "A page failed to load", {{"label", window->label()}});
  if (page_loaded_hook_) page_loaded_hook_(window->label(), ok);
}

void QtShell::handle_listen(WebWindow* window, const PageCall& call, bool listen) {
  const auto& args = call.args.value;
  // The test for the key has to come before the lookup: args is const, and reading a missing key
  // of a const JSON object is undefined.
  if (call.args.bytes || !args.is_object() || !args.contains("event") || !args["event"].is_string()) {
    call.responder->reject("an event name is required");
    return;
  }
  const std::string event = args["event"].get<std::string>();
  auto& set = window->listened();
  if (listen) {
    // Each registration is an entry of its own, and unlisten removes one by its iterator, as
    // erasing by name would remove them all. After two listens and one unlisten the count is 1 and
    // events still arrive. An unlisten for a name not registered succeeds as well.
    set.insert(event);
  } else if (auto it = set.find(event); it != set.end()) {
    set.erase(it);
  }
  call.responder->resolve_null();
}

void QtShell::page_call(WebWindow* window, const QString& id, const QString& name, const QString& args_json,
                        bool bytes) {
  // An answer may come long after the call, when the window and its bridge are gone. The guarded
  // pointer is then null and the answer is dropped.
  QPointer<PageBridge> bridge(window->bridge());
  auto responder = std::make_shared<Responder>([this, bridge, id](bool ok, std::string text) {
    auto deliver = [bridge, id, ok, text = std::move(text)] {
      if (bridge) emit bridge->settled(id, ok, QString::fromStdString(text));
    };
    // Handlers may answer from any thread, but the signal is emitted on the main thread. The id
    // tells the page which of its calls is settled.
    if (is_main_thread()) deliver();
    else post(std::move(deliver));
  });
  if (!is_our_page(*window)) {
    responder->reject("calls are accepted only from the application's own pages");
    return;
  }
  if (window->note_first_call()) {
    log::debug(kTarget, "Page reached the back end", {{"label", window->label()}, {"command", name.toStdString()}});
  }
  PageCall call;
  call.label = window->label();
  call.name = name.toStdString();
  call.responder = responder;
  if (bytes) {
    call.args.bytes = true;
    call.args.value = nullptr;
  } else {
    const std::string text = args_json.toStdString();
    // Parsing without exceptions marks bad text as discarded. The call still goes on, with null
    // for its arguments and the reason in args.error, so what answers it can report the reason.
    call.args.value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (call.args.value.is_discarded()) {
      call.args.value = nullptr;
      // Kept for the answer: the reader's reason, with its position, tells the page what was wrong.
      auto read = json::parse(text);
      call.args.error = read ? std::string("the arguments are not valid JSON") : read.error().message;
    }
  }

  std::string service, operation;
  if (split_service_call(call.name, &service, &operation)) {
    // Asked before the service is looked up, so a window without permission gets the same kind of
    // answer whether or not the service exists. With no check set the call is refused.
    if (!permission_check_ || !permission_check_(call.label, service, operation)) {
      responder->reject(fmt::format("{}.{} not allowed for window {}", service, operation, call.label));
      return;
    }
    // Answered here because the registrations belong to the window. Any other operation of "event"
    // goes to the registered service like the rest.
    if (service == "event" && (operation == "listen" || operation == "unlisten")) {
      handle_listen(window, call, operation == "listen");
      return;
    }
    auto it = services_.find(service);
    if (it == services_.end()) {
      responder->reject(fmt::format("Command {} not found", call.name));
      return;
    }
    serve_service_call(it->second, operation, std::move(call));
    return;
  }
  // The name is copied because the call is moved into the handler and is still needed for the
  // message below.
  const std::string command = call.name;
  // False from the handler means that it does not know the command. It must then leave the
  // responder unanswered, as the rejection is sent here.
  const bool handled = command_handler_ && command_handler_(std::move(call));
  if (!handled) responder->reject(fmt::format("Command {} not found", command));
}

// --- exit -------------------------------------------------------------------------------------------

void QtShell::window_close_requested(WebWindow* window, bool* accept) {
  // The listeners share one event, and what they leave in close_prevented after the last of them
  // decides. Without an objection the window is destroyed as part of this call.
  WindowEvent ev{WindowEvent::Kind::CloseRequested};
  const std::string label = window->label();
  for (auto& listener : window_listeners_) listener(label, ev);
  *accept = !ev.close_prevented;
  if (*accept) destroy_window(window);
}

void QtShell::window_event(WebWindow* window, WindowEvent::Kind kind) {
  WindowEvent ev{kind};
  const std::string label = window->label();
  for (auto& listener : window_listeners_) listener(label, ev);
}

void QtShell::dispatch_run_event(RunEvent& event) {
  // The event is passed on by reference, so a choice such as exit_prevented made by a hook is
  // visible to the hooks after it and to the handler, which comes last.
  for (auto& hook : run_hooks_) hook(event);
  if (run_handler_) run_handler_(event);
}

void QtShell::exit(int code) {
  if (!is_main_thread()) {
    if (loop_done_) return;
    post([this, code] { raise_exit_request(code); });
    return;
  }
  raise_exit_request(code);
}

// A missing code means that nobody asked for a particular one, as when the last window closes or a
// signal arrives; it reaches the listeners as missing and becomes 0 in the end. A prevented
// request changes no state, so the next one is put to them again.
void QtShell::raise_exit_request(std::optional<int> code) {
  if (exit_raised_) return;
  RunEvent request{RunEvent::Kind::ExitRequested, code};
  dispatch_run_event(request);
  if (request.exit_prevented) return;
  finish_exit(code.value_or(0));
}

void QtShell::finish_exit(int code) {
  if (exit_raised_) return;
  // Set before the event goes out, so a handler that asks for an exit during it returns at once
  // instead of starting a second round. exec reads the same flag and does not raise Exit again.
  exit_raised_ = true;
  exit_code_ = code;
  RunEvent exit_event{RunEvent::Kind::Exit, code};
  dispatch_run_event(exit_event);
  QCoreApplication::exit(code);
}

void QtShell::restart() {
  if (!is_main_thread()) {
    post([this] { restart(); });
    return;
  }
  // Runs before the new process starts, so it can let go of what the two instances cannot hold at
  // the same time.
  if (before_restart_) before_restart_();
  if (!start_new_instance()) log::error(kTarget, "Failed to start a new instance for the restart");
  // Goes straight to finish_exit: a restart raises Exit but no ExitRequested, so it cannot be
  // prevented.
  finish_exit(0);
}

}  // namespace tovrane::shell
