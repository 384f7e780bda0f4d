// "statistics.json" and its siblings when something other than our own files sits at their
// names, and when the disk fills up part way through a write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "files/file_faults.h"
#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using log::Level;
using log::testing::CaptureSink;
using tovrane::testing::FileFaults;
using tovrane::testing::HangGuard;
using tovrane::testing::ScratchFolder;
using tovrane::testing::put;
using tovrane::testing::slurp;
using namespace testing;

const Instant kHostileFilesNow = utc(2025, 3, 12, 10);

UserStatistics breaks(std::size_t n) {
  UserStatistics s;
  for (std::size_t i = 0; i < n; ++i) s.breaks.history.push_back(completed_at(utc(2025, 3, 12, 8, int(i))));
  s.breaks.current_streak = s.breaks.longest_streak = static_cast<std::uint32_t>(n);
  return s;
}

std::string type_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "directory";
  return "file of " + std::to_string(st.st_size);
}

// Each of these at start-up fails the load without blocking or filling memory, and the program
// runs on without ever touching the files.
TEST(StatisticsHostileFiles, WhatIsNoRegularFileOfOursTakesTheUnreadablePath) {
  ScratchFolder outside;
  const std::string theirs = to_file_text(breaks(1));
  put(outside / "theirs.json", theirs);
  struct Case {
    const char* name;
    std::function<void(Harness&)> make;
    const char* error_prefix;
  };
  const char* kPrimary = "Failed to read statistics file: ";
  const char* kCandidate = "Failed to read statistics recovery candidate: ";
  const Case cases[] = {
      {"FIFO as the primary", [](Harness& h) { ASSERT_EQ(::mkfifo(h.primary().c_str(), 0644), 0); }, kPrimary},
      {"primary linked to /dev/zero", [](Harness& h) { fs::create_symlink("/dev/zero", h.primary()); }, kPrimary},
      {"primary beyond the size limit",
       [](Harness& h) { tovrane::testing::sparse(h.primary(), files::kMaxReadBytes + 1); }, kPrimary},
      {"FIFO as the temporary file", [](Harness& h) { ASSERT_EQ(::mkfifo(h.tmp().c_str(), 0644), 0); }, kCandidate},
      {"backup linked to /dev/zero", [](Harness& h) { fs::create_symlink("/dev/zero", h.bak()); }, kCandidate},
      {"temporary file linked outside", [&](Harness& h) { fs::create_symlink(outside / "theirs.json", h.tmp()); },
       kCandidate},
      {"backup linked outside, primary damaged", [&](Harness& h) {
         put(h.primary(), "{");
         fs::create_symlink(outside / "theirs.json", h.bak());
       }, kCandidate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HangGuard guard;
    Harness h(kHostileFilesNow);
    c.make(h);
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& name : h.entries()) before.emplace_back(name, type_of(h.dir() / name));

    LoadOutcome out = load_statistics(h.dir(), h.context());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().rfind(c.error_prefix, 0), 0u) << out.error();
    auto store = unreadable_statistics_fallback(h.dir(), out.error(), h.context());
    store->record_break(BreakType::Short, BreakOutcome::Completed);

    std::vector<std::pair<std::string, std::string>> after;
    for (const auto& name : h.entries()) after.emplace_back(name, type_of(h.dir() / name));
    EXPECT_EQ(after, before);
    EXPECT_EQ(slurp(outside / "theirs.json"), theirs);
  }
}

// A primary the user keeps elsewhere behind a link is read through it; the write that follows
// puts a file of ours in the link's place and never writes where the link pointed.
TEST(StatisticsHostileFiles, APrimaryLinkIsReadAndThenReplacedNotWrittenThrough) {
  ScratchFolder outside;
  const std::string theirs = to_file_text(breaks(2));
  put(outside / "theirs.json", theirs);
  Harness h(kHostileFilesNow);
  fs::create_symlink(outside / "theirs.json", h.primary());
  auto store = h.load();
  EXPECT_EQ(store->get_statistics().breaks.history.size(), 2u);
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  EXPECT_EQ(type_of(h.primary()).rfind("file of", 0), 0u);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
  EXPECT_EQ(read_bytes(h.bak()), theirs);
  EXPECT_EQ(slurp(outside / "theirs.json"), theirs);
}

// Fault mended: the temporary and backup files used to be opened by name, following links, so
// a link planted at either made one write overwrite (or create) a file outside the folder.
TEST(StatisticsHostileFiles, LinksPlantedAtTheSiblingsAreReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool outside_exists;
  };
  for (const Case& c : {Case{"links to existing files", true}, Case{"links to files not there yet", false}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder outside;
    if (c.outside_exists) {
      put(outside / "a", "theirs");
      put(outside / "b", "theirs");
    }
    Harness h(kHostileFilesNow);
    auto store = h.load();
    store->record_break(BreakType::Short, BreakOutcome::Completed);
    const std::string previous = read_bytes(h.primary());
    fs::create_symlink(outside / "a", h.tmp());
    fs::remove(h.bak());
    fs::create_symlink(outside / "b", h.bak());

    CaptureSink logs;
    store->record_break(BreakType::Short, BreakOutcome::Completed);
    EXPECT_FALSE(logs.contains(Level::Warn, kTarget, "Failed to persist statistics"));
    EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
    EXPECT_EQ(type_of(h.bak()), "file of " + std::to_string(previous.size()));
    EXPECT_EQ(read_bytes(h.bak()), previous);
    EXPECT_EQ(h.entries(), (std::vector<std::string>{"statistics.json", "statistics.json.bak"}));
    if (c.outside_exists) {
      EXPECT_EQ(ScratchFolder::names(outside.path()), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(slurp(outside / "a"), "theirs");
      EXPECT_EQ(slurp(outside / "b"), "theirs");
    } else {
      EXPECT_TRUE(ScratchFolder::names(outside.path()).empty());
    }
  }
}

// Fault mended: the backup used to be truncated and rewritten in place, so a disk that filled
// up while it was written left no whole backup. Now whatever step fails, the primary and the
// backup each hold a complete earlier state, and the next start loses nothing written before.
TEST(StatisticsHostileFiles, AFullDiskAtAnyStepOfAWriteLosesNothingEarned) {
  struct Case {
    const char* name;
    int failing_write, failing_sync;
    std::size_t primary_breaks, backup_breaks;  // what each holds afterwards
    bool reported;                              // the write is logged as failed
  };
  const Case cases[] = {
      {"writing the temporary file", 1, 0, 2, 1, true},
      {"flushing the temporary file", 0, 1, 2, 1, true},
      {"writing the new backup", 2, 0, 2, 1, true},
      {"flushing the new backup", 0, 2, 2, 1, true},
      {"flushing the folder after the rename", 0, 3, 3, 2, true},
      {"no step", 0, 0, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(kHostileFilesNow);
    auto store = h.load();
    store->record_break(BreakType::Short, BreakOutcome::Completed);
    store->record_break(BreakType::Short, BreakOutcome::Completed);
    ASSERT_EQ(read_user_statistics(read_bytes(h.bak()))->breaks.history.size(), 1u);

    CaptureSink logs;
    {
      FileFaults faults(c.failing_write, c.failing_sync);
      store->record_break(BreakType::Short, BreakOutcome::Completed);
    }
    EXPECT_EQ(logs.contains(Level::Warn, kTarget, "Failed to persist statistics"), c.reported);
    EXPECT_EQ(store->get_statistics().breaks.history.size(), 3u) << "the change stays in memory";

    auto primary = read_user_statistics(read_bytes(h.primary()));
    auto backup = read_user_statistics(read_bytes(h.bak()));
    ASSERT_TRUE(primary.ok());
    ASSERT_TRUE(backup.ok()) << "the backup is whole";
    EXPECT_EQ(primary->breaks.history.size(), c.primary_breaks);
    EXPECT_EQ(backup->breaks.history.size(), c.backup_breaks);

    LoadOutcome again = load_statistics(h.dir(), h.context());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_GE(again.value()->get_statistics().breaks.history.size(), 2u);
  }
}

}  // namespace
}  // namespace tovrane::statistics
