#include "files/appimage.h"

namespace tovrane::platform {

namespace {

// Whether `inner` lies below `outer`, both absolute and normal.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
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

}  // namespace tovrane::platform
