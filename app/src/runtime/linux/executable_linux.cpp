#include "runtime/executable.h"

#include <string>
#include <string_view>

namespace tovrane::runtime {

std::filesystem::path executable_link(std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path running_executable() {
  std::error_code ec;
  std::string exe = executable_link(ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    exe.resize(exe.size() - kDeleted.size());
  return exe;
}

}  // namespace tovrane::runtime
