#include "files/append_file.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tovrane::platform {

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void close_appended(int fd) { ::close(fd); }

long append_some(int fd, const char* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }

// Appending leaves the offset at the end of this writer's own bytes; they are cut off only while
// they are still the file's last ones.
bool cut_back(int fd, std::size_t bytes) {
  const off_t ours = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (ours < 0 || static_cast<std::uint64_t>(ours) < bytes || ::fstat(fd, &st) != 0 || st.st_size != ours) {
    return false;
  }
  return ::ftruncate(fd, ours - static_cast<off_t>(bytes)) == 0;
}

std::uint64_t appended_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) return static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// A reader that went away must not kill the process with SIGPIPE: block it on this thread for
// the write and swallow the one the write raised.
void write_to_console(int fd, const char* data, std::size_t len) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool broken_pipe = false;
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      break;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  if (broken_pipe && !was_pending) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_set, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

}  // namespace tovrane::platform
