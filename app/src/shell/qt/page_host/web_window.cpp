#include "shell/qt/page_host/web_window.h"

#include "logging/logging.h"
#include "shell/asset_paths.h"
#include "shell/qt/page_host/page_host.h"
#include "shell/qt/common/screen_room.h"
#include "shell/qt/common/x11.h"
#include "shell/qt/common/x11_roles.h"
#include "shell/qt/common/x11_workspaces.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QPainterPath>
#include <QRegion>
#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <malloc.h>

namespace tovrane::shell {

namespace {
constexpr std::string_view kWebWindowTarget = "tovrane_lib::shell";
constexpr std::chrono::milliseconds kHiddenPageStartGrace{3000};
// Said to a shaped window's page before its own scripts run.
const QString kShapedFlagLine = QStringLiteral("window.__tovraneShapedWindow = true;\n");
// How long after a window maps its place is checked: the window manager has placed it by then.
constexpr std::chrono::milliseconds kPlacementCheckDelay{1000};
constexpr int kPlacementChecks = 3;

bool is_app_url(const QUrl& url) {
  return url.scheme() == QString::fromUtf8(kScheme.data(), kScheme.size()) &&
         url.host() == QString::fromUtf8(kHost.data(), kHost.size()) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

// Addresses without user info, for the log.
std::string loggable(const QUrl& url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString();
}

}  // namespace

bool open_in_browser(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    log::warn(kWebWindowTarget, "Refused to open an address in the browser", {{"scheme", scheme.toStdString()}});
    return false;
  }
  return QDesktopServices::openUrl(url);
}

// --- PageBridge -----------------------------------------------------------------------------------

PageBridge::PageBridge(PageHost* shell, WebWindow* window) : QObject(window), shell_(shell), window_(window) {}

void PageBridge::invoke(const QString& id, const QString& name, const QString& args, bool bytes) {
  shell_->page_call(window_, id, name, args, bytes);
}

// --- GuardedPage ----------------------------------------------------------------------------------

GuardedPage::GuardedPage(QWebEngineProfile* profile, WebWindow* window) : QWebEnginePage(profile, window), window_(window) {
  // Pages of this program open no windows. No page is made for the request, so what the engine
  // prepared for it is freed with it; a link the user followed goes to the browser.
  connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const QString scheme = url.scheme().toLower();
    if (request.isUserInitiated() && (scheme == "http" || scheme == "https" || scheme == "mailto")) {
      open_in_browser(url);
      return;
    }
    log::warn(kWebWindowTarget, "Refused a window the page tried to open",
              {{"label", window_->label()}, {"url", loggable(url)}, {"user_initiated", request.isUserInitiated()}});
  });
  // Blank and srcdoc documents are committed without asking acceptNavigationRequest; a main
  // frame that ends up on one (or anywhere else off our origin) is taken back to where it was.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (is_app_url(url)) {
      last_app_url_ = url;
      return;
    }
    if (url.isEmpty() || !last_app_url_.isValid()) return;
    log::warn(kWebWindowTarget, "Refused navigation away from the application",
              {{"label", window_->label()}, {"url", loggable(url)}, {"main_frame", true}});
    QTimer::singleShot(0, this, [this, back = last_app_url_] {
      if (!is_app_url(this->url())) setUrl(back);
    });
  });
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_app_url(url)) return true;
  if (type == NavigationTypeLinkClicked && is_main_frame) {
    open_in_browser(url);
  } else {
    log::warn(kWebWindowTarget, "Refused navigation away from the application",
              {{"label", window_->label()}, {"url", loggable(url)}, {"main_frame", is_main_frame}});
  }
  return false;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) {
  // Never a window of its own: see newWindowRequested above.
  return nullptr;
}

void GuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                           const QString& source) {
  log::Level lv = level == ErrorMessageLevel     ? log::Level::Warn
                  : level == WarningMessageLevel ? log::Level::Info
                                                 : log::Level::Debug;
  log::event(lv, log::kPageConsoleTarget, message.toStdString(),
             {{"label", window_->label()}, {"source", loggable(QUrl(source))}, {"line", line}});
}

// --- WebWindow ------------------------------------------------------------------------------------

WebWindow::WebWindow(PageHost* shell, const WindowConfig& config) : shell_(shell), label_(config.label) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (!config.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
  flags |= placement_flags(config);
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(config.title));
  if (config.transparent) setAttribute(Qt::WA_TranslucentBackground);
  bridge_ = new PageBridge(shell, this);

  resizable_ = config.resizable;
  if (config.min_size) min_limit_ = QSize(qRound(config.min_size->width), qRound(config.min_size->height));
  // Placed before it is sized: the size it may take is its screen's.
  QScreen* centred_on = config.centered ? QGuiApplication::primaryScreen() : nullptr;
  if (centred_on) move(centred_on->availableGeometry().topLeft());
  else if (config.position && !config.centered) put_at(QPoint(qRound(config.position->x), qRound(config.position->y)));
  take_size(QSize(qRound(config.size.width), qRound(config.size.height)));
  if (centred_on) {
    const QRect area = centred_on->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
  skip_taskbar_ = config.skip_taskbar;
  winId();  // the native window exists from here on, so its hints can be set before it maps
  if (skip_taskbar_) x11::set_skip_taskbar(this, true);
  keep_from_keyboard(config);
  apply_window_setup(config);
}

void WebWindow::set_size_limits(std::optional<QSize> min, std::optional<QSize> max) {
  min_limit_ = min;
  max_limit_ = max;
  take_size(size());
}

bool WebWindow::framed() const {
  const Qt::WindowFlags flags = windowFlags();
  return !flags.testFlag(Qt::FramelessWindowHint) && !flags.testFlag(Qt::X11BypassWindowManagerHint);
}

QSize WebWindow::room() const {
  // The frame is known once the window manager has framed the window; until then the window
  // takes the whole work area and is fitted again when it is.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  return window_room_at(pos(), frame, framed());
}

void WebWindow::take_size(const QSize& asked) {
  const QSize room = this->room();
  const QSize size = fitted_size(asked, min_limit_, max_limit_, room);
  if (!resizable_) {
    setFixedSize(size);
    return;
  }
  // A smallest size the screen cannot hold would keep the window larger than the screen.
  setMinimumSize(fitted_size(min_limit_.value_or(QSize(0, 0)), std::nullopt, std::nullopt, room));
  setMaximumSize(max_limit_.value_or(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
  resize(size);
}

void WebWindow::fit_to_screen() {
  // A window moved to a smaller screen, or framed after it was sized, shrinks to fit; the page
  // scrolls what no longer fits.
  if (destroying_) return;
  const QSize room = this->room();
  if (room.isEmpty() || (width() <= room.width() && height() <= room.height())) return;
  take_size(size());
}

GuardedPage* WebWindow::ensure_page() {
  if (page_) return page_;
  page_ = new GuardedPage(shell_->profile(), this);
  if (transparent_) page_->setBackgroundColor(Qt::transparent);
  else if (background_) page_->setBackgroundColor(*background_);
  channel_ = new QWebChannel(page_);
  channel_->registerObject(QStringLiteral("tovrane"), bridge_);
  page_->setWebChannel(channel_);
  replace_start_script();
  setPage(page_);
  connect(page_, &QWebEnginePage::loadStarted, this, [this] {
    listened_.clear();
    ++document_;
    page_load_started();
  });
  connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (is_app_url(url)) shell_->page_url_changed(this, url);
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            const char* name = status == QWebEnginePage::CrashedTerminationStatus ? "crashed"
                               : status == QWebEnginePage::KilledTerminationStatus ? "killed"
                                                                                   : "abnormal";
            shell_->renderer_ended(this, name, exit_code);
          });
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    page_load_finished(ok);
    shell_->page_load_finished(this, ok);
  });
  log::debug(kWebWindowTarget, released_ ? "Released page restored" : "Page created", {{"label", label_}});
  if (page_url_.isValid()) {
    loading_ = true;
    page_->setUrl(page_url_);
  }
  return page_;
}

QUrl WebWindow::page_url() const { return page_ ? page_->url() : page_url_; }

WebWindow::~WebWindow() = default;

void WebWindow::set_skip_taskbar(bool skip) {
  skip_taskbar_ = skip;
  x11::set_skip_taskbar(this, skip);
}

void WebWindow::begin_warm_up() {
  // Shown to the toolkit and the engine but never mapped: the view makes what its first showing
  // needs, and the page starts and draws itself, so that the real showing later is quick.
  warming_ = true;
  setAttribute(Qt::WA_DontShowOnScreen, true);
  show();
}

void WebWindow::end_warm_up() {
  if (!warming_) return;
  hide();
  setAttribute(Qt::WA_DontShowOnScreen, false);
  warming_ = false;
}

void WebWindow::show_window(bool activate) {
  end_warm_up();
  cancel_release();
  ensure_page();
  wake_page();
  const bool was_visible = isVisible();
  if (!was_visible && skip_taskbar_) x11::set_skip_taskbar(this, true);
  if (!activate) {
    keyboard_wanted_ = false;  // asked before, for a showing that no longer wants it
    setAttribute(Qt::WA_ShowWithoutActivating, true);
  }
  show();
  if (!activate) {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
  if (!was_visible) check_placement_soon();
  if (activate && focusable_ && x11::available()) take_focus();
  if (announcer_) announcer_->window_shown();
}

void WebWindow::announce(const QString& text) {
  if (!announcer_) announcer_ = std::make_unique<CardAnnouncer>(this);
  // A page warming up unseen is not on screen.
  announcer_->announce(text, isVisible() && !warming_);
}

void WebWindow::hide_window() {
  end_warm_up();
  keyboard_wanted_ = false;
  hide();
}

// --- break-window page setup: background, start-up script, workspaces, freezing ----------------

void WebWindow::apply_window_setup(const WindowConfig& config) {
  transparent_ = config.transparent;
  if (config.background && !config.transparent) {
    const QColor colour(config.background->r, config.background->g, config.background->b, config.background->a);
    background_ = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
  }
  initialization_script_ = QString::fromStdString(config.initialization_script);
  // Without a compositing manager the clear parts of a transparent window show black: the page
  // draws its card opaque and gives the window its shape, and until then nothing shows.
  shapeable_ = config.shaped_by_page && config.transparent && x11::available();
  if (shapeable_ && !x11::compositing_active()) {
    shaped_ = true;
    set_page_shape(QRectF(), 0);
    initialization_script_.prepend(kShapedFlagLine);
    log::debug(kWebWindowTarget, "No compositing manager: the window takes its page's shape", {{"label", label_}});
  }
  if (config.visible_on_all_workspaces) x11::set_on_all_workspaces(this);
  freeze_when_hidden_ = config.freeze_when_hidden;
  if (freeze_when_hidden_) {
    start_timer_ = new QTimer(this);
    start_timer_->setSingleShot(true);
    start_timer_->setInterval(static_cast<int>(kHiddenPageStartGrace.count()));
    connect(start_timer_, &QTimer::timeout, this, [this] {
      end_warm_up();
      freeze_if_hidden();
    });
    release_timer_ = new QTimer(this);
    release_timer_->setSingleShot(true);
    release_timer_->setInterval(static_cast<int>(shell_->hidden_page_release_wait().count()));
    connect(release_timer_, &QTimer::timeout, this, [this] { release_if_hidden(); });
  }
}

void WebWindow::page_load_started() {
  loading_ = true;
  called_ = false;
}

void WebWindow::page_load_finished(bool ok) {
  loading_ = false;
  std::vector<QString> scripts;
  scripts.swap(scripts_after_load_);
  if (!ok) {
    if (!scripts.empty()) log::debug(kWebWindowTarget, "Dropped scripts for a page that failed to load",
                                     {{"label", label_}});
    return;
  }
  for (const QString& script : scripts) page_->runJavaScript(script);
  if (start_timer_) {
    // A page's own scripts go on starting after its load has finished (the modules it imports
    // later): a hidden page made ahead of its need starts and draws unseen, and is frozen once
    // it has had the time to, not midway, when its need would find it still starting.
    if (!isVisible()) begin_warm_up();
    start_timer_->start();
  }
  if (release_wanted_ && !release_timer_->isActive()) release_timer_->start();
}

void WebWindow::load_page(const QUrl& url) {
  page_url_ = url;
  if (!page_) {
    // A hidden window gets its page when it is first shown or given a script.
    if (isVisible() || shell_->pages_at_once()) ensure_page();
    return;
  }
  wake_page();
  loading_ = true;
  page_->setUrl(url);
}

void WebWindow::run_script(const QString& script) {
  // A page given work is wanted: a hidden one stays (frozen once the work is done) until its
  // window is shown and hidden again.
  cancel_release();
  ensure_page();
  wake_page();
  if (loading_) {
    scripts_after_load_.push_back(script);
    return;
  }
  page_->runJavaScript(script);
}

void WebWindow::wake_page() {
  if (!page_) return;
  if (page_->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
    page_->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  }
}

void WebWindow::cancel_release() {
  release_wanted_ = false;
  if (release_timer_) release_timer_->stop();
}

void WebWindow::release_if_hidden() {
  // A load or scripts under way: the wait starts again when the load ends.
  if (!release_wanted_ || !page_ || isVisible() || loading_ || !scripts_after_load_.empty()) return;
  release_wanted_ = false;
  // The page goes as a whole (the view lets go of it as it is deleted); the window keeps its
  // address and makes a new page on the next need, as it made the first.
  page_url_ = page_->url();
  listened_.clear();
  called_ = false;
  GuardedPage* old = std::exchange(page_, nullptr);
  channel_ = nullptr;  // the page's child
  delete old;
  released_ = true;
  log::debug(kWebWindowTarget, "Page released while hidden", {{"label", label_}});
  // What the page and its full-screen buffers held goes back to the system once the deletions
  // have run, instead of staying in this process's heap.
  QTimer::singleShot(1000, [] { ::malloc_trim(0); });
}

void WebWindow::freeze_if_hidden() {
  // A page still loading, or with scripts waiting for its load, is frozen once it is done.
  if (!page_ || !freeze_when_hidden_ || isVisible() || loading_ || !scripts_after_load_.empty()) return;
  if (page_->lifecycleState() == QWebEnginePage::LifecycleState::Active) {
    page_->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
  }
}

void WebWindow::hideEvent(QHideEvent* event) {
  QWebEngineView::hideEvent(event);
  let_keyboard_go();
  if (warming_) return;
  if (announcer_) announcer_->window_hidden();
  // After the view has told the page it is hidden: a visible page cannot be frozen.
  if (freeze_when_hidden_) QTimer::singleShot(0, this, [this] { freeze_if_hidden(); });
  // Only a page that was shown is released: a hidden page made at once for a debugger stays.
  if (release_timer_ && page_) {
    release_wanted_ = true;
    release_timer_->start();
  }
}

void WebWindow::set_page_shape(const QRectF& shape, double radius) {
  if (!shaped_) return;
  const QRect box = shape.toAlignedRect();
  if (box.isEmpty()) {
    // An empty mask would mean no mask at all; a pixel outside the window leaves nothing of it.
    setMask(QRegion(-1, -1, 1, 1));
    return;
  }
  QPainterPath path;
  const double r = std::clamp(radius, 0.0, std::min(box.width(), box.height()) / 2.0);
  path.addRoundedRect(QRectF(box), r, r);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// --- a compositing manager that comes or goes while the window exists ------------------------

void WebWindow::follow_compositing(bool active) {
  if (!shapeable_ || shaped_ == !active) return;
  shaped_ = !active;
  if (shaped_) {
    // Nothing shows until the page gives the window its shape again.
    set_page_shape(QRectF(), 0);
    initialization_script_.prepend(kShapedFlagLine);
  } else {
    clearMask();
    initialization_script_.remove(kShapedFlagLine);
  }
  log::debug(kWebWindowTarget, shaped_ ? "Compositing manager gone: the window takes its page's shape"
                                       : "Compositing manager started: the window is blended again",
             {{"label", label_}});
  if (!page_) return;  // a page made later reads the start script
  replace_start_script();
  const QString script = QStringLiteral("window.__tovraneShapedWindow = %1; if (window.__tovraneFollowShape) window.__tovraneFollowShape(%1);")
                             .arg(shaped_ ? QStringLiteral("true") : QStringLiteral("false"));
  // A document being loaded already ran its start script: it hears the news once it has loaded.
  if (loading_) scripts_after_load_.push_back(script);
  else page_->runJavaScript(script);
}

void WebWindow::replace_start_script() {
  QWebEngineScriptCollection& scripts = page_->scripts();
  for (const QWebEngineScript& old : scripts.find(QStringLiteral("tovrane-window-start"))) scripts.remove(old);
  if (initialization_script_.isEmpty()) return;
  QWebEngineScript script;
  script.setName(QStringLiteral("tovrane-window-start"));
  script.setSourceCode(initialization_script_);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  scripts.insert(script);
}

void WebWindow::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (!page_ || !request || !request->isContentEditable()) return;
  // The menu speaks the page's language, which the page keeps on its document.
  page_->runJavaScript(QStringLiteral("document.documentElement.lang"),
                       [this, page = QPointer<GuardedPage>(page_), at = event->globalPos()](const QVariant& lang) {
                         // An invalid answer comes while the page is being deleted.
                         if (lang.isValid() && page && page == page_) show_edit_menu(lang.toString(), at);
                       });
}

void WebWindow::show_edit_menu(const QString& lang, const QPoint& at) {
  struct Entry {
    QWebEnginePage::WebAction action;
    const char* english;
    const char* spanish;
  };
  static constexpr Entry kEntries[] = {
      {QWebEnginePage::Cut, "Cut", "Cortar"},
      {QWebEnginePage::Copy, "Copy", "Copiar"},
      {QWebEnginePage::Paste, "Paste", "Pegar"},
      {QWebEnginePage::SelectAll, "Select all", "Seleccionar todo"},
  };
  const bool spanish = lang.startsWith(QStringLiteral("es"), Qt::CaseInsensitive);
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const Entry& e : kEntries) {
    // The page's own action keeps its state (nothing to cut, nothing to paste); only its words
    // are ours, since the toolkit's come in its own language.
    QAction* action = page_->action(e.action);
    action->setText(QString::fromUtf8(spanish ? e.spanish : e.english));
    menu->addAction(action);
  }
  menu->popup(at);
}

void WebWindow::set_flag(Qt::WindowType flag, bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(flag, on);
  // Changing the widget's flags would re-create (and hide) a shown window; the native window
  // takes the change in place.
  overrideWindowFlags(flags);
  if (QWindow* handle = windowHandle()) handle->setFlags(flags);
  if (!focusable_) x11::refuse_keyboard(this, notification_ || unmanaged_);
}

void WebWindow::closeEvent(QCloseEvent* event) {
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
  QWebEngineView::moveEvent(event);
  shell_->window_event(this, WindowEvent::Kind::Moved);
  if (isVisible()) fit_to_screen();
}

void WebWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  shell_->window_event(this, WindowEvent::Kind::Resized);
  if (isVisible()) fit_to_screen();
}

void WebWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    shell_->window_event(this, isActiveWindow() ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
  } else if (event->type() == QEvent::WindowStateChange) {
    shell_->window_minimized(this, isMinimized());
  }
}

}  // namespace tovrane::shell

// --- keyboard and placement: windows that never take the keyboard, windows placed exactly -------

namespace tovrane::shell {

void WebWindow::take_focus() {
  raise();
  if (!x11::available()) {
    activateWindow();
    return;
  }
  if (!focusable_) return;
  // Stamped with the server's time, asked for once the window is mapped: a window manager
  // ignores a request for a window it has not taken on yet.
  keyboard_wanted_ = true;
  if (mapped_) x11::ask_server_time(this);
}

bool WebWindow::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  if (type == "xcb_generic_event_t") {
    const x11::WindowNews news = x11::read_window_event(this, message);
    switch (news.kind) {
      case x11::WindowNews::Kind::Mapped:
        mapped_ = true;
        if (keyboard_wanted_) x11::ask_server_time(this);
        break;
      case x11::WindowNews::Kind::Unmapped:
        mapped_ = false;
        let_keyboard_go();
        break;
      case x11::WindowNews::Kind::ServerTime:
        if (keyboard_wanted_ && mapped_ && isVisible()) {
          keyboard_wanted_ = false;
          give_keyboard(news.time);
        }
        break;
      case x11::WindowNews::Kind::None: break;
    }
  }
  // Qt goes on with every event: it follows the mapping too.
  return QWebEngineView::nativeEvent(type, message, result);
}

void WebWindow::give_keyboard(std::uint32_t server_time) {
  // A window kept on top (a break's overlay) asks for the keyboard because of the user's own
  // schedule, as a pager asks for the window the user picked; any other asks as the program.
  const bool for_user = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  const bool grabbed = x11::take_keyboard(this, server_time, unmanaged_, for_user);
  holds_keyboard_ = unmanaged_ && grabbed;
  if (unmanaged_ && !grabbed) {
    log::warn(kWebWindowTarget, "The keyboard could not be grabbed for the window", {{"label", label_}});
  } else {
    log::debug(kWebWindowTarget, "Window asked for the keyboard",
               {{"label", label_}, {"unmanaged", unmanaged_}, {"server_time", server_time}});
  }
}

void WebWindow::let_keyboard_go() {
  if (!std::exchange(holds_keyboard_, false)) return;
  x11::release_keyboard();
}

Qt::WindowFlags WebWindow::placement_flags(const WindowConfig& config) {
  placed_exactly_ = config.placed_exactly && !config.centered;
  // Where the window manager puts every window where it likes, only a window it does not manage
  // stays where it is put.
  if (placed_exactly_ && x11::window_manager_ignores_positions()) {
    unmanaged_ = true;
    log::debug(kWebWindowTarget, "The window manager places windows itself: this one is kept out of its hands",
               {{"label", label_}, {"window_manager", x11::window_manager_name()}});
    return Qt::X11BypassWindowManagerHint;
  }
  return {};
}

void WebWindow::keep_from_keyboard(const WindowConfig& config) {
  focusable_ = config.focusable;
  notification_ = config.notification;
  if (focusable_) return;
  x11::refuse_keyboard(this, notification_ || unmanaged_);
  // Should a window system hand the keyboard to the window all the same, what is typed reaches
  // nothing in it: a button of a card is never pressed by keys meant for another window.
  qApp->installEventFilter(this);
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->window() == this) return true;
      break;
    }
    default: break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

void WebWindow::put_at(const QPoint& position) {
  asked_position_ = position;
  move(position);
  if (isVisible()) check_placement_soon();
}

void WebWindow::check_placement_soon() {
  if (!placed_exactly_ || !asked_position_ || !x11::available()) return;
  // The window manager places a window once it maps it; a moment later it has.
  QTimer::singleShot(kPlacementCheckDelay, this, [this] { check_placement(0); });
}

void WebWindow::check_placement(int attempt) {
  if (!isVisible() || warming_ || !asked_position_) return;
  const std::optional<QRect> placed = x11::placed_rect(this);
  if (!placed) return;
  const QRect asked(*asked_position_, size());
  const auto rect_fields = [](const QRect& r) {
    return nlohmann::ordered_json{r.x(), r.y(), r.width(), r.height()};
  };
  // A pixel either way is the rounding of a scaled monitor.
  const bool where_asked = std::abs(placed->x() - asked.x()) <= 1 && std::abs(placed->y() - asked.y()) <= 1 &&
                           std::abs(placed->width() - asked.width()) <= 1 &&
                           std::abs(placed->height() - asked.height()) <= 1;
  if (where_asked) {
    log::debug(kWebWindowTarget, "Window placed where it was put", {{"label", label_}, {"rect", rect_fields(*placed)}});
    return;
  }
  // A busy window manager may not have got to the window yet: it is given a few more moments.
  if (attempt < kPlacementChecks - 1) {
    QTimer::singleShot(kPlacementCheckDelay, this, [this, attempt] { check_placement(attempt + 1); });
    return;
  }
  log::warn(kWebWindowTarget, "The window system placed the window elsewhere than it was put",
            {{"label", label_},
             {"asked", rect_fields(asked)},
             {"placed", rect_fields(*placed)},
             {"window_manager", x11::window_manager_name()}});
}

}  // namespace tovrane::shell

namespace tovrane::shell {

bool WebWindow::move_with_pointer() {
  if (!unmanaged_) return false;
  // No window manager moves a window it does not manage: the window follows the pointer itself
  // while the button that started the drag is held (the press's implicit grab keeps the pointer's
  // events coming to it, wherever the pointer goes).
  const QPoint grab = QCursor::pos() - pos();
  auto* timer = new QTimer(this);
  timer->setInterval(16);
  connect(timer, &QTimer::timeout, this, [this, timer, grab] {
    if (!isVisible()) {
      timer->deleteLater();
      return;
    }
    // The last step comes with the release too: a busy loop may see the button up before it saw
    // the pointer's last move, and the window belongs where the drag ended.
    const bool held = QGuiApplication::mouseButtons() & Qt::LeftButton;
    const QPoint to = QCursor::pos() - grab;
    if (to != pos()) put_at(to);
    if (!held) timer->deleteLater();
  });
  timer->start();
  return true;
}

}  // namespace tovrane::shell
