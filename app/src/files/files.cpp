// The part of reading and writing the application's files that is the same on every system: the
// test stand-ins, the error records and the names of the temporaries. The system calls are in
// files/linux/files_posix.cpp and files/windows/files_win32.cpp.
#include "files/files_os.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace tovrane::files {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> g_temp_counter{0};

// The test stand-ins. The flag keeps the real calls free of the lock.
std::mutex g_hooks_mutex;
std::atomic<bool> g_hooked{false};
testing::WriteFunction g_write;
testing::SyncFunction g_sync;

std::string os_text(int code) { return std::strerror(code); }

}  // namespace

namespace detail {

std::ptrdiff_t write_some(int fd, const void* data, std::size_t size) {
  if (g_hooked.load(std::memory_order_acquire)) {
    testing::WriteFunction write;
    {
      std::lock_guard lock(g_hooks_mutex);
      write = g_write;
    }
    if (write) return write(fd, data, size);
  }
  return os_write(fd, data, size);
}

int sync_descriptor(int fd) {
  if (g_hooked.load(std::memory_order_acquire)) {
    testing::SyncFunction sync;
    {
      std::lock_guard lock(g_hooks_mutex);
      sync = g_sync;
    }
    if (sync) return sync(fd);
  }
  return os_sync(fd);
}

std::optional<std::pair<WriteStep, int>> write_all_and_sync(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::ptrdiff_t n = write_some(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::pair{WriteStep::Write, errno};
    }
    if (n == 0) return std::pair{WriteStep::Write, EIO};
    written += static_cast<std::size_t>(n);
  }
  if (sync_descriptor(fd) != 0) return std::pair{WriteStep::Sync, errno};
  return std::nullopt;
}

runtime::Failure<ReadError> read_error(int code, bool found) { return {ReadError{code, os_text(code), found}}; }
runtime::Failure<ReadError> not_regular() { return {ReadError{0, std::string(kNotRegularFileText), true}}; }

runtime::Failure<WriteError> write_error(WriteStep step, int code, const fs::path& file) {
  return {WriteError{step, code, os_text(code), file}};
}

fs::path directory_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

fs::path temporary_sibling(const fs::path& dir, const fs::path& target) {
  fs::path name = ".";
  name += target.filename();
  name += ".tmp-" + std::to_string(os_process_id()) + "-" + std::to_string(g_temp_counter.fetch_add(1));
  return dir / name;
}

}  // namespace detail

namespace testing {

void set_write_function(WriteFunction write) {
  std::lock_guard lock(g_hooks_mutex);
  g_write = std::move(write);
  g_hooked.store(g_write || g_sync, std::memory_order_release);
}

void set_sync_function(SyncFunction sync) {
  std::lock_guard lock(g_hooks_mutex);
  g_sync = std::move(sync);
  g_hooked.store(g_write || g_sync, std::memory_order_release);
}

}  // namespace testing

}  // namespace tovrane::files
