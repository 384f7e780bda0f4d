// The roots of the application's folders from the XDG base directories.
#include "files/paths.h"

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

}  // namespace tovrane::paths
