// The roots of the application's folders from the Windows known folders: data (and the logs)
// under the local application data folder, configuration under the roaming one.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "files/paths.h"

namespace tovrane::paths {
namespace {
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  // Documented: the buffer is to be freed even when the call fails.
  if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(raw);
  CoTaskMemFree(raw);
  return out;
}
}  // namespace

std::optional<std::filesystem::path> local_data_root() { return known_folder(FOLDERID_LocalAppData); }
std::optional<std::filesystem::path> config_root() { return known_folder(FOLDERID_RoamingAppData); }

}  // namespace tovrane::paths
