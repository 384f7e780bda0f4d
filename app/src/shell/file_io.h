#pragma once
// Writing a small file whole: to a fresh temporary sibling flushed to disk, then renamed over
// the target, so a reader never sees half a file. The folder is created when missing.
#include "shell/host.h"

#include <filesystem>
#include <string_view>

namespace tovrane::shell {

Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tovrane::shell
