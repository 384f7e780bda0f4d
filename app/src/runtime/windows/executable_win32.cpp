#include <windows.h>

#include <string>

#include "runtime/executable.h"

namespace tovrane::runtime {

std::filesystem::path reported_executable(std::error_code& ec) {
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

// No mark to take off: a running executable cannot be replaced on Windows.
std::filesystem::path running_executable() {
  std::error_code ec;
  return reported_executable(ec);
}

// A running executable cannot be replaced on Windows, so its path names it.
std::filesystem::path running_executable_image() { return running_executable(); }

}  // namespace tovrane::runtime
