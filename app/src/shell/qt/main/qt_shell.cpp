#include "shell/qt/main/qt_shell.h"

#include "files/appimage.h"
#include "json/json.h"
#include "logging/logging.h"
#include "runtime/executable.h"
#include "runtime/time_scale.h"
#include "shell/asset_paths.h"
#include "page_host/channel/page_channel.h"
#include "page_host/channel/page_messages.h"
#include "shell/qt/common/channel_endpoint.h"
#include "shell/qt/common/screen_room.h"
#include "shell/qt/main/process_reaper.h"
#include "page_host/process_progress.h"
#include "shell/qt/common/x11.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace tovrane::shell {

namespace {
constexpr std::string_view kTarget = "tovrane_lib::shell";
int g_signal_fds[2] = {-1, -1};
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_fds[0], &byte, 1);
}

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

// Text of a JSON value for the page; never throws on text that is not valid UTF-8.
std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

PhysicalRect to_physical(const QRect& logical, const QScreen* screen) {
  const double dpr = screen ? screen->devicePixelRatio() : 1.0;
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
  PhysicalRect r;
  r.x = origin.x() + static_cast<int32_t>(std::lround((logical.x() - origin.x()) * dpr));
  r.y = origin.y() + static_cast<int32_t>(std::lround((logical.y() - origin.y()) * dpr));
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
    if (x >= p.x && y >= p.y && x < p.x + static_cast<int64_t>(p.width) && y < p.y + static_cast<int64_t>(p.height)) {
      return s;
    }
  }
  return QGuiApplication::primaryScreen();
}

QRect logical_rect(const LogicalRect& r) {
  return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

// The screen a window's bounds lie on: the one holding its centre, else the primary one.
QScreen* screen_of(const LogicalRect& bounds) {
  const QRect r = logical_rect(bounds);
  if (QScreen* s = QGuiApplication::screenAt(r.center())) return s;
  return QGuiApplication::primaryScreen();
}

// Starts this executable again with the same arguments. The new instance gets none of our open
// descriptors: an inherited channel to the page host would keep it alive after this process
// has gone.
bool start_new_instance() {
  // The running file, also after an update has put a new one in its place: the kernel then
  // marks the old one " (deleted)", and the new instance starts from the new file at that path.
  // Run from an AppImage, the file to start again is the image, not the binary mounted from it;
  // an $APPIMAGE merely inherited from another program's image is not ours to start.
  QByteArray exe = QByteArray::fromStdString(platform::installed_program().string());
  if (exe.isEmpty()) exe = QCoreApplication::applicationFilePath().toLocal8Bit();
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
    if (::close_range(3, ~0U, 0) != 0) {
      for (long fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd) ::close(static_cast<int>(fd));
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return true;
}

// Splits "plugin:<service>|<operation>".
bool split_service_call(const std::string& name, std::string* service, std::string* operation) {
  constexpr std::string_view prefix = "plugin:";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const auto bar = name.find('|', prefix.size());
  if (bar == std::string::npos) return false;
  *service = name.substr(prefix.size(), bar - prefix.size());
  *operation = name.substr(bar + 1);
  return true;
}

// How a process ended, for the log.
PageHostExit exit_of(int status) {
  PageHostExit exit;
  if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    exit.signal = name ? std::string("SIG") + name : std::to_string(WTERMSIG(status));
  }
  return exit;
}

// A process's own descriptor, closed with the last copy of the host's kill.
struct ProcessHandle {
  int fd = -1;
  // By the system call: this C library's header declares its wrappers without C linkage.
  explicit ProcessHandle(int pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~ProcessHandle() {
    if (fd >= 0) ::close(fd);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
};
}  // namespace

// --- the window book's surroundings and the host session ---------------------------------------------

class QtShell::BookOutside final : public WindowBook::Outside {
 public:
  explicit BookOutside(QtShell& shell) : shell_(shell) {}
  void send(const channel::ToHost& message) override { shell_.send_to_host(message); }
  void review() override { shell_.review_host(); }
  void touch() override { shell_.touch_host(); }
  void fire(const std::string& label, WindowEvent::Kind kind) override { shell_.fire(label, kind); }

 private:
  QtShell& shell_;
};

class QtShell::BookScreens final : public WindowBook::Screens {
 public:
  std::optional<LogicalSize> room_at(LogicalPoint at, bool framed) const override {
    const QSize room = window_room_at(QPoint(qRound(at.x), qRound(at.y)), QMargins(), framed);
    if (room.isEmpty()) return std::nullopt;
    return LogicalSize{double(room.width()), double(room.height())};
  }
  std::optional<LogicalRect> primary_work_area() const override {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    const QRect area = s->availableGeometry();
    return LogicalRect{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
  }
};

// The running host's channel; the host's life is the supervisor's.
struct QtShell::Session {
  std::uint64_t id = 0;
  std::unique_ptr<ChannelEndpoint> channel;
};

PageHostLauncher process_page_host_launcher() {
  return [](int fd) -> Result<StartedPageHost> {
    // The running file's own inode, also after an update has put a new file at its path: the
    // host must be the same build as this process.
    constexpr int kChildFd = 3;
    // Kept clear of the descriptor the child gets, so that the move below is a real one.
    if (fd == kChildFd) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
      ::close(fd);
      fd = moved;
      if (fd < 0) return Result<StartedPageHost>::failure(std::string("cannot move the channel: ") + std::strerror(errno));
    }
    std::string name = runtime::running_executable().string();
    if (name.empty()) name = "tovrane";
    std::string argument = std::string(channel::kPageHostArgumentPrefix) + std::to_string(kChildFd);
    char* argv[] = {name.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, kChildFd);
    // Nothing else of this process: not the single-instance lock, not the tray's connections.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty_mask, defaults;
    sigemptyset(&empty_mask);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const std::string image = runtime::running_executable_image().string();
    const int spawned = ::posix_spawn(&pid, image.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fd);
    if (spawned != 0) return Result<StartedPageHost>::failure(std::string("cannot start the page host: ") + std::strerror(spawned));
    StartedPageHost host;
    host.pid = pid;
    // Through the process's own descriptor: it is reaped on another thread, after which its
    // number may already be another process's. Taken now, while nothing can have reaped it.
    auto handle = std::make_shared<ProcessHandle>(pid);
    host.kill = [pid, handle] {
      if (handle->fd >= 0) ::syscall(SYS_pidfd_send_signal, handle->fd, SIGKILL, nullptr, 0);
      else ::kill(pid, SIGKILL);
    };
    return host;

  };
}

QtShell::QtShell() {
  // A debugger attaches to pages: with a DevTools port asked for, every window gets its page at
  // once, and the page host (which serves the port) runs from the first window on.
  pages_at_once_ = !qEnvironmentVariableIsEmpty("QTWEBENGINE_REMOTE_DEBUGGING") ||
                   qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--remote-debugging-port"));
  launcher_ = process_page_host_launcher();
  book_outside_ = std::make_unique<BookOutside>(*this);
  book_screens_ = std::make_unique<BookScreens>();
  book_ = std::make_unique<WindowBook>(*book_outside_, *book_screens_, pages_at_once_);
  host_timer_ = new QTimer(this);
  host_timer_->setSingleShot(true);
  connect(host_timer_, &QTimer::timeout, this, [this] { supervisor_->wake(); });
  // How a host's process ended comes back from the reaper's thread to this one.
  reaper_ = std::make_unique<ProcessReaper>([this](int pid, std::optional<int> status) {
    post([this, pid, status] { on_host_exited(pid, status); });
  });
  PageHostSupervisor::Actions actions;
  actions.launch = [this] { return launch_host(); };
  actions.ping = [this](std::uint64_t n) { book_->ping(n); };
  actions.quit = [this] { book_->quit(); };
  actions.gone = [this] { host_gone(); };
  actions.reap = [this](std::uint64_t host, int pid) {
    reaping_[pid] = host;
    reaper_->reap(pid);
  };
  actions.wake_at = [this](std::optional<SteadyClock::time_point> at) {
    if (!at) {
      host_timer_->stop();
      return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - SteadyClock::now());
    host_timer_->start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, std::numeric_limits<int>::max())));
  };
  actions.progress = [](int pid) { return read_process_progress(pid); };
  actions.ending = [](int pid) { return process_still_ending(pid); };
  actions.visible_windows = [this] { return book_->visible_labels(); };
  supervisor_ = std::make_unique<PageHostSupervisor>(PageHostSupervisor::Options{}, std::move(actions),
                                                     [] { return SteadyClock::now(); });
}

QtShell::~QtShell() {
  // Nothing comes back from the reaper's threads from here on; the host's process is killed and
  // still reaped, and waited for a moment.
  reaper_->stop();
  if (auto session = std::exchange(session_, nullptr)) {
    if (session->channel) session->channel->close();
  }
  supervisor_->end_for_exit();
  reaper_.reset();
}

int QtShell::page_host_pid() const { return supervisor_->pid(); }

void QtShell::add_window_event_listener(WindowEventListener listener) { window_listeners_.push_back(std::move(listener)); }
void QtShell::add_run_event_hook(RunEventHandler hook) { run_hooks_.push_back(std::move(hook)); }
void QtShell::set_run_event_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }
void QtShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void QtShell::register_service(const std::string& service, ServiceHandler handler) {
  services_[service] = std::move(handler);
}
void QtShell::set_permission_check(PermissionCheck check) { permission_check_ = std::move(check); }
void QtShell::set_page_loaded_hook(std::function<void(const std::string&, bool)> hook) {
  page_loaded_hook_ = std::move(hook);
}
void QtShell::set_before_restart(std::function<void()> fn) { before_restart_ = std::move(fn); }

int QtShell::exec(const std::vector<WindowConfig>& declared_windows, std::function<void()> on_ready) {
  qApp->setQuitOnLastWindowClosed(false);
  for (const WindowConfig& config : declared_windows) {
    if (Status s = create_window(config); !s) {
      log::error(kTarget, "Failed to create a declared window", {{"label", config.label}, {"error", s.error()}});
    }
  }
  QTimer::singleShot(0, this, [this, on_ready = std::move(on_ready)] {
    RunEvent ready{RunEvent::Kind::Ready};
    dispatch_run_event(ready);
    if (on_ready) on_ready();
  });
  const int code = QApplication::exec();
  loop_done_ = true;
  if (!exit_raised_) {
    // The loop ended without our exit (the session manager, say): the exit still goes round.
    exit_raised_ = true;
    supervisor_->stop_starting();
    RunEvent exit_event{RunEvent::Kind::Exit, code};
    dispatch_run_event(exit_event);
  }
  return exit_raised_ ? exit_code_ : code;
}

void QtShell::exit_on_termination_signals() {
  if (g_signal_fds[0] != -1) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) return;
  signal_notifier_ = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
  connect(signal_notifier_, &QSocketNotifier::activated, this, [this] { on_termination_signal(); });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void QtShell::on_termination_signal() {
  char buf[16];
  [[maybe_unused]] auto n = ::read(g_signal_fds[1], buf, sizeof buf);
  log::info(kTarget, "Termination signal received; asking the application to exit");
  // The program ends whatever the exit's handlers do first: a host that the same signal ended
  // (sent to the whole process group) is not replaced, and none starts for a window shown meanwhile.
  supervisor_->stop_starting();
  raise_exit_request(std::nullopt);
}

// --- threads ----------------------------------------------------------------------------------------

bool QtShell::is_main_thread() const { return QThread::currentThread() == thread(); }

void QtShell::post(std::function<void()> fn) {
  if (loop_done_) return;
  QMetaObject::invokeMethod(
      this,
      [fn = std::move(fn)] {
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

Status QtShell::mutate(std::string_view label, std::function<Status(const std::string&)> op) {
  if (is_main_thread()) {
    if (!book_->find(label)) return Status::failure(not_found(label));
    return op(std::string(label));
  }
  if (!has_window(label)) return Status::failure(not_found(label));
  post([this, l = std::string(label), op = std::move(op)] {
    if (!book_->find(l)) {
      log::debug(kTarget, "Window went away before a posted change", {{"label", l}});
      return;
    }
    if (Status s = op(l); !s) log::warn(kTarget, "Posted window change failed", {{"label", l}, {"error", s.error()}});
  });
  return success();
}

template <class T>
Result<T> QtShell::query(std::string_view label, std::function<Result<T>(const WindowBook::Record&)> op) const {
  auto run = [this, l = std::string(label), &op]() -> Result<T> {
    const WindowBook::Record* r = book_->find(l);
    if (!r) return Result<T>::failure(not_found(l));
    return op(*r);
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
      return post_and_wait([this, config] { return create_window(config); });
    } catch (const std::future_error&) {
      return Status::failure("the event loop is not running");
    }
  }
  Status created = book_->create(config);
  if (created) {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }
  return created;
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
  return book_->labels();
}

Status QtShell::show(std::string_view label) {
  return mutate(label, [this](const std::string& l) { return book_->show(l, true); });
}

Status QtShell::show_without_activating(std::string_view label) {
  return mutate(label, [this](const std::string& l) { return book_->show(l, false); });
}

Status QtShell::hide(std::string_view label) {
  return mutate(label, [this](const std::string& l) { return book_->hide(l); });
}

Status QtShell::close(std::string_view label) {
  return mutate(label, [this](const std::string& l) {
    close_requested(l);
    return success();
  });
}

void QtShell::close_requested(const std::string& label) {
  WindowEvent ev{WindowEvent::Kind::CloseRequested};
  for (auto& listener : window_listeners_) listener(label, ev);
  if (!ev.close_prevented) destroy_window(label);
}

Status QtShell::destroy(std::string_view label) {
  return mutate(label, [this](const std::string& l) {
    destroy_window(l);
    return success();
  });
}

Status QtShell::set_focus(std::string_view label) {
  return mutate(label, [this](const std::string& l) { return book_->focus(l); });
}

Status QtShell::unminimize(std::string_view label) {
  return mutate(label, [this](const std::string& l) { return book_->unminimize(l); });
}

Status QtShell::set_always_on_top(std::string_view label, bool on) {
  return mutate(label, [this, on](const std::string& l) { return book_->set_always_on_top(l, on); });
}

Status QtShell::set_decorations(std::string_view label, bool decorated) {
  return mutate(label, [this, decorated](const std::string& l) { return book_->set_decorations(l, decorated); });
}

Status QtShell::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  return mutate(label, [this, size](const std::string& l) { return book_->set_min_size(l, size); });
}

Status QtShell::set_max_size(std::string_view label, std::optional<LogicalSize> size) {
  return mutate(label, [this, size](const std::string& l) { return book_->set_max_size(l, size); });
}

Status QtShell::set_shape(std::string_view label, const LogicalRect& shape, double radius) {
  return mutate(label, [this, shape, radius](const std::string& l) { return book_->set_shape(l, shape, radius); });
}

Status QtShell::announce(std::string_view label, std::string_view text) {
  return mutate(label, [this, t = std::string(text)](const std::string& l) { return book_->announce(l, t); });
}

Status QtShell::start_dragging(std::string_view label) {
  return mutate(label, [this](const std::string& l) { return book_->start_dragging(l); });
}

Result<bool> QtShell::is_visible(std::string_view label) const {
  return query<bool>(label, [](const WindowBook::Record& r) { return Result<bool>(r.visible); });
}

Result<bool> QtShell::is_on_screen(std::string_view label) const {
  return query<bool>(label, [this](const WindowBook::Record& r) {
    // A host that has left a question unanswered too long draws nothing any more, whatever it
    // said before.
    return Result<bool>(r.visible && r.shown_by_host && supervisor_->answering());
  });
}

bool QtShell::pages_answering() const {
  if (is_main_thread()) return supervisor_->answering();
  if (loop_done_) return false;
  try {
    return const_cast<QtShell*>(this)->post_and_wait([this] { return supervisor_->answering(); });
  } catch (const std::future_error&) {
    return false;
  }
}

Result<bool> QtShell::is_minimized(std::string_view label) const {
  return query<bool>(label, [](const WindowBook::Record& r) { return Result<bool>(r.visible && r.minimized); });
}

Result<bool> QtShell::is_focused(std::string_view label) const {
  return query<bool>(label, [](const WindowBook::Record& r) { return Result<bool>(r.visible && r.focused); });
}

Result<LogicalRect> QtShell::logical_bounds(std::string_view label) const {
  return query<LogicalRect>(label, [](const WindowBook::Record& r) { return Result<LogicalRect>(r.bounds); });
}

Result<PhysicalRect> QtShell::physical_bounds(std::string_view label) const {
  return query<PhysicalRect>(label, [](const WindowBook::Record& r) {
    return Result<PhysicalRect>(to_physical(logical_rect(r.bounds), screen_of(r.bounds)));
  });
}

Status QtShell::set_logical_bounds(std::string_view label, const LogicalRect& rect) {
  return mutate(label, [this, rect](const std::string& l) { return book_->set_bounds(l, rect); });
}

Status QtShell::set_physical_bounds(std::string_view label, const PhysicalRect& rect) {
  return mutate(label, [this, rect](const std::string& l) {
    QScreen* s = screen_at_physical(rect.x, rect.y);
    const double dpr = s ? s->devicePixelRatio() : 1.0;
    const QPoint origin = s ? s->geometry().topLeft() : QPoint();
    return book_->set_bounds(l, LogicalRect{double(origin.x() + qRound((rect.x - origin.x()) / dpr)),
                                            double(origin.y() + qRound((rect.y - origin.y()) / dpr)),
                                            double(qRound(rect.width / dpr)), double(qRound(rect.height / dpr))});
  });
}

Result<Monitor> QtShell::current_monitor(std::string_view label) const {
  return query<Monitor>(label, [](const WindowBook::Record& r) -> Result<Monitor> {
    QScreen* s = screen_of(r.bounds);
    if (!s) return Result<Monitor>::failure("the window is on no monitor");
    return monitor_of(s);
  });
}

Result<std::string> QtShell::current_url(std::string_view label) const {
  return query<std::string>(label, [](const WindowBook::Record& r) { return Result<std::string>(r.url); });
}

Status QtShell::navigate(std::string_view label, std::string_view url) {
  // Refused here, on the caller's thread: a change posted to the main thread cannot fail.
  auto target = app_url_for(url);
  if (!target) return Status::failure(fmt::format("refused to navigate to {}: not an address of the application", url));
  return mutate(label, [this, t = *target](const std::string& l) { return book_->navigate(l, t); });
}

Status QtShell::eval_script(std::string_view label, std::string_view script) {
  return mutate(label, [this, s = std::string(script)](const std::string& l) { return book_->eval_script(l, s); });
}

void QtShell::prepare_pages() {
  // The host starts now, and is kept as long as after a script: the break's windows are made
  // in it before the break asks for them.
  auto prepare = [this] { touch_host(); };
  if (is_main_thread()) prepare();
  else post(std::move(prepare));
}

void QtShell::destroy_window(const std::string& label_ref) {
  // A copy: the caller's text may be the record's own, which goes below.
  const std::string label = label_ref;
  if (!book_->find(label)) return;
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  book_->destroy(label);
  if (book_->empty() && !exit_raised_) {
    // The last window is gone: that is a request to exit, like the user closing the last one.
    QTimer::singleShot(0, this, [this] {
      if (book_->empty()) raise_exit_request(std::nullopt);
    });
  }
}

void QtShell::fire(const std::string& label, WindowEvent::Kind kind) {
  WindowEvent ev{kind};
  for (auto& listener : window_listeners_) listener(label, ev);
}

// --- monitors ---------------------------------------------------------------------------------------

std::vector<Monitor> QtShell::monitors() const {
  auto collect = [] {
    std::vector<Monitor> out;
    for (QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
    return out;
  };
  if (is_main_thread()) return collect();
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
  // No host, no page to hear it: a page made later asks for what it needs when it loads. The
  // main thread is not woken for nothing (the timer's events come every second).
  if (!host_running_) return;
  auto send = [this, e = std::string(event), p = dump(payload)] {
    send_to_host(channel::to_host::Event{.event = e, .payload = p, .to = std::nullopt});
  };
  if (is_main_thread()) {
    send();
    return;
  }
  if (event != "timer-update" && event != "pre-break-warning") {
    post(std::move(send));
    return;
  }
  // The timer's states: while the main thread is held up (a host ending or starting), each
  // one waiting behind a newer one is dropped rather than sent on to flash a second gone by.
  std::uint64_t n = 0;
  {
    std::lock_guard lock(snapshot_mutex_);
    n = ++latest_snapshot_[std::string(event)];
  }
  post([this, n, e = std::string(event), send = std::move(send)] {
    {
      std::lock_guard lock(snapshot_mutex_);
      if (latest_snapshot_[e] != n) return;
    }
    send();
  });
}

void QtShell::emit_event_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!host_running_) return;
  auto send = [this, l = std::string(label), e = std::string(event), p = dump(payload)] {
    if (!book_->find(l)) return;
    send_to_host(channel::to_host::Event{.event = e, .payload = p, .to = l});
  };
  if (is_main_thread()) send();
  else post(std::move(send));
}

void QtShell::on_page_call(const std::shared_ptr<Session>& session, const channel::to_main::Call& m) {
  // The answer goes back to the window and document that asked, through the host that asked:
  // a host started since, or another page, never sees it.
  std::weak_ptr<Session> weak = session;
  auto responder = std::make_shared<Responder>([this, weak, l = m.label, d = m.doc, i = m.id](bool ok, std::string text) {
    auto deliver = [this, weak, l, d, i, ok, text = std::move(text)] {
      auto s = weak.lock();
      if (!s || s != session_ || !s->channel) return;
      if (!s->channel->send(channel::to_host::Answer{.label = l, .doc = d, .id = i, .ok = ok, .value = text})) {
        // Too large for the channel: the page still gets its answer, a failure that says why.
        s->channel->send(channel::to_host::Answer{
            .label = l, .doc = d, .id = i, .ok = false, .value = dump(Json("the answer is too large to reach the page"))});
      }
    };
    if (is_main_thread()) deliver();
    else post(std::move(deliver));
  });
  if (!book_->find(m.label)) {
    responder->reject("the window that made the call is gone");
    return;
  }
  PageCall call;
  call.label = m.label;
  call.name = m.name;
  call.responder = responder;
  if (m.bytes) {
    call.args.bytes = true;
    call.args.value = nullptr;
  } else {
    call.args.value = nlohmann::json::parse(m.args, nullptr, /*allow_exceptions=*/false);
    if (call.args.value.is_discarded()) {
      call.args.value = nullptr;
      // Kept for the answer: the reader's reason, with its position, tells the page what was wrong.
      auto read = json::parse(m.args);
      call.args.error = read ? std::string("the arguments are not valid JSON") : read.error().message;
    }
  }

  std::string service, operation;
  if (split_service_call(call.name, &service, &operation)) {
    if (!permission_check_ || !permission_check_(call.label, service, operation)) {
      responder->reject(fmt::format("{}.{} not allowed for window {}", service, operation, call.label));
      return;
    }
    if (service == "event" && (operation == "listen" || operation == "unlisten")) {
      const auto& a = call.args.value;
      if (call.args.bytes || !a.is_object() || !a.contains("event") || !a["event"].is_string()) {
        responder->reject("an event name is required");
        return;
      }
      // Said to the host before the answer, so the page hears from the moment its call settles.
      session->channel->send(channel::to_host::Listen{
          .label = call.label, .doc = m.doc, .event = a["event"].get<std::string>(), .on = operation == "listen"});
      responder->resolve_null();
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
  const std::string command = call.name;
  const bool handled = command_handler_ && command_handler_(std::move(call));
  if (!handled) responder->reject(fmt::format("Command {} not found", command));
}

// --- the page host ----------------------------------------------------------------------------------

void QtShell::send_to_host(const channel::ToHost& message) {
  if (session_ && session_->channel) session_->channel->send(message);
}

void QtShell::review_host() {
  if (loop_done_ || exit_raised_) return;
  supervisor_->windows(book_->wanted(), book_->watched());
}

void QtShell::touch_host() {
  if (loop_done_ || exit_raised_) return;
  supervisor_->touch();
}

Result<StartedPageHost> QtShell::launch_host() {
  if (!launcher_) return Result<StartedPageHost>::failure("no page host launcher");
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Result<StartedPageHost>::failure(std::string("cannot make the page host's channel: ") + std::strerror(errno));
  }
  auto launched = launcher_(fds[1]);
  if (!launched) {
    ::close(fds[0]);
    return launched;
  }
  auto session = std::make_shared<Session>();
  session->id = next_session_id_++;
  std::weak_ptr<Session> weak = session;
  session->channel = std::make_unique<ChannelEndpoint>(
      fds[0],
      [this, weak](const Json& m) {
        if (auto s = weak.lock()) on_host_message(s, m);
      },
      [this, weak](const std::string& why) {
        if (auto s = weak.lock()) on_host_closed(s, why);
      });
  session_ = session;
  host_running_ = true;
  ++hosts_started_;
  log::info(kTarget, "Page host started", {{"pid", launched.value().pid}, {"windows", book_->size()}});
  session->channel->send(channel::to_host::Hello{.pages_at_once = pages_at_once_,
                                                 .time_scale = runtime::schedule_time_scale().factor(),
                                                 .hidden_page_release_wait_ms = hidden_page_release_wait_.count(),
                                                 .diagnostics = page_diagnostics_});
  const std::vector<std::string> shown = book_->host_started();
  if (hosts_started_ > 1 && !shown.empty()) {
    log::info(kTarget, "Windows made again in the new page host", {{"visible", shown}});
  }
  return launched;
}

void QtShell::host_gone() {
  // Let go here; a handler of this channel that led here holds its own copy until it returns.
  const auto session = std::exchange(session_, nullptr);
  host_running_ = false;
  if (session && session->channel) session->channel->close();
  windows_leave_screen(/*host_goes=*/true);
}

void QtShell::on_host_exited(int pid, std::optional<int> status) {
  const auto it = reaping_.find(pid);
  if (it == reaping_.end()) return;
  const std::uint64_t host = it->second;
  reaping_.erase(it);
  supervisor_->exited(host, status ? std::optional<PageHostExit>(exit_of(*status)) : std::nullopt);
}

void QtShell::windows_leave_screen(bool host_goes) {
  // The listeners hear it at once, before anything else is done for the host: they may cover
  // for the windows, and what they put up reaches the screen now, not once the loop turns again.
  const bool left = host_goes ? book_->host_gone() : book_->take_off_screen();
  if (left && x11::available()) x11::sync();
}

void QtShell::on_host_closed(const std::shared_ptr<Session>& session, const std::string& why) {
  if (session != session_) return;
  // When the main process heard of it: against the break drawn in its stead, what the drawing
  // took rather than the hearing.
  log::debug(kTarget, "The page host's channel closed", {{"why", why}});
  // The host ends right after its channel does; the supervisor waits for its process.
  supervisor_->channel_closed(why);
}

void QtShell::on_host_message(const std::shared_ptr<Session>& session, const Json& m) {
  namespace to_main = channel::to_main;
  if (session != session_) return;
  const auto message = channel::read_to_main(m);
  if (!message) {
    // A message of another kind, or of the wrong shape (one that names no window it is about,
    // say), is not something our own host sends, whichever window it names.
    const std::string type = channel::string_member(m, "t").value_or("");
    const auto label = channel::string_member(m, "label");
    log::warn(kTarget, "The page host sent a message this shell does not take; ending it",
              {{"type", type.substr(0, 40)}, {"label", label ? Json(label->substr(0, 80)) : Json()}});
    supervisor_->end_host("a message this shell does not take");
    return;
  }
  std::visit(
      channel::Overloaded{
          [&](const to_main::Call& call) { on_page_call(session, call); },
          [this](const to_main::Log& line) { on_host_log(line); },
          [this](const to_main::Pong& pong) {
            supervisor_->answered();
            book_->pong(pong.n);
          },
          [this](const to_main::Ready& ready) { supervisor_->ready(ready.module_load_ms); },
          [this](const to_main::RendererEnded& ended) {
            log::warn(kTarget, "A page renderer ended unexpectedly",
                      {{"label", ended.label}, {"status", ended.status}, {"exit_code", ended.exit_code}});
            // The host ends with it: what stands in for its windows goes up while they are still there.
            windows_leave_screen(/*host_goes=*/false);
          },
          // What the host says about one window; a window destroyed here before the host heard
          // of it takes nothing, and nothing of it is kept.
          [this](const to_main::CloseRequested& c) {
            if (book_->find(c.label)) close_requested(c.label);
          },
          [this](const to_main::Loaded& loaded) {
            const WindowBook::Record* r = book_->find(loaded.label);
            if (!r) return;
            // A page on screen: the host can live, and its next failure is not held against it.
            if (loaded.ok && r->visible) supervisor_->showed_pages();
            if (page_loaded_hook_) page_loaded_hook_(loaded.label, loaded.ok);
          },
          [this]<channel::AboutWindow M>(const M& about) { book_->heard(about); },
      },
      *message);
}

void QtShell::on_host_log(const channel::to_main::Log& m) {
  if (m.level < 0 || m.level > 4) return;
  const auto lv = static_cast<log::Level>(m.level);
  if (m.plain) {
    log::bridge_plain_record(lv, m.target, m.message);
    return;
  }
  if (!log::enabled(lv, m.target)) return;
  log::Fields fields;
  for (const auto& [key, value] : m.fields) {
    if (fields.size() >= 32) break;
    fields.emplace_back(key, nlohmann::ordered_json::parse(value.dump()));
  }
  log::event(lv, m.target, m.message, std::move(fields));
}

// --- exit -------------------------------------------------------------------------------------------

void QtShell::dispatch_run_event(RunEvent& event) {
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

void QtShell::raise_exit_request(std::optional<int> code) {
  if (exit_raised_) return;
  RunEvent request{RunEvent::Kind::ExitRequested, code};
  dispatch_run_event(request);
  if (request.exit_prevented) return;
  finish_exit(code.value_or(0));
}

void QtShell::finish_exit(int code) {
  if (exit_raised_) return;
  exit_raised_ = true;
  supervisor_->stop_starting();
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
  if (before_restart_) before_restart_();
  if (!start_new_instance()) log::error(kTarget, "Failed to start a new instance for the restart");
  finish_exit(0);
}

}  // namespace tovrane::shell
