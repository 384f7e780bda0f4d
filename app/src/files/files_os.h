#pragma once
// What the two systems' file code shares (files/files.cpp) and what each supplies for it
// (files/linux/files_posix.cpp, files/windows/files_win32.cpp). Only those sources and
// their tests include it.
#include "files/files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace tovrane::files::detail {

// Through the test stand-ins when a test has set one, else the system's own call.
std::ptrdiff_t write_some(int fd, const void* data, std::size_t size);
int sync_descriptor(int fd);
// Writes all of `bytes` to `fd` and flushes it; the failed step and its errno otherwise.
std::optional<std::pair<WriteStep, int>> write_all_and_sync(int fd, std::string_view bytes);

runtime::Failure<ReadError> read_error(int code, bool found);
runtime::Failure<ReadError> not_regular();
runtime::Failure<WriteError> write_error(WriteStep step, int code, const std::filesystem::path& file);
// The folder a file lies in ("." for a bare name).
std::filesystem::path directory_of(const std::filesystem::path& path);
// ".<name>.tmp-<pid>-<n>" beside the target in `dir`, a fresh name on every call.
std::filesystem::path temporary_sibling(const std::filesystem::path& dir, const std::filesystem::path& target);

// Each system's own calls.
std::ptrdiff_t os_write(int fd, const void* data, std::size_t size);
int os_sync(int fd);
std::uint64_t os_process_id();

}  // namespace tovrane::files::detail
