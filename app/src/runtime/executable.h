#pragma once
// The file this process runs from, as the kernel names it (Linux only).
#include <filesystem>
#include <system_error>

namespace tovrane::runtime {

// The target of /proc/self/exe as it reads, with the " (deleted)" mark the kernel adds once an
// update has put another file at that path; empty, with `ec` set, when it cannot be read.
std::filesystem::path executable_link(std::error_code& ec);

// The running executable's path without that mark; empty when it cannot be read.
std::filesystem::path running_executable();

}  // namespace tovrane::runtime
