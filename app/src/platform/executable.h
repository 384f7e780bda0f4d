#pragma once
// The file this process runs from.
#include <filesystem>
#include <system_error>

namespace tovrane::platform {

// The running executable's path as the system reports it, or the system's error in `ec`. On
// Linux a file since replaced at that path (by an update) reads with " (deleted)" after it.
std::filesystem::path running_executable(std::error_code& ec);

// A path that starts the very file this process runs from, also once an update has put another
// file at its path.
std::filesystem::path running_executable_image();

}  // namespace tovrane::platform
