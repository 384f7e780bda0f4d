#include "updates/updater_service.h"

#include <mutex>

namespace tovrane::updates {

namespace {
std::mutex g_mutex;
std::optional<UpdaterSettings> g_settings;
}  // namespace

void register_updater_service(UpdaterSettings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::move(settings);
}

std::variant<std::shared_ptr<Updater>, UpdateError> obtain_updater() {
  std::optional<UpdaterSettings> settings;
  {
    std::lock_guard lock(g_mutex);
    settings = g_settings;
  }
  if (!settings) return UpdateError("the updater service is not registered");
  auto made = Updater::create(std::move(*settings));
  if (auto* e = std::get_if<UpdateError>(&made)) return *e;
  return std::get<std::shared_ptr<Updater>>(made);
}

}  // namespace tovrane::updates
