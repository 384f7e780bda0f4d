#pragma once
// One window: a top-level web view on our scheme, its page with the navigation lock, and the
// bridge object its page reaches over its own web channel.
#include "shell/host.h"
#include "shell/qt/page_host/card_announcer.h"

#include <QColor>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QTimer;
class QWebChannel;

namespace tovrane::shell {

class PageHost;
class WebWindow;

// The object the page sees on its channel. It knows which window it serves; the page never
// tells it.
class PageBridge final : public QObject {
  Q_OBJECT

 public:
  PageBridge(PageHost* shell, WebWindow* window);

 public slots:
  // `args` is JSON text; `bytes` marks a raw-bytes payload, which is never read as JSON.
  void invoke(const QString& id, const QString& name, const QString& args, bool bytes);

 signals:
  void settled(const QString& id, bool ok, const QString& value);
  void event(const QString& name, const QString& payload);

 private:
  PageHost* shell_;
  WebWindow* window_;
};

// Keeps the page on our origin: any other address, in any frame, is refused; a link the user
// follows to the web goes to the user's browser instead. The page opens no windows.
class GuardedPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  GuardedPage(QWebEngineProfile* profile, WebWindow* window);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  WebWindow* window_;
  QUrl last_app_url_;  // the main frame's last address on our origin
};

class WebWindow final : public QWebEngineView {
  Q_OBJECT

 public:
  WebWindow(PageHost* shell, const WindowConfig& config);
  ~WebWindow() override;

  const std::string& label() const { return label_; }
  PageBridge* bridge() const { return bridge_; }
  bool skip_taskbar() const { return skip_taskbar_; }
  void set_skip_taskbar(bool skip);
  // Shows the window, re-applying the taskbar hint a hidden window loses.
  void show_window(bool activate);
  // Hides the window (a page starting unseen stops drawing).
  void hide_window();
  // Raises the window and gives it the keyboard, once it is mapped, with the X server's time of
  // the request (see x11_roles.h); a window that refuses the keyboard is only raised.
  void take_focus();
  void set_flag(Qt::WindowType flag, bool on);
  // Moves the window to where it must be; a window placed exactly checks, once shown, that the
  // window system left it there.
  void put_at(const QPoint& position);
  // Moves a window the window manager does not manage with the pointer while the left button
  // is held (a drag its page started); false for any other window, which the window system moves.
  bool move_with_pointer();
  // Size limits of the inner size (none: no limit). A window the user cannot resize keeps a
  // fixed size, brought inside the limits.
  void set_size_limits(std::optional<QSize> min, std::optional<QSize> max);
  std::optional<QSize> min_limit() const { return min_limit_; }
  std::optional<QSize> max_limit() const { return max_limit_; }
  // Takes a new size asked for by the back end, inside the limits and the window's screen.
  void take_size(const QSize& size);
  void mark_destroying() { destroying_ = true; }
  // Runs a script in the page. While a document is loading the script waits for it, so that it
  // reaches the document being loaded rather than the one being left.
  void run_script(const QString& script);
  // A page that asked to be frozen while hidden is woken before anything reaches it. Such a
  // page is also released (deleted) once its window, hidden after being shown, has stayed hidden
  // a while with no script given; the next need makes a new page at the same address, and
  // scripts wait for its load.
  void wake_page();
  // Loads an address; scripts given from now on wait for this load. A hidden window without a
  // page only keeps the address for the page it gets when it is first needed.
  void load_page(const QUrl& url);
  // The page's address, or the address its page will load.
  QUrl page_url() const;
  bool has_page() const { return page_ != nullptr; }
  // True for the first call a loaded document makes.
  bool note_first_call() { return !std::exchange(called_, true); }
  // The number of the document the page shows: a new one with each load, so an answer meant
  // for a document the page has left never reaches the next.
  std::uint64_t document() const { return document_; }

  // Where the window is shaped by its page (see WindowConfig::shaped_by_page), shows only this
  // rounded rectangle of it (logical pixels); an empty one shows nothing. Otherwise does nothing.
  void set_page_shape(const QRectF& shape, double radius);
  bool shaped_by_page() const { return shaped_; }
  // A window its page may shape follows a compositing manager that starts (blended again, no
  // shape) or ends (shaped by its page again) after the window was made; the page is told.
  void follow_compositing(bool active);

  // Has a screen reader, if one listens, read `text` from this card as it reads a desktop
  // notification: now, or when the window is next shown.
  void announce(const QString& text);

  // Event names the page listens to (with counts); only these are delivered.
  std::multiset<std::string, std::less<>>& listened() { return listened_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // The engine's own menu would offer Back, Reload, Save page and the page source. A text field
  // gets its edit commands; everything else gets no menu.
  void contextMenuEvent(QContextMenuEvent* event) override;
  void show_edit_menu(const QString& lang, const QPoint& at);
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void apply_window_setup(const WindowConfig& config);
  // Whether the window manager frames the window.
  bool framed() const;
  // The largest size the window may take where it is (see screen_room.h).
  QSize room() const;
  void fit_to_screen();
  void replace_start_script();
  Qt::WindowFlags placement_flags(const WindowConfig& config);
  void keep_from_keyboard(const WindowConfig& config);
  void check_placement_soon();
  void check_placement(int attempt);
  // The page, made on first need: a window shown, given a script, or every window when the
  // shell makes pages at once.
  GuardedPage* ensure_page();
  void page_load_started();
  void page_load_finished(bool ok);
  void freeze_if_hidden();
  void begin_warm_up();
  void end_warm_up();
  void release_if_hidden();
  void cancel_release();
  void give_keyboard(std::uint32_t server_time);
  void let_keyboard_go();

  PageHost* shell_;
  std::string label_;
  GuardedPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  PageBridge* bridge_ = nullptr;
  QUrl page_url_;  // the address asked for last
  bool transparent_ = false;
  bool shaped_ = false;  // shows only the shape its page gives it
  bool shapeable_ = false;  // shaped whenever no compositing manager runs
  std::optional<QColor> background_;
  QString initialization_script_;
  bool skip_taskbar_ = false;
  bool focusable_ = true;
  bool placed_exactly_ = false;
  bool unmanaged_ = false;
  bool notification_ = false;  // kept out of the window manager's hands (override-redirect)
  bool mapped_ = false;            // as the X server last said
  bool keyboard_wanted_ = false;   // until the server's time comes back
  bool holds_keyboard_ = false;    // grabbed (an unmanaged window)
  std::optional<QPoint> asked_position_;  // where the window was last put
  bool resizable_ = true;
  std::optional<QSize> min_limit_;
  std::optional<QSize> max_limit_;
  bool destroying_ = false;
  bool freeze_when_hidden_ = false;
  bool release_wanted_ = false;  // hidden after being shown, and given no work since
  bool released_ = false;        // the window had a page and let it go
  QTimer* release_timer_ = nullptr;  // runs while the window is hidden, when its page is released then
  // After a load while hidden: the page starts shown off screen (warming_) until this runs out.
  QTimer* start_timer_ = nullptr;
  bool warming_ = false;
  bool loading_ = false;
  bool called_ = false;
  std::uint64_t document_ = 0;
  std::vector<QString> scripts_after_load_;
  std::multiset<std::string, std::less<>> listened_;
  std::unique_ptr<CardAnnouncer> announcer_;  // made at the first announcement
};

// Opens an address in the user's browser; only web and mail addresses are handed on.
bool open_in_browser(const QUrl& url);

}  // namespace tovrane::shell
