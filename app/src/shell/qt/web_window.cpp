/*
 * Hosts one web view in a top-level window and passes what happens in it to the shell. Page calls
 * enter through the bridge object on the web channel and reach the shell together with the window
 * they came from; move, resize, activation, close and load-finished events go to the shell too.
 * Navigation stays inside the application's own scheme and host: other addresses are refused by
 * the page, and some of those are handed to the system browser. The constructor wires page,
 * channel and bridge first, and creates the native window last.
 */
#include "shell/qt/web_window.h"

#include "logging/logging.h"
#include "shell/asset_paths.h"
#include "shell/qt/qt_shell.h"
#include "shell/qt/x11.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWindow>

namespace tovrane::shell {

namespace {
constexpr std::string_view kTarget = "tovrane_lib::shell";

// Scheme and host must both match, with no explicit port (QUrl reports -1 then) and no user info,
// so the right host with :8080 added does not count as the application.
bool is_app_url(const QUrl& url) {
  return url.scheme() == QString::fromUtf8(kScheme.data(), kScheme.size()) &&
         url.host() == QString::fromUtf8(kHost.data(), kHost.size()) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

// Addresses without user info, for the log.
std::string loggable(const QUrl& url) {
  // Query and fragment are dropped as well: a path /a?k=1#b is logged as /a.
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString();
}

// A page made only to catch the address of a window the page tried to open, which then goes to
// the browser.
class PopupCatcher final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  // The first navigation request carries the wanted address. Refusing it means nothing loads here,
  // and an application address is simply dropped. Deletion is deferred because the engine is still
  // inside a call on this object.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!is_app_url(url)) open_in_browser(url);
    deleteLater();
    return false;
  }
};
}  // namespace

// Only web and mail addresses are passed on. Anything else, including an address without a scheme,
// is logged by scheme alone and yields false.
bool open_in_browser(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    log::warn(kTarget, "Refused to open an address in the browser", {{"scheme", scheme.toStdString()}});
    return false;
  }
  return QDesktopServices::openUrl(url);
}

// --- PageBridge -----------------------------------------------------------------------------------

PageBridge::PageBridge(QtShell* shell, WebWindow* window) : QObject(window), shell_(shell), window_(window) {}

// The window comes from the bridge itself, not from the page's arguments, so a page cannot name
// another window as the caller.
void PageBridge::invoke(const QString& id, const QString& name, const QString& args, bool bytes) {
  shell_->page_call(window_, id, name, args, bytes);
}

// --- GuardedPage ----------------------------------------------------------------------------------

GuardedPage::GuardedPage(QWebEngineProfile* profile, WebWindow* window) : QWebEnginePage(profile, window), window_(window) {}

// Application addresses load in any frame. Outside ones never do: a link clicked in the main frame
// opens in the browser, while scripted navigations, redirects and subframe links are only logged.
bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_app_url(url)) return true;
  if (type == NavigationTypeLinkClicked && is_main_frame) {
    open_in_browser(url);
  } else {
    log::warn(kTarget, "Refused navigation away from the application",
              {{"label", window_->label()}, {"url", loggable(url)}, {"main_frame", is_main_frame}});
  }
  return false;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) {
  // The page never gets a window of its own; the address it wanted goes to the browser.
  return new PopupCatcher(profile(), this);
}

void GuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                           const QString& source) {
  // Page messages rank one level lower in the log, so a page error becomes a warning.
  log::Level lv = level == ErrorMessageLevel     ? log::Level::Warn
                  : level == WarningMessageLevel ? log::Level::Info
                                                 : log::Level::Debug;
  log::event(lv, "tovrane_lib::webview", message.toStdString(),
             {{"label", window_->label()}, {"source", loggable(QUrl(source))}, {"line", line}});
}

// --- WebWindow ------------------------------------------------------------------------------------

WebWindow::WebWindow(QtShell* shell, const WindowConfig& config) : shell_(shell), label_(config.label) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (!config.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(config.title));

  page_ = new GuardedPage(shell->profile(), this);
  if (config.transparent) {
    // The widget and the page background must both be transparent, or the page would paint over
    // the translucent window. The attribute is set before winId() creates the native window.
    setAttribute(Qt::WA_TranslucentBackground);
    page_->setBackgroundColor(Qt::transparent);
  }
  channel_ = new QWebChannel(page_);
  bridge_ = new PageBridge(shell, this);
  // Registered before the channel is attached and the page set, so a loading page finds the bridge
  // in place.
  channel_->registerObject(QStringLiteral("tovrane"), bridge_);
  page_->setWebChannel(channel_);
  setPage(page_);
  // Entries belong to one document; a reload starts with none.
  connect(page_, &QWebEnginePage::loadStarted, this, [this] { listened_.clear(); });
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) { shell_->page_load_finished(this, ok); });

  const QSize size(qRound(config.size.width), qRound(config.size.height));
  resize(size);
  if (!config.resizable) setFixedSize(size);
  // Centering wins over a configured position. The available area leaves out panels: 800x600 in
  // 1920x1040 starting at (0,40) lands at (560,260).
  if (config.centered) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }
  } else if (config.position) {
    move(qRound(config.position->x), qRound(config.position->y));
  }
  skip_taskbar_ = config.skip_taskbar;
  winId();  // the native window exists from here on, so its hints can be set before it maps
  if (skip_taskbar_) x11::set_skip_taskbar(this, true);
}

WebWindow::~WebWindow() = default;

void WebWindow::set_skip_taskbar(bool skip) {
  skip_taskbar_ = skip;
  x11::set_skip_taskbar(this, skip);
}

void WebWindow::show_window(bool activate) {
  const bool was_visible = isVisible();
  // A window manager may clear a window's state while it is hidden, so the remembered hint is set
  // again before mapping.
  if (!was_visible && skip_taskbar_) x11::set_skip_taskbar(this, true);
  // Set only around show(), so a later activating show is not affected.
  if (!activate) setAttribute(Qt::WA_ShowWithoutActivating, true);
  show();
  if (!activate) {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
}

void WebWindow::set_flag(Qt::WindowType flag, bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(flag, on);
  // Changing the widget's flags would re-create (and hide) a shown window; the native window
  // takes the change in place.
  overrideWindowFlags(flags);
  // The handle is null until a native window exists; the widget's flags are recorded either way.
  if (QWindow* handle = windowHandle()) handle->setFlags(flags);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  // During destruction the shell is not asked again and the close goes through.
  if (destroying_) {
    event->accept();
    return;
  }
  bool accept = true;
  shell_->window_close_requested(this, &accept);
  // Either way the widget itself never just closes: a refused close leaves it as it was, an
  // accepted one destroys the window (done by the shell).
  event->ignore();
}

void WebWindow::moveEvent(QMoveEvent* event) {
  // The base class runs first, so the view has handled the move before the shell hears of it;
  // resizing follows the same order.
  QWebEngineView::moveEvent(event);
  shell_->window_event(this, WindowEvent::Kind::Moved);
}

void WebWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  shell_->window_event(this, WindowEvent::Kind::Resized);
}

void WebWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  // Other changes stop at the base class. The event does not say which way activation went, so the
  // current state decides.
  if (event->type() == QEvent::ActivationChange) {
    shell_->window_event(this, isActiveWindow() ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
  }
}

}  // namespace tovrane::shell
