// The application's own folders, the same on every system; the roots under them are each
// system's (files/linux/paths_xdg.cpp, files/windows/paths_win32.cpp).
#include "files/paths.h"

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
