/*
 * Locates the running program by runtime lookup, or by /proc/self/exe, which opens even once
 * deleted.
 */
#include "platform/executable.h"

#include "runtime/executable.h"

namespace tovrane::platform {

std::filesystem::path running_executable(std::error_code& ec) {
  return runtime::executable_link(ec);
}

std::filesystem::path running_executable_image() { return "/proc/self/exe"; }

}  // namespace tovrane::platform
