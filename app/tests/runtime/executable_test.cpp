// The running program's own file, on either system.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "runtime/executable.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

TEST(RunningExecutable, NamesThisProgramsOwnFile) {
  std::error_code ec;
  const fs::path exe = runtime::reported_executable(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_EQ(exe.stem(), "test_runtime");
  EXPECT_TRUE(fs::equivalent(exe, runtime::running_executable_image(), ec)) << ec.message();
  // Nothing has replaced this file, so it reads the same without the replaced-file mark.
  EXPECT_EQ(runtime::running_executable(), exe);
}

}  // namespace
}  // namespace tovrane
