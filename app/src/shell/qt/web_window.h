#pragma once
// One window: a top-level web view on our scheme, its page with the navigation lock, and the
// bridge object its page reaches over its own web channel.
#include "shell/host.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <set>
#include <string>

class QWebChannel;

namespace tovrane::shell {

class QtShell;
class WebWindow;

// The object the page sees on its channel. It knows which window it serves; the page never
// tells it.
class PageBridge final : public QObject {
  Q_OBJECT

 public:
  PageBridge(QtShell* shell, WebWindow* window);

 public slots:
  // `args` is JSON text; `bytes` marks a raw-bytes payload, which is never read as JSON.
  void invoke(const QString& id, const QString& name, const QString& args, bool bytes);

 signals:
  void settled(const QString& id, bool ok, const QString& value);
  void event(const QString& name, const QString& payload);

 private:
  QtShell* shell_;
  WebWindow* window_;
};

// Keeps the page on our origin: any other address, in any frame, is refused; a link the user
// follows to the web goes to the user's browser instead.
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
};

class WebWindow final : public QWebEngineView {
  Q_OBJECT

 public:
  WebWindow(QtShell* shell, const WindowConfig& config);
  ~WebWindow() override;

  const std::string& label() const { return label_; }
  PageBridge* bridge() const { return bridge_; }
  bool skip_taskbar() const { return skip_taskbar_; }
  void set_skip_taskbar(bool skip);
  // Shows the window, re-applying the taskbar hint a hidden window loses.
  void show_window(bool activate);
  void set_flag(Qt::WindowType flag, bool on);
  void mark_destroying() { destroying_ = true; }

  // Event names the page listens to (with counts); only these are delivered.
  std::multiset<std::string, std::less<>>& listened() { return listened_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QtShell* shell_;
  std::string label_;
  GuardedPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  PageBridge* bridge_ = nullptr;
  bool skip_taskbar_ = false;
  bool destroying_ = false;
  std::multiset<std::string, std::less<>> listened_;
};

// Opens an address in the user's browser; only web and mail addresses are handed on.
bool open_in_browser(const QUrl& url);

}  // namespace tovrane::shell
