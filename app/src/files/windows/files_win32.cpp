// Reading and writing the application's files on Windows: the same promises as files_posix.cpp (only
// regular files are read, up to a limit; a write goes to a fresh sibling that is flushed and then
// renamed over the file) with Win32 handles. Errors carry the nearest errno value so that callers
// and their messages stay the same on both systems. The write and sync stand-ins act on the C
// runtime descriptor the handle is wrapped in.
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "files/files_os.h"

namespace tovrane::files {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

std::ptrdiff_t os_write(int fd, const void* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int os_sync(int fd) {
  return ::_commit(fd);  // FlushFileBuffers
}
std::uint64_t os_process_id() { return GetCurrentProcessId(); }

}  // namespace detail

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() { CloseHandle(h); }
};

}  // namespace

ReadResult read_file(const fs::path& path, Links links, std::size_t max_bytes) {
  // A link (symbolic link or junction) is opened as itself when refused, so that it can be told
  // apart; a device or pipe name opens as something other than a disk file and is refused below.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (links == Links::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return read_error(errno_of(GetLastError()), false);
  HandleCloser closer{h};
  if (GetFileType(h) != FILE_TYPE_DISK) return not_regular();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return read_error(errno_of(GetLastError()), true);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return read_error(ELOOP, false);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return read_error(EISDIR, true);
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) return read_error(EFBIG, true);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[64 * 1024];
  for (;;) {
    // One byte past the limit is enough to know that the file has grown beyond it.
    const std::size_t room = max_bytes + 1 - bytes.size();
    DWORD n = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(std::min(sizeof buffer, room)), &n, nullptr)) {
      return read_error(errno_of(GetLastError()), true);
    }
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > max_bytes) return read_error(EFBIG, true);
  }
  return bytes;
}

// Windows keeps a file's access in its folder's access list, so the modes are not applied.
WriteStatus create_file(const fs::path& path, std::string_view bytes, mode_t, std::optional<mode_t>) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return write_error(WriteStep::Create, errno_of(GetLastError()), path);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(path.c_str());
    return write_error(WriteStep::Create, EMFILE, path);
  }
  auto abandon = [&](WriteStep step, int code) -> WriteStatus {
    ::_close(fd);
    DeleteFileW(path.c_str());
    return write_error(step, code, path);
  };
  if (auto failed = write_all_and_sync(fd, bytes)) return abandon(failed->first, failed->second);
  if (::_close(fd) != 0) {
    const int code = errno;
    DeleteFileW(path.c_str());
    return write_error(WriteStep::Close, code, path);
  }
  return WriteStatus{};
}

// A directory cannot be flushed by an ordinary process on Windows; the rename is written through
// instead (MOVEFILE_WRITE_THROUGH). What is left to check is that the directory is there.
WriteStatus flush_directory(const fs::path& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return write_error(WriteStep::SyncDirectory, errno_of(GetLastError()), dir);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return write_error(WriteStep::SyncDirectory, ENOTDIR, dir);
  return WriteStatus{};
}

WriteStatus write_file(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  fs::path target = path;
  if (options.links == Links::Follow) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      fs::path resolved = fs::weakly_canonical(path, ec);
      if (!ec) target = std::move(resolved);
    }
    // Refuse exactly where writing in place would have been refused (a read-only file, a
    // directory), and never put a file where a device was.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return write_error(WriteStep::Check, EISDIR, target);
      const HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return write_error(WriteStep::Check, errno_of(GetLastError()), target);
      const DWORD type = GetFileType(probe);
      CloseHandle(probe);
      if (type != FILE_TYPE_DISK) {
        return runtime::failure(WriteError{WriteStep::Check, 0, std::string(kNotRegularFileText), target});
      }
    }
  }

  const fs::path dir = directory_of(target);
  const fs::path temp = temporary_sibling(dir, target);
  if (auto created = create_file(temp, bytes, options.create_mode); !created) return created;
  // Replaces a link itself, never what it names.
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int code = errno_of(GetLastError());
    DeleteFileW(temp.c_str());
    return write_error(WriteStep::Rename, code, target);
  }
  if (!options.flush_directory) return WriteStatus{};
  return flush_directory(dir);
}

ReadResult read_user_file(const fs::path& path, Links links, std::size_t max_bytes) {
  return read_file(path, links, max_bytes);
}

bool process_running(std::uint64_t pid) {
  if (pid == 0 || pid > 0xFFFFFFFFu) return false;
  if (pid == GetCurrentProcessId()) return true;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process of another user's that cannot be looked at is still there.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace tovrane::files
