// The page module's entry: the executable's page-host role loads the module and calls it with
// the channel's descriptor. Only this symbol leaves the module.
#include "logging/logging.h"
#include "shell/qt/page_host/page_host.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace tovrane::log {
void set_page_host_log_sink(std::function<void(Level, std::string_view, std::string_view, const Fields&, bool)> s);
}

namespace {
tovrane::shell::PageHost* g_host = nullptr;

void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  using tovrane::log::Level;
  // As in the main process: a fatal message is followed by an abort, and the log's filter leaves the
  // toolkit's own categories out, so it goes to standard error and, as the program's own event, to
  // the log (a page host that dies before it has its channel still says it on standard error).
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    const bool fatal = type == QtFatalMsg;
    const std::string text = message.toStdString();
    const char* category = context.category ? context.category : "default";
    std::fprintf(stderr, "%s: Qt (%s) in the page host: %s\n", fatal ? "fatal" : "error", category, text.c_str());
    std::fflush(stderr);
    tovrane::log::error("tovrane_lib::shell",
                        fatal ? "Qt reported a fatal error in the page host" : "Qt reported a critical error in the page host",
                        {{"category", category}, {"error", text}});
    return;
  }
  Level level = Level::Debug;
  switch (type) {
    case QtDebugMsg: level = Level::Debug; break;
    case QtInfoMsg: level = Level::Info; break;
    case QtWarningMsg: level = Level::Warn; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = Level::Error; break;
  }
  const std::string target = std::string("qt::") + (context.category ? context.category : "default");
  tovrane::log::bridge_plain_record(level, target, message.toStdString());
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int tovrane_page_host_main(int argc, char** argv, int fd,
                                                                             double module_load_ms) {
  using namespace tovrane;
  shell::prepare_page_host_process();
  qInstallMessageHandler(forward_qt_message);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tovrane"));
  QApplication::setDesktopFileName(QStringLiteral("app.tovrane.tovrane"));
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 0;
  auto host = std::make_unique<shell::PageHost>(fd, [&code](const std::string&, int exit_code) {
    code = exit_code;
    // The engine's own teardown is not waited for: nothing of this process outlives it, and the
    // main process is told of the end by the channel closing.
    std::fflush(nullptr);
    std::_Exit(exit_code);
  });
  g_host = host.get();
  log::set_page_host_log_sink([](log::Level level, std::string_view target, std::string_view message,
                                 const log::Fields& fields, bool plain) {
    if (g_host) g_host->send_log(level, target, message, fields, plain);
  });
  host->announce_ready(module_load_ms);
  QApplication::exec();
  std::fflush(nullptr);
  std::_Exit(code);
}
