#pragma once
// The file this process runs from.
#include <filesystem>
#include <system_error>

namespace tovrane::runtime {

// The running executable's path as the system reports it, or the system's error in `ec`. On
// Linux a file since replaced at that path (by an update) reads with " (deleted)" after it.
std::filesystem::path reported_executable(std::error_code& ec);

// The running executable's path without that mark; empty when it cannot be read.
std::filesystem::path running_executable();

// A path that starts the very file this process runs from, also once an update has put another
// file at its path.
std::filesystem::path running_executable_image();

}  // namespace tovrane::runtime
