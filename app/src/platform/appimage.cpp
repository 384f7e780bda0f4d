/*
 * Decides whether the running executable belongs to a mounted AppImage, and so which file stands
 * for the installed program. running_appimage gathers the facts from the environment and the file
 * system; appimage_from then judges them without touching the system. APPIMAGE and APPDIR alone
 * settle nothing: the image must carry the AppImage mark, the directory must be a mount point and
 * the executable must lie below it. When a check fails there is no image, and installed_program
 * falls back to the executable's own path.
 */
#include "platform/appimage.h"

#include "runtime/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tovrane::platform {

namespace {

// Whether `inner` lies below `outer`, both absolute and normal.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  // Whole components were compared, so /tmp/ab is not below /tmp/a. Something of `inner` must be
  // left over: a directory does not lie below itself.
  return i != inner.end();
}

// An unset, empty, relative or nonexistent path comes back empty. Symbolic links are resolved,
// because lies_within compares names only.
std::filesystem::path resolved(const char* text) {
  if (!text || !*text || text[0] != '/') return {};
  std::error_code ec;
  auto p = std::filesystem::canonical(text, ec);
  return ec ? std::filesystem::path() : p;
}

bool is_mount_point(const std::filesystem::path& dir) {
  struct stat self {}, parent {};
  if (::stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat((dir / "..").c_str(), &parent) != 0) return false;
  // The parent on another device means a file system starts here; the root is its own parent,
  // hence the inode test.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

std::optional<std::filesystem::path> appimage_from(const AppImageFacts& f) {
  if (!f.image.is_absolute() || !f.appdir.is_absolute() || !f.executable.is_absolute()) return std::nullopt;
  if (!f.image_is_appimage || !f.appdir_is_mount) return std::nullopt;
  // An image mounted at the root would let any program pass; no runtime mounts one there.
  if (f.appdir == f.appdir.root_path()) return std::nullopt;
  if (!lies_within(f.executable.lexically_normal(), f.appdir.lexically_normal())) return std::nullopt;
  // The image itself cannot lie inside its own mount.
  if (lies_within(f.image.lexically_normal(), f.appdir.lexically_normal())) return std::nullopt;
  return f.image;
}

bool is_appimage_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[11] = {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
                  ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  ::close(fd);
  return ok && std::memcmp(head, "\x7f" "ELF", 4) == 0 && head[8] == 'A' && head[9] == 'I' &&
         (head[10] == 1 || head[10] == 2);
}

std::optional<std::filesystem::path> running_appimage() {
  AppImageFacts facts;
  facts.image = resolved(std::getenv("APPIMAGE"));
  facts.appdir = resolved(std::getenv("APPDIR"));
  if (facts.image.empty() || facts.appdir.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path link = runtime::executable_link(ec);
  if (!ec) facts.executable = std::filesystem::canonical(link, ec);
  // One error code serves both steps, so failing to read the link or to resolve it ends here.
  if (ec) return std::nullopt;
  facts.image_is_appimage = is_appimage_file(facts.image);
  facts.appdir_is_mount = is_mount_point(facts.appdir);
  return appimage_from(facts);
}

std::filesystem::path installed_program() {
  if (auto image = running_appimage()) return *image;
  return runtime::running_executable();
}

}  // namespace tovrane::platform
