// The names of a write's temporaries and a thread of our own, on either system.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "platform/files_os.h"
#include "platform/thread.h"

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

// The application context is built on such a thread because it needs the deeper stack: a body that
// runs elsewhere, or before the call returns, would be no help.
TEST(OwnThread, RunsTheBodyOnAThreadOfItsOwnAndWaitsForIt) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::size_t depth_reached = 0;
  const bool made = platform::run_on_own_thread("test-thread", 8u * 1024u * 1024u, [&] {
    ran_on = std::this_thread::get_id();
    // More than the 1 MiB a thread gets by default on Windows.
    volatile char stack[4u * 1024u * 1024u];
    stack[0] = 1;
    stack[sizeof stack - 1] = 2;
    depth_reached = sizeof stack;
  });
  ASSERT_TRUE(made);
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(depth_reached, 4u * 1024u * 1024u);
}

}  // namespace
}  // namespace tovrane
