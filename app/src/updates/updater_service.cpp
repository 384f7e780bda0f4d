/*
 * Builds a new updater from a copy of the registered settings, so a later registration leaves
 * updaters already handed out unchanged.
 */
#include "updates/updater_service.h"

namespace tovrane::updates {

void UpdaterService::register_settings(UpdaterSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

runtime::Result<std::shared_ptr<Updater>, UpdateError> UpdaterService::obtain() const {
  std::optional<UpdaterSettings> settings;
  {
    // Held just for the copy; Updater::create runs unlocked.
    std::lock_guard lock(mutex_);
    settings = settings_;
  }
  if (!settings) return runtime::failure(UpdateError("the updater service is not registered"));
  return Updater::create(std::move(*settings));
}

}  // namespace tovrane::updates
