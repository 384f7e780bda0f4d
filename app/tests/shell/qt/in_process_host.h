#pragma once
// A page host inside the test's own process: the main side (QtShell) and the host side
// (PageHost) on the one event loop, talking over a real channel, so tests can look at the web
// windows themselves. Ending it stands for the host process dying.
#include "shell/application.h"
#include "shell/qt/page_host/page_host.h"
#include "shell/qt/main/qt_shell.h"
#include "shell/qt/page_host/web_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

namespace tovrane::shell::testing {

inline QApplication& shell_qt_app() {
  static int argc = 1;
  static char arg0[] = "test_shell";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    prepare_process();
    prepare_page_host_process();
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline void spin_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Owns the host the shell starts; outlives the shell that uses it.
class InProcessHost {
 public:
  PageHostLauncher launcher() {
    return [this](int fd) -> Result<StartedPageHost> {
      ++started_;
      host_ = std::make_unique<PageHost>(fd, [this](const std::string&, int code) {
        ended_codes_.push_back(code);
        // Ends as a process would: after the call that ended it has returned.
        QTimer::singleShot(0, [this] { host_.reset(); });
      });
      host_->announce_ready(0);
      StartedPageHost started;
      started.kill = [this] { host_.reset(); };
      return started;
    };
  }
  PageHost* host() const { return host_.get(); }
  // The host dies, as a killed process does: its end of the channel closes.
  void kill() { host_.reset(); }
  int started() const { return started_; }
  const std::vector<int>& ended_codes() const { return ended_codes_; }
  WebWindow* window(const std::string& label) const { return host_ ? host_->find(label) : nullptr; }

 private:
  std::unique_ptr<PageHost> host_;
  int started_ = 0;
  std::vector<int> ended_codes_;
};

}  // namespace tovrane::shell::testing
