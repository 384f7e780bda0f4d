#pragma once
// The updater service of this process: start-up registers its settings when the updater is
// available, and every update command obtains a fresh updater from it.
#include "updates/updater.h"

#include <memory>
#include <optional>
#include <variant>

namespace tovrane::updates {

void register_updater_service(UpdaterSettings settings);
// A new updater built from the registered settings, or why there is none.
std::variant<std::shared_ptr<Updater>, UpdateError> obtain_updater();

}  // namespace tovrane::updates
