#pragma once
// Files written by appending, as the log is, and the console: descriptors of the C runtime on
// either system.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tovrane::platform {

// Opens `path` for appending, creating it; -1 (with errno set) on failure. Processes this one
// starts do not inherit the descriptor.
int open_for_append(const std::filesystem::path& path);
void close_appended(int fd);
// One write call: the bytes written, or -1 with errno set.
long append_some(int fd, const char* data, std::size_t size);
// Cuts the file's last `bytes`, the part of a line this writer has just put there; on Linux only
// while they are still the file's last ones. False when they stay.
bool cut_back(int fd, std::size_t bytes);
// The open file's size as it is now, written to by any process; 0 when it cannot be told.
std::uint64_t appended_file_size(int fd);

// Writes all of `data` to a console or pipe. A reader that went away loses it, and never ends
// this process.
void write_to_console(int fd, const char* data, std::size_t size);

}  // namespace tovrane::platform
