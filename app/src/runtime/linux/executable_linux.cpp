/*
 * Finds the running program through the kernel's link to it, either read as text or handed on
 * unread.
 */
#include "runtime/executable.h"

#include <string>
#include <string_view>

namespace tovrane::runtime {

namespace {
constexpr const char* kSelf = "/proc/self/exe";
}  // namespace

std::filesystem::path reported_executable(std::error_code& ec) { return std::filesystem::read_symlink(kSelf, ec); }

std::filesystem::path running_executable() {
  std::error_code ec;
  std::string exe = reported_executable(ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  // A failed read leaves exe empty, and it is returned empty.
  if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    exe.resize(exe.size() - kDeleted.size());
  return exe;
}

// Opening the link reaches the running file itself, even when the path in its text now holds
// another.
std::filesystem::path running_executable_image() { return kSelf; }

}  // namespace tovrane::runtime
