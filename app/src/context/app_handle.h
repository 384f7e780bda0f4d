#pragma once
// The handle to the running application that commands, listeners and tasks are given: windows
// by label and events to pages (shell(), which is also the main-thread dispatcher), the
// asynchronous runtime, the application context, the shell's services, the application's
// folders, and the application state once set-up has built it.
//
// A handle is cheap to copy; every copy reaches the same application.
#include "context/app_context.h"
#include "context/shell_services.h"
#include "files/paths.h"
#include "runtime/executor.h"
#include "shell/host.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace tovrane {

struct AppState;
struct TrayState;

class AppHandle {
 public:
  AppHandle(std::shared_ptr<shell::ShellHost> shell, std::shared_ptr<runtime::Executor> executor,
            std::shared_ptr<const AppContext> context, ShellServices services = {})
      : core_(std::make_shared<Core>()) {
    core_->shell = std::move(shell);
    core_->executor = std::move(executor);
    core_->context = std::move(context);
    core_->services = std::move(services);
  }

  shell::ShellHost& shell() const { return *core_->shell; }
  runtime::Executor& executor() const { return *core_->executor; }
  const AppContext& context() const { return *core_->context; }
  // Fixed before the event loop starts; never changed afterwards.
  const ShellServices& services() const { return core_->services; }

  // The application state: null until set-up has built it.
  std::shared_ptr<AppState> state() const {
    std::lock_guard lock(core_->mutex);
    return core_->state;
  }
  // Set-up puts the state in place once. A second state is refused and the first one stays, so
  // nobody ever holds a state that others do not see; the result says whether this one was taken.
  bool set_state(std::shared_ptr<AppState> state) const {
    std::lock_guard lock(core_->mutex);
    if (core_->state) return false;
    core_->state = std::move(state);
    return true;
  }

  // The tray's state: null until the tray has been built. Put in place once, like the state.
  std::shared_ptr<TrayState> tray_state() const {
    std::lock_guard lock(core_->mutex);
    return core_->tray_state;
  }
  bool set_tray_state(std::shared_ptr<TrayState> tray) const {
    std::lock_guard lock(core_->mutex);
    if (core_->tray_state) return false;
    core_->tray_state = std::move(tray);
    return true;
  }

  // The application's data folder ("<local data>/<identifier>"): settings, statistics, logs.
  std::optional<std::filesystem::path> app_data_dir() const { return paths::app_data_dir(); }
  // The application's configuration folder: the window-state file.
  std::optional<std::filesystem::path> app_config_dir() const { return paths::app_config_dir(); }

 private:
  struct Core {
    std::shared_ptr<shell::ShellHost> shell;
    std::shared_ptr<runtime::Executor> executor;
    std::shared_ptr<const AppContext> context;
    ShellServices services;
    mutable std::mutex mutex;
    std::shared_ptr<AppState> state;
    std::shared_ptr<TrayState> tray_state;
  };
  std::shared_ptr<Core> core_;
};

}  // namespace tovrane
