#include "platform/paths.h"

#include <cstdlib>

namespace tovrane::paths {
namespace {
// XDG says a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> xdg_root(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v && std::filesystem::path(v).is_absolute()) {
    return std::filesystem::path(v);
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / fallback_under_home;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> local_data_root() { return xdg_root("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> config_root() { return xdg_root("XDG_CONFIG_HOME", ".config"); }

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
