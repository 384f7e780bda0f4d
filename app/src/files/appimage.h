#pragma once
// Whether this process runs from an AppImage, and which. The AppImage runtime mounts the image
// (at $APPDIR) and starts the program inside it with $APPIMAGE naming the image file; but every
// program started from inside an AppImage inherits both variables, so they are only a claim.
// The claim holds when the running executable lies inside $APPDIR, $APPDIR is a mount point,
// and $APPIMAGE names an AppImage file (an ELF executable with the AppImage mark).
#include <filesystem>
#include <optional>

namespace tovrane::platform {

struct AppImageFacts {
  std::filesystem::path image;   // $APPIMAGE
  std::filesystem::path appdir;  // $APPDIR
  std::filesystem::path executable;  // the running executable, resolved
  bool image_is_appimage = false;    // a regular executable file with the AppImage mark
  bool appdir_is_mount = false;      // $APPDIR is the root of a file system of its own
};

// The image the facts show this process runs from; none when they do not hold together.
std::optional<std::filesystem::path> appimage_from(const AppImageFacts& facts);

// True for a regular, executable ELF file carrying the AppImage mark ("AI" and the type byte
// at offset 8).
bool is_appimage_file(const std::filesystem::path& file);

// This process's AppImage, from the environment and the file system.
std::optional<std::filesystem::path> running_appimage();

// The file that is the installed program, the one an update replaces and a restart starts: the
// AppImage this process really runs from, else the running executable; empty when neither can
// be found.
std::filesystem::path installed_program();

}  // namespace tovrane::platform
