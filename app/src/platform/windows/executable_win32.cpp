#include <windows.h>

#include <string>

#include "platform/executable.h"

namespace tovrane::platform {

std::filesystem::path running_executable(std::error_code& ec) {
  ec.clear();
  // The path can outgrow MAX_PATH; a full buffer means it may have been cut short.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
      return {};
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A running executable cannot be replaced on Windows, so its path names it.
std::filesystem::path running_executable_image() {
  std::error_code ec;
  return running_executable(ec);
}

}  // namespace tovrane::platform
