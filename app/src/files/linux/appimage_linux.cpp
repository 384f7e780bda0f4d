// The running image's facts as Linux tells them: its environment, its file's head, its mounts.
#include "files/appimage.h"
#include "runtime/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tovrane::platform {

namespace {

// Unset, empty, relative and unresolvable values all become an empty path, which running_appimage
// takes as absent.
std::filesystem::path resolved(const char* text) {
  if (!text || !*text || text[0] != '/') return {};
  std::error_code ec;
  auto p = std::filesystem::canonical(text, ec);
  return ec ? std::filesystem::path() : p;
}

// True when the directory and its ".." are on different devices, or are the same inode, as at "/";
// a path that cannot be looked at counts as no mount point.
bool is_mount_point(const std::filesystem::path& dir) {
  struct stat self {}, parent {};
  if (::stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat((dir / "..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

bool is_appimage_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[11] = {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
                  ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  ::close(fd);
  // Bytes 0 to 3 are the ELF magic; 8 to 10 are 'A', 'I' and the type, 1 or 2. The literal is
  // split so that "E" is not read as another hex digit of \x7f.
  return ok && std::memcmp(head, "\x7f" "ELF", 4) == 0 && head[8] == 'A' && head[9] == 'I' &&
         (head[10] == 1 || head[10] == 2);
}

// Gathers the facts and leaves the verdict to appimage_from. Child processes inherit APPIMAGE and
// APPDIR, so those two being set proves little alone.
std::optional<std::filesystem::path> running_appimage() {
  AppImageFacts facts;
  facts.image = resolved(std::getenv("APPIMAGE"));
  facts.appdir = resolved(std::getenv("APPDIR"));
  if (facts.image.empty() || facts.appdir.empty()) return std::nullopt;
  std::error_code ec;
  facts.executable = std::filesystem::canonical(runtime::running_executable_image(), ec);
  if (ec) return std::nullopt;
  facts.image_is_appimage = is_appimage_file(facts.image);
  facts.appdir_is_mount = is_mount_point(facts.appdir);
  return appimage_from(facts);
}

// An AppImage runs from a mounted copy; the file to replace and to start again is the image.
std::filesystem::path installed_program() {
  if (auto image = running_appimage()) return *image;
  return runtime::running_executable();
}

}  // namespace tovrane::platform
