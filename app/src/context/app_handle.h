#pragma once
// The handle to the running application that commands, listeners and tasks are given: windows
// by label and events to pages (shell()), the main thread (shell() is the main-thread
// dispatcher), the asynchronous runtime, the application context, the application's folders,
// and values put under the application's management, looked up by type.
//
// A handle is cheap to copy; every copy reaches the same application.
#include "context/app_context.h"
#include "platform/paths.h"
#include "runtime/executor.h"
#include "shell/host.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

namespace tovrane {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<shell::ShellHost> shell, std::shared_ptr<runtime::Executor> executor,
            std::shared_ptr<const AppContext> context)
      : core_(std::make_shared<Core>()) {
    core_->shell = std::move(shell);
    core_->executor = std::move(executor);
    core_->context = std::move(context);
  }

  shell::ShellHost& shell() const { return *core_->shell; }
  runtime::Executor& executor() const { return *core_->executor; }
  const AppContext& context() const { return *core_->context; }

  // Puts a value under management. A value of a type that is already managed is dropped and the
  // managed one stays; the result says whether this value was taken.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(core_->mutex);
    return core_->managed.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The managed value of this type, or null before it has been put under management.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(core_->mutex);
    auto it = core_->managed.find(std::type_index(typeid(T)));
    if (it == core_->managed.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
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
    mutable std::mutex mutex;
    std::map<std::type_index, std::shared_ptr<void>> managed;
  };
  std::shared_ptr<Core> core_;
};

}  // namespace tovrane
