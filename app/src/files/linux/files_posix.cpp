// Reading and writing the application's files with POSIX calls: only regular files are read, up
// to a limit; a write goes to a fresh sibling that is flushed and then renamed over the file.
#include "files/files_os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tovrane::files {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

std::ptrdiff_t os_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int os_sync(int fd) { return ::fsync(fd); }
std::uint64_t os_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace detail

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

namespace {
ReadResult read_checked(const fs::path& path, Links links, std::size_t max_bytes, bool only_user);
}  // namespace

ReadResult read_file(const fs::path& path, Links links, std::size_t max_bytes) {
  return read_checked(path, links, max_bytes, false);
}

ReadResult read_user_file(const fs::path& path, Links links, std::size_t max_bytes) {
  return read_checked(path, links, max_bytes, true);
}

namespace {
ReadResult read_checked(const fs::path& path, Links links, std::size_t max_bytes, bool only_user) {
  // Looked at before it is opened: opening a FIFO or a device can block or act on the device.
  struct stat st {};
  const int looked = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked != 0) return read_error(errno, false);
  if (S_ISLNK(st.st_mode)) return read_error(ELOOP, false);
  if (S_ISDIR(st.st_mode)) return read_error(EISDIR, true);
  if (!S_ISREG(st.st_mode)) return not_regular();

  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return read_error(errno, false);
  FdCloser closer{fd};
  // And again once open, in case something else was put in its place meanwhile.
  if (::fstat(fd, &st) != 0) return read_error(errno, true);
  if (S_ISDIR(st.st_mode)) return read_error(EISDIR, true);
  if (!S_ISREG(st.st_mode)) return not_regular();
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return read_error(EFBIG, true);
  // Judged on the file actually opened, so a swap after the check changes nothing.
  if (only_user && st.st_uid != ::geteuid()) return runtime::failure(ReadError{EPERM, std::string(kOtherOwnerText), true});
  if (only_user && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return runtime::failure(ReadError{EPERM, std::string(kOthersMayWriteText), true});

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    // One byte past the limit is enough to know that the file has grown beyond it.
    const std::size_t room = max_bytes + 1 - bytes.size();
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(errno, true);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) return read_error(EFBIG, true);
  }
  return bytes;
}
}  // namespace

WriteStatus create_file(const fs::path& path, std::string_view bytes, mode_t create_mode,
                        std::optional<mode_t> exact_mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
  if (fd < 0) return write_error(WriteStep::Create, errno, path);
  auto abandon = [&](WriteStep step, int code) -> WriteStatus {
    ::close(fd);
    ::unlink(path.c_str());
    return write_error(step, code, path);
  };
  if (exact_mode) (void)::fchmod(fd, *exact_mode);

  if (auto failed = write_all_and_sync(fd, bytes)) return abandon(failed->first, failed->second);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return write_error(WriteStep::Close, code, path);
  }
  return WriteStatus{};
}

WriteStatus flush_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return write_error(WriteStep::SyncDirectory, errno, dir);
  FdCloser closer{fd};
  if (sync_descriptor(fd) != 0 && errno != EINVAL) return write_error(WriteStep::SyncDirectory, errno, dir);
  return WriteStatus{};
}

WriteStatus write_file(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  fs::path target = path;
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (options.links == Links::Follow) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      fs::path resolved = fs::weakly_canonical(path, ec);
      if (!ec) target = std::move(resolved);
    }
    // Refuse exactly where writing in place would have been refused (a read-only file, a
    // directory), and never put a file where a FIFO or a device was.
    if (::stat(target.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) return write_error(WriteStep::Check, EISDIR, target);
      if (!S_ISREG(existing.st_mode)) {
        return runtime::failure(WriteError{WriteStep::Check, 0, std::string(kNotRegularFileText), target});
      }
      const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (probe < 0) return write_error(WriteStep::Check, errno, target);
      ::close(probe);
      keep_mode = existing.st_mode & 07777;
    }
  } else if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    keep_mode = existing.st_mode & 07777;
  }

  const fs::path dir = directory_of(target);
  const fs::path temp = temporary_sibling(dir, target);
  if (auto created = create_file(temp, bytes, options.create_mode, keep_mode); !created) return created;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return write_error(WriteStep::Rename, code, target);
  }
  if (!options.flush_directory) return WriteStatus{};
  return flush_directory(dir);
}

bool process_running(std::uint64_t pid) {
  // Ids the kernel never gives a process; kill() would read them as process groups.
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  if (static_cast<pid_t>(pid) == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tovrane::files
