// Whether this process runs from an AppImage: the variables the runtime sets are inherited by
// every program started from inside an image, so they count only when the facts hold together.
#include "files/appimage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tovrane::platform {
namespace {

namespace fs = std::filesystem;

TEST(AppImage, TheVariablesCountOnlyWhenThisProcessRunsInsideTheMountedImage) {
  // The baseline in which every fact agrees: the executable lies under the mount folder and the
  // image lies outside it.
  const AppImageFacts ours{"/home/u/Apps/Tovrane.AppImage", "/tmp/.mount_TovranXy12", "/tmp/.mount_TovranXy12/usr/bin/tovrane",
                           true, true};
  struct Case {
    const char* name;
    AppImageFacts facts;
    bool ours;
  };
  // Works on a copy of the baseline, so each case below breaks a single fact and a wrong result
  // points at that fact.
  auto with = [&](auto change) {
    AppImageFacts f = ours;
    change(f);
    return f;
  };
  // The look-alike folder shows why comparing text prefixes is not enough:
  // "/tmp/.mount_TovranXy12-other/usr/bin/tovrane" starts with the whole mount path, yet lies in a
  // different folder.
  const Case cases[] = {
      {"run from the image", ours, true},
      {"inherited from another image", with([](auto& f) { f.executable = "/usr/bin/tovrane"; }), false},
      {"another image's mount", with([](auto& f) { f.appdir = "/tmp/.mount_EditorAb34"; }), false},
      {"a mount folder whose name starts alike",
       with([](auto& f) { f.executable = "/tmp/.mount_TovranXy12-other/usr/bin/tovrane"; }), false},
      {"the file named is no AppImage", with([](auto& f) { f.image_is_appimage = false; }), false},
      {"the folder is no mount", with([](auto& f) { f.appdir_is_mount = false; }), false},
      {"the root as the image's folder", with([](auto& f) { f.appdir = "/"; }), false},
      {"the image inside its own mount",
       with([](auto& f) { f.image = "/tmp/.mount_TovranXy12/Tovrane.AppImage"; }), false},
      {"a relative image", with([](auto& f) { f.image = "Tovrane.AppImage"; }), false},
      {"no folder", with([](auto& f) { f.appdir = ""; }), false},
  };
  for (const auto& c : cases) {
    const auto found = appimage_from(c.facts);
    EXPECT_EQ(found.has_value(), c.ours) << c.name;
    if (found) {
      EXPECT_EQ(*found, c.facts.image) << c.name;
    }
  }
}

TEST(AppImage, OnlyAnExecutableElfWithTheMarkIsAnImage) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("tovrane-appimage-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto make = [&](const char* name, std::string bytes, bool executable) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return p;
  };
  // The literal is split because E is a hex digit: written as one, the escape would run on and
  // take in the E.
  std::string image = "\x7f" "ELF";
  image.resize(64, '\0');
  // The mark sits in bytes 8 to 10. The plain program differs from the image in these three bytes
  // alone.
  image[8] = 'A', image[9] = 'I', image[10] = 2;
  std::string plain_elf = image;
  plain_elf[8] = plain_elf[9] = plain_elf[10] = 0;
  EXPECT_TRUE(is_appimage_file(make("image", image, true)));
  EXPECT_FALSE(is_appimage_file(make("not-executable", image, false)));
  EXPECT_FALSE(is_appimage_file(make("plain-program", plain_elf, true)));
  EXPECT_FALSE(is_appimage_file(make("script", "#!/bin/sh\nexit 0\n", true)));
  // Nine bytes keep the 'A' at index 8 but lose the two after it, so a cut-off mark must not pass.
  EXPECT_FALSE(is_appimage_file(make("short", image.substr(0, 9), true)));
  EXPECT_FALSE(is_appimage_file(dir));
  EXPECT_FALSE(is_appimage_file(dir / "missing"));
  // The environment of a process that is not run from an image names no image, whatever it says.
  ::setenv("APPIMAGE", (dir / "image").c_str(), 1);
  ::setenv("APPDIR", dir.c_str(), 1);
  // APPIMAGE names a file that passes the check above and APPDIR a real folder, but this test
  // program does not run from that folder.
  EXPECT_EQ(running_appimage(), std::nullopt);
  ::setenv("APPDIR", "/", 1);
  // Every absolute path lies under "/", so a test of containment alone would accept this one.
  EXPECT_EQ(running_appimage(), std::nullopt);
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  std::error_code ec;
  // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovrane::platform
