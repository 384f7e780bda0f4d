#pragma once
// The updater service of the running program: start-up registers its settings when the updater
// is available, and every update command obtains a fresh updater from it.
#include "runtime/result.h"
#include "updates/updater.h"

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace tovrane::updates {

class UpdaterService {
 public:
  void register_settings(UpdaterSettings settings);
  // A new updater built from the registered settings, or why there is none.
  runtime::Result<std::shared_ptr<Updater>, UpdateError> obtain() const;

 private:
  mutable std::mutex mutex_;
  std::optional<UpdaterSettings> settings_;
};

}  // namespace tovrane::updates
