#include "platform/executable.h"

namespace tovrane::platform {

std::filesystem::path running_executable(std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path running_executable_image() { return "/proc/self/exe"; }

}  // namespace tovrane::platform
