/*
 * Opens, appends to, trims and closes files, and writes to a console, through C runtime
 * descriptors. Failures come back as return values, except in console output, which just stops.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/append_file.h"

namespace tovrane::platform {

int open_for_append(const std::filesystem::path& path) {
  int fd = -1;
  // Binary mode keeps '\n' from growing into "\r\n", so byte counts match what reaches the file.
  _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
            _S_IREAD | _S_IWRITE);
  return fd;
}

void close_appended(int fd) { _close(fd); }

long append_some(int fd, const char* data, std::size_t size) {
  // _write takes an unsigned count and returns an int, so larger input is written in part and the
  // caller continues.
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

bool cut_back(int fd, std::size_t bytes) {
  const auto end = _lseeki64(fd, 0, SEEK_END);
  if (end < 0 || static_cast<std::uint64_t>(end) < bytes) return false;
  return _chsize_s(fd, end - static_cast<long long>(bytes)) == 0;
}

std::uint64_t appended_file_size(int fd) {
  const auto end = _lseeki64(fd, 0, SEEK_END);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Written to the descriptor it was given (not to stdout or stderr by number).
void write_to_console(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const int n = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(len, 1u << 30)));
    if (n <= 0) break;  // a console that went away loses the line
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace tovrane::platform
