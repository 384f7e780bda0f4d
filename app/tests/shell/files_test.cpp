// The shell's own files (window state, the autostart entry) and the pages' file reads when
// something other than a plain file of ours sits at the name.
#include "files/file_faults.h"
#include "logging/logging_testing.h"
#include "start/autostart.h"
#include "shell/file_io.h"
#include "shell/fs_scope.h"
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;
using log::Level;
using log::testing::CaptureSink;
using tovrane::testing::HangGuard;
using tovrane::testing::ScratchFolder;
using tovrane::testing::put;
using tovrane::testing::slurp;

// Must match the logged message exactly. One test checks that this warning is absent, and that
// check would pass for the wrong reason if the wording here fell behind.
constexpr const char* kUnreadable = "Window-state file is unreadable; starting without saved positions";

// Something awkward to place where a file is expected. The path must still be free when make runs,
// as most of these cannot be created over an existing entry.
struct Hostile {
  const char* name;
  std::function<void(const fs::path&)> make;
};

// Each case defeats a simple read in its own way: opening a FIFO waits for a writer, /dev/zero
// never ends, the large file is one byte over the read limit, and a directory has no contents to
// read. The list is built on the first call and then shared.
const std::vector<Hostile>& hostile_files() {
  static const std::vector<Hostile> cases = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"far too large", [](const fs::path& p) { tovrane::testing::sparse(p, files::kMaxReadBytes + 1); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  return cases;
}

// Bad saved positions must not keep the program from starting: the store warns, begins empty and
// can still save later.
TEST(WindowStateFile, WhatIsNoRegularFileStartsWithoutPositionsWithoutBlocking) {
  auto mini_panel = [](std::string_view l) { return l == "mini-panel"; };
  for (const Hostile& c : hostile_files()) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const fs::path file = dir / ".window-state.json";
    c.make(file);
    // Has to exist before the store, because the file is read and the warning logged while the
    // store is being constructed.
    CaptureSink logs;
    HangGuard guard;
    WindowStateStore store(file, mini_panel);
    EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::window_state", kUnreadable));
    EXPECT_EQ(store.saved_position("mini-panel"), std::nullopt);

    // Replaced once a tracked window has moved; a directory stays and the save says why.
    store.record_position("mini-panel", {3, 4});
    Status saved = store.save();
    // Looks at the entry itself without following a link. A file can be renamed over a FIFO, a
    // link or another file, but not over a directory, so only that case fails.
    if (fs::is_directory(fs::symlink_status(file))) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), "cannot replace " + file.string() + ": Is a directory");
    } else {
      ASSERT_TRUE(saved) << saved.error();
      // The position survives to the disk, and the link or FIFO has become a plain file that can
      // be read back.
      EXPECT_EQ(slurp(file), R"({"mini-panel":{"x":3,"y":4}})");
    }
  }
}

// On a first start there is no file yet, which is normal and must not look like damage in the log.
TEST(WindowStateFile, AMissingFileIsNoWarning) {
  ScratchFolder dir;
  CaptureSink logs;
  WindowStateStore store(dir / ".window-state.json", [](std::string_view) { return true; });
  EXPECT_FALSE(logs.contains(Level::Warn, "tovrane_lib::window_state", kUnreadable));
}

// The new text goes to a temporary file that then takes over the name, so the link is replaced
// instead of followed. Writing through it would have changed the file outside the folder.
TEST(ShellFileWrite, ALinkAtTheNameIsReplacedAndNothingOutsideIsTouched) {
  ScratchFolder dir, outside;
  put(outside / "theirs", "theirs");
  fs::create_symlink(outside / "theirs", dir / "entry.desktop");
  ASSERT_TRUE(write_file_atomically(dir / "entry.desktop", "[Desktop Entry]\n"));
  EXPECT_FALSE(fs::is_symlink(dir / "entry.desktop"));
  EXPECT_EQ(slurp(dir / "entry.desktop"), "[Desktop Entry]\n");
  EXPECT_EQ(slurp(outside / "theirs"), "theirs");
  // No temporary file is left beside the entry.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"entry.desktop"});
}

// The text is written beside the old file first, so a failed write leaves the previous contents
// whole, and the temporary file is removed again.
TEST(ShellFileWrite, AFullDiskNamesTheFileThatCouldNotBeWritten) {
  ScratchFolder dir;
  put(dir / "entry.desktop", "previous");
  Status s;
  {
    // Faults apply only within this block, so the reads that check the result afterwards work
    // normally.
    tovrane::testing::FileFaults faults(1, 0);
    s = write_file_atomically(dir / "entry.desktop", "[Desktop Entry]\n");
  }
  ASSERT_FALSE(s);
  // A match at position 0 means that the message begins with this text. The rest of the temporary
  // name is left open.
  EXPECT_EQ(s.error().rfind("cannot write " + (dir / ".entry.desktop.tmp-").string(), 0), 0u) << s.error();
  // The expected ending, with its colon and space, is 25 characters long.
  EXPECT_EQ(s.error().substr(s.error().size() - 25), ": No space left on device");
  EXPECT_EQ(slurp(dir / "entry.desktop"), "previous");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"entry.desktop"});
}

// Anything that is not a regular file counts as autostart being off. The oversized file is a
// regular one, so it gives an error: its contents are unknown, and "off" would be a guess.
TEST(AutostartEntry, WhatIsNoRegularFileIsNoEntry) {
  for (const Hostile& c : hostile_files()) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const fs::path entry = dir / "app.desktop";
    c.make(entry);
    HangGuard guard;
    Autostart autostart(entry, "App", "/usr/bin/app", {});
    auto enabled = autostart.is_enabled();
    if (std::string(c.name) == "far too large") {
      ASSERT_FALSE(enabled);
      EXPECT_EQ(enabled.error(), "cannot read " + entry.string());
    } else {
      ASSERT_TRUE(enabled) << enabled.error();
      EXPECT_FALSE(enabled.value());
    }
  }
}

// The autostart folder does not exist at first, so enabling has to create it.
TEST(AutostartEntry, AHiddenEntryIsOff) {
  ScratchFolder dir;
  Autostart autostart(dir / "autostart" / "app.desktop", "App", "/usr/bin/app", {"--minimized"});
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled().value());
  // The entry stays in place and only gains this line. No line break follows it, so the last line
  // must be read without one.
  put(dir / "autostart" / "app.desktop", slurp(dir / "autostart" / "app.desktop") + "Hidden=true");
  EXPECT_FALSE(autostart.is_enabled().value());
}

// Each of the three read operations must fail promptly with a message, whatever sits at the path.
TEST(PageFileReads, WhatIsNoRegularFileCannotBeReadAndNothingBlocks) {
  for (const Hostile& c : hostile_files()) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const fs::path path = dir / "data.txt";
    c.make(path);
    // Reading is allowed in this folder only, which is why the link to the device is turned away
    // by its target and not by its own location.
    FsScope scope({dir.path()});
    HangGuard guard;
    for (const char* op : {"read_file", "read_text_file", "read_text_file_lines"}) {
      auto r = scope.handle(op, {{"path", path.string()}});
      ASSERT_FALSE(r) << op;
      // A link to a device resolves outside the folder and is refused before any read.
      if (fs::is_symlink(path)) {
        EXPECT_EQ(r.error(), "forbidden path: " + path.string()) << op;
      } else {
        const std::string prefix = "cannot read " + path.string() + ": ";
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << op << ": " << r.error();
        // The message must be longer than its fixed part, so that the cause is given and not just
        // the path.
        EXPECT_GT(r.error().size(), prefix.size()) << op << ": the reason is missing";
      }
    }
  }
  // For contrast, an ordinary file: the Windows line ending is removed whole, and the last line is
  // returned although no line break ends it.
  ScratchFolder dir;
  put(dir / "data.txt", "one\r\ntwo");
  FsScope scope({dir.path()});
  EXPECT_EQ(scope.handle("read_text_file_lines", {{"path", (dir / "data.txt").string()}}).value(),
            nlohmann::json::array({"one", "two"}));
}

}  // namespace
}  // namespace tovrane::shell
