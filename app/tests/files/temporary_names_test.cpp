// The names of a write's temporaries, on either system.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "files/files_os.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

// The clean-up at start-up goes by these names: a temporary it cannot read as ours is never
// removed, and one whose writer it does not see alive is removed while still being written.
TEST(TemporaryNames, AWritersTemporaryReadsAsOursWithItsWriterAlive) {
  const fs::path dir = fs::path("data") / "app";
  std::set<fs::path> seen;
  for (const char* name : {"settings.json", ".window-state.json", "statistics.json.bak", "settings.json"}) {
    const fs::path temp = files::detail::temporary_sibling(dir, fs::path("elsewhere") / name);
    EXPECT_EQ(temp.parent_path(), dir);
    const auto parsed = files::parse_temporary_name(temp.filename().string());
    ASSERT_TRUE(parsed) << temp;
    EXPECT_EQ(parsed->name, name);
    EXPECT_TRUE(files::process_running(parsed->pid)) << parsed->pid;
    EXPECT_TRUE(seen.insert(temp).second) << "a name given twice: " << temp;
  }
}

}  // namespace
}  // namespace tovrane
