#pragma once
// Test helpers for the file primitives: a scratch folder, a guard that ends a test that hangs on
// a file, and chosen write(2)/fsync(2) calls that fail as on a full disk.
#include "files/files.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrane::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrane-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // The names in a folder, sorted.
  static std::vector<std::string> names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> names() const { return names(path_); }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file of `size` bytes that takes no room on disk.
inline void sparse(const std::filesystem::path& p, std::uintmax_t size) {
  put(p, "");
  std::filesystem::resize_file(p, size);
}

inline bool is_fifo_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Kills the test program (SIGALRM) instead of letting a read that blocks hang it for good.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds = 30) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
};

// Fails the n-th write(2) and the m-th fsync(2) of the file primitives (counted from 1, 0 for
// never) with `error`. A failing write first puts half its bytes on disk, as a disk that fills
// up part way through does.
class FileFaults {
 public:
  FileFaults(int failing_write, int failing_sync, int error = ENOSPC)
      : failing_write_(failing_write), failing_sync_(failing_sync), error_(error) {
    files::testing::set_write_function([this](int fd, const void* data, std::size_t size) -> std::ptrdiff_t {
      if (++writes_ == failing_write_) {
        (void)::write(fd, data, size / 2);
        errno = error_;
        return -1;
      }
      return ::write(fd, data, size);
    });
    files::testing::set_sync_function([this](int fd) {
      if (++syncs_ == failing_sync_) {
        errno = error_;
        return -1;
      }
      return ::fsync(fd);
    });
  }
  ~FileFaults() {
    files::testing::set_write_function(nullptr);
    files::testing::set_sync_function(nullptr);
  }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  int writes() const { return writes_; }
  int syncs() const { return syncs_; }

 private:
  int failing_write_;
  int failing_sync_;
  int error_;
  std::atomic<int> writes_{0};
  std::atomic<int> syncs_{0};
};

// A tmpfs of `bytes` mounted over a new folder, when this process may mount one (root).
class TinyDisk {
 public:
  explicit TinyDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) mounted_ = true;
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  ScratchFolder folder_;
  bool mounted_ = false;
};

}  // namespace tovrane::testing
