// The application's own folders, the same on every system; the roots under them are each
// system's (platform/linux/paths_xdg.cpp, platform/windows/paths_win32.cpp).
#include "platform/paths.h"

namespace tovrane::paths {

std::optional<std::filesystem::path> app_data_dir() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return *root / std::string(kAppIdentifier);
}
std::optional<std::filesystem::path> app_config_dir() {
  auto root = config_root();
  if (!root) return std::nullopt;
  return *root / std::string(kAppIdentifier);
}

}  // namespace tovrane::paths
