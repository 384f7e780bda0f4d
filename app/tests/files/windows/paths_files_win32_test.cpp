// The application's folders from the known folders, and the file layer on a Windows file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>

#include "files/files.h"
#include "files/paths.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// Compares the known-folder lookups with the environment's own values, then runs the file layer's
// reads, writes, creates and flushes on a real folder. The fixture gives a test its own randomly
// named folder under the temp directory, and its tear-down drops the write and sync hooks before
// it deletes that folder. The hooks are set through free functions and outlive a test body, so a
// test that sets one has to clear it before normal file work goes on.
fs::path env_path(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? fs::path(v) : fs::path();
}

TEST(Win32Paths, KnownFoldersNameTheApplicationFolders) {
  const auto local = paths::local_data_root();
  ASSERT_TRUE(local);
  EXPECT_TRUE(fs::is_directory(*local));
  // equivalent() asks whether both paths lead to the same folder, so a difference in spelling or
  // letter case does not matter.
  EXPECT_TRUE(fs::equivalent(*local, env_path(L"LOCALAPPDATA")));
  const auto config = paths::config_root();
  ASSERT_TRUE(config);
  EXPECT_TRUE(fs::equivalent(*config, env_path(L"APPDATA")));
  EXPECT_EQ(paths::app_data_dir(), *local / "app.tovrane.tovrane");
  EXPECT_EQ(paths::app_config_dir(), *config / "app.tovrane.tovrane");
}

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("tovrane-files-" + std::to_string(seed()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // gtest runs this even after an ASSERT has left the test body early, so no hook reaches the
    // next test.
    files::testing::set_write_function({});
    files::testing::set_sync_function({});
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
      // Windows can refuse to delete a read-only file, so the attributes are reset before
      // remove_all.
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The order is whatever the system returns; callers compare with a one-name list, so order
    // cannot matter there.
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(Win32Files, WriteReplacesTheWholeFileAndLeavesNoTemporary) {
  const fs::path file = dir_ / "settings.json";
  // Longer than what follows, so an overwrite in place that did not cut the file would read back
  // as {} plus the old tail.
  ASSERT_TRUE(files::write_file(file, "{\"a\":1, a longer first content}"));
  ASSERT_TRUE(files::write_file(file, "{}"));
  auto read = files::read_file(file, files::Links::Refuse);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read.value(), "{}");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  // Bytes go through unchanged: no line-end translation.
  ASSERT_TRUE(files::write_file(file, std::string("a\nb\r\n\0c", 7)));
  // The length 7 takes in the NUL and the c after it; a plain literal would end after five bytes.
  EXPECT_EQ(files::read_file(file, files::Links::Follow).value(), std::string("a\nb\r\n\0c", 7));
}

TEST_F(Win32Files, ReadRefusesWhatIsNotOneOfOurFiles) {
  {
    // The inner scope closes the stream, so all 101 bytes are in the file before it is read.
    std::ofstream big(dir_ / "big", std::ios::binary);
    big << std::string(101, 'x');
  }
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path path;
    int code;
    bool found;
  };
  const Case cases[] = {
      {dir_ / "missing.json", ENOENT, false},
      {dir_ / "no-folder" / "x.json", ENOENT, false},
      {dir_ / "folder", EISDIR, true},
      {dir_ / "big", EFBIG, true},
      {fs::path(L"\\\\.\\NUL"), 0, true},  // a device: "not a regular file"
  };
  for (const auto& c : cases) {
    // The limit is one byte less than big holds; the last check passes 101 and succeeds, so a file
    // exactly at the limit is read.
    auto read = files::read_file(c.path, files::Links::Refuse, 100);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().code, c.code) << c.path;
    EXPECT_EQ(read.error().found, c.found) << c.path;
    if (c.code == 0) {
      EXPECT_EQ(read.error().text, files::kNotRegularFileText);
    }
  }
  EXPECT_TRUE(files::read_file(dir_ / "big", files::Links::Refuse, 101));
}

TEST_F(Win32Files, AFailedWriteKeepsTheOldContent) {
  const fs::path file = dir_ / "statistics.json";
  ASSERT_TRUE(files::write_file(file, "old"));
  struct Case {
    files::WriteStep step;
    bool fail_write;
  };
  for (const Case c : {Case{files::WriteStep::Write, true}, Case{files::WriteStep::Sync, false}}) {
    if (c.fail_write) {
      // Fails the way a POSIX write does, with -1 and errno; that errno has to come back as the
      // error's code.
      files::testing::set_write_function([](int, const void*, std::size_t) -> std::ptrdiff_t {
        errno = ENOSPC;
        return -1;
      });
    } else {
      files::testing::set_sync_function([](int) {
        errno = EIO;
        return -1;
      });
    }
    const auto failed = files::write_file(file, "new content");
    // Cleared before the checks, since ASSERT_FALSE returns from the test when it fails.
    files::testing::set_write_function({});
    files::testing::set_sync_function({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().step, c.step);
    EXPECT_EQ(failed.error().code, c.fail_write ? ENOSPC : EIO);
    EXPECT_EQ(files::read_file(file, files::Links::Refuse).value(), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"statistics.json"});
  }
}

TEST_F(Win32Files, ADirectoryIsNotReplacedAndCreateIsExclusive) {
  // A directory in the file's place.
  fs::create_directory(dir_ / "dir.json");
  const auto dir = files::write_file(dir_ / "dir.json", "x", files::WriteOptions{.links = files::Links::Follow});
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().code, EISDIR);
  // create_file never takes over an existing name.
  const auto exists = files::create_file(dir_ / "dir.json", "x");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().step, files::WriteStep::Create);
  EXPECT_TRUE(files::flush_directory(dir_));
  EXPECT_FALSE(files::flush_directory(dir_ / "missing"));
}

}  // namespace
}  // namespace tovrane
