// `run` after the context exists: logging, the updater check, the shell's services in their
// fixed order, the handlers, the application and its event loop.
#include "app_context.h"
#include "app_handle.h"
#include "lib.h"
#include "logging.h"
#include "logging_crash.h"
#include "logging_init.h"
#include "shell/application.h"

#include <cstdio>
#include <memory>

namespace tovrane {

void keep_logging_guard(log::LoggingGuard guard);

namespace {
constexpr std::string_view kTarget = "tovrane_lib";
}  // namespace

int run_application(std::shared_ptr<const AppContext> context, int argc, char** argv) {
  // 2. Logging.
  log::LoggingContext logging;
  logging.identifier = context->identifier;
  logging.install_plain_log_bridge = [] { return shell::install_log_bridge(); };
  auto logging_result = log::init_logging(logging);
  if (logging_result.error) {
    std::fprintf(stderr, "Failed to initialize logging: %s\n", logging_result.error->c_str());
  }
  if (logging_result.guard) keep_logging_guard(std::move(*logging_result.guard));

  // 7. The application.
  shell::prepare_process();
  shell::Application app(argc, argv);
  auto executor = std::make_shared<runtime::Executor>();
  AppHandle handle(app.host(), executor, context);

  const int code = app.exec(context->windows, [] {});
  executor->stop();
  return code;
}

}  // namespace tovrane
