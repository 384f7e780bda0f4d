// The file primitives: reads take regular files only, without blocking and within a size;
// writes replace a file whole and leave the old content intact when any step fails.
#include "files/files.h"
#include "files/file_faults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

namespace tovrane::files {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::FileFaults;
using tovrane::testing::HangGuard;
using tovrane::testing::ScratchFolder;
using tovrane::testing::is_fifo_at;
using tovrane::testing::put;
using tovrane::testing::slurp;
using tovrane::testing::sparse;

// lstat looks at the entry itself, so a link is not followed to its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits. A missing entry gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The mask can only be read by setting another, so it is put back at once. It belongs to the whole
// process: a file created by another thread in between would get 022.
mode_t current_umask() {
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

TEST(FilesRead, OnlyRegularFilesWithinTheLimitAreRead) {
  struct Case {
    const char* name;
    std::function<fs::path(const ScratchFolder&)> make;
    Links links;
    // When this is set the read must succeed with these bytes, and the three fields after it are
    // not looked at.
    std::optional<std::string> bytes;  // else the error below
    int code = 0;
    std::string text;
    // Tells a file that was reached but rejected from one that was not reached. A refused link
    // counts as not found, although the link itself exists.
    bool found = true;
  };
  const std::string not_regular(kNotRegularFileText);
  auto file = [](const ScratchFolder& d) {
    put(d / "f", "content");
    return d / "f";
  };
  // The inner function holds its own copy of the target, since it runs after this call has
  // returned.
  auto link_to = [](fs::path to) {
    return [to](const ScratchFolder& d) {
      fs::create_symlink(to, d / "l");
      return d / "l";
    };
  };
  auto fifo = [](const ScratchFolder& d) {
    EXPECT_EQ(::mkfifo((d / "p").c_str(), 0644), 0);
    return d / "p";
  };
  // A FIFO or device is rejected with code 0 and the fixed text, because no system call failed.
  // The other rejections carry an errno value and its strerror text.
  const Case cases[] = {
      {"regular file", file, Links::Refuse, "content", 0, "", true},
      {"missing", [](const ScratchFolder& d) { return d / "none"; }, Links::Follow, {}, ENOENT,
       std::strerror(ENOENT), false},
      {"FIFO", fifo, Links::Follow, {}, 0, not_regular, true},
      {"FIFO behind a followed link", [&](const ScratchFolder& d) {
         fifo(d);
         fs::create_symlink(d / "p", d / "l");
         return d / "l";
       }, Links::Follow, {}, 0, not_regular, true},
      {"device", [](const ScratchFolder&) { return fs::path("/dev/zero"); }, Links::Follow, {}, 0, not_regular, true},
      {"link to /dev/zero, followed", link_to("/dev/zero"), Links::Follow, {}, 0, not_regular, true},
      {"link to /dev/zero, refused", link_to("/dev/zero"), Links::Refuse, {}, ELOOP, std::strerror(ELOOP), false},
      {"link to a file, followed", [&](const ScratchFolder& d) {
         file(d);
         // link_to only builds a maker, so the second pair of parentheses runs it and creates the
         // link.
         return link_to(d / "f")(d);
       }, Links::Follow, "content", 0, "", true},
      {"link to a file, refused", [&](const ScratchFolder& d) {
         file(d);
         return link_to(d / "f")(d);
       }, Links::Refuse, {}, ELOOP, std::strerror(ELOOP), false},
      {"dangling link", link_to("/nonexistent/tovrane"), Links::Follow, {}, ENOENT, std::strerror(ENOENT), false},
      {"directory", [](const ScratchFolder& d) { return d.path(); }, Links::Follow, {}, EISDIR,
       std::strerror(EISDIR), true},
      {"one byte over the limit", [](const ScratchFolder& d) {
         // The file is sparse, so going one byte over the limit costs almost no disk space.
         sparse(d / "big", kMaxReadBytes + 1);
         return d / "big";
       }, Links::Refuse, {}, EFBIG, std::strerror(EFBIG), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    // Opening a FIFO that has no writer blocks by default. Without the guard a regression here
    // would hang the run rather than end it.
    HangGuard guard;
    ReadResult r = read_file(c.make(dir), c.links);
    if (c.bytes) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(r.value(), *c.bytes);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().text, c.text);
      EXPECT_EQ(r.error().found, c.found);
    }
  }
}

TEST(FilesRead, TheLimitHoldsWhateverSizeTheFileClaims) {
  ScratchFolder dir;
  // The limit is inclusive: a file of exactly this size is read in full, while the table above
  // rejects one byte more.
  sparse(dir / "exact", kMaxReadBytes);
  ReadResult exact = read_file(dir / "exact", Links::Refuse);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value().size(), kMaxReadBytes);

  // A file of the kernel's claims a size of 0 and holds more: the count of what was read decides.
  ReadResult status = read_file("/proc/self/status", Links::Follow, 100);
  ASSERT_FALSE(status.ok());
  // The reported size of 0 would pass a check made before reading, so EFBIG has to come from
  // counting bytes against the limit of 100.
  EXPECT_EQ(status.error().code, EFBIG);
  // The same file is accepted under the default limit, which shows that the small limit caused the
  // failure, not the kind of file.
  EXPECT_TRUE(read_file("/proc/self/status", Links::Follow).ok());
}

TEST(FilesWrite, ReplacesTheFileAndKeepsWhatMustBeKept) {
  struct Case {
    const char* name;
    std::function<void(const ScratchFolder& dir, const ScratchFolder& outside)> make;
    Links links;
    // What must hold afterwards.
    std::function<void(const ScratchFolder& dir, const ScratchFolder& outside)> check;
  };
  const fs::path outside_file = "outside.json";
  const Case cases[] = {
      {"new file", [](auto&, auto&) {}, Links::Refuse,
       [](const ScratchFolder& d, auto&) { EXPECT_EQ(mode_of(d / "f.json"), 0644 & ~current_umask()); }},
      {"existing file keeps its permissions", [](const ScratchFolder& d, auto&) {
         // The old file gets 0600 because a replacement created with the default mode would
         // normally come out wider, for example 0644 under a umask of 022.
         put(d / "f.json", "old");
         ::chmod((d / "f.json").c_str(), 0600);
       }, Links::Refuse, [](const ScratchFolder& d, auto&) { EXPECT_EQ(mode_of(d / "f.json"), 0600u); }},
      {"a link, not followed, is replaced", [&](const ScratchFolder& d, const ScratchFolder& o) {
         put(o / outside_file, "theirs");
         fs::create_symlink(o / outside_file, d / "f.json");
       }, Links::Refuse, [&](const ScratchFolder& d, const ScratchFolder& o) {
         // Both halves matter: the name now holds a plain file, and the link's old target kept its
         // bytes, so nothing was written through the link.
         EXPECT_FALSE(fs::is_symlink(d / "f.json"));
         EXPECT_EQ(slurp(o / outside_file), "theirs");
       }},
      {"a link, followed, is written through and stays", [&](const ScratchFolder& d, const ScratchFolder& o) {
         put(o / outside_file, "old");
         fs::create_symlink(o / outside_file, d / "f.json");
       }, Links::Follow, [&](const ScratchFolder& d, const ScratchFolder& o) {
         EXPECT_TRUE(fs::is_symlink(d / "f.json"));
         EXPECT_EQ(slurp(o / outside_file), "new");
         // With a followed link the replaced file lives in the outside folder, so leftovers have
         // to be looked for there as well.
         EXPECT_EQ(ScratchFolder::names(o.path()), std::vector<std::string>{outside_file.string()});
       }},
      {"a FIFO in the file's place is replaced without blocking", [](const ScratchFolder& d, auto&) {
         // A failed ASSERT leaves only this lambda, not the test. The write below would still run
         // and its own checks would follow.
         ASSERT_EQ(::mkfifo((d / "f.json").c_str(), 0644), 0);
       }, Links::Refuse, [](const ScratchFolder& d, auto&) { EXPECT_FALSE(is_fifo_at(d / "f.json")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir, outside;
    HangGuard guard;
    c.make(dir, outside);
    WriteStatus r = write_file(dir / "f.json", "new", {c.links});
    ASSERT_TRUE(r) << r.error().text;
    // slurp follows links, so this one check serves the replaced link and the followed link alike.
    EXPECT_EQ(slurp(dir / "f.json"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.json"}) << "no temporary file is left";
    c.check(dir, outside);
  }
}

TEST(FilesWrite, WhatCannotBeWrittenInPlaceIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<fs::path(const ScratchFolder&)> make;
    Links links;
    // The step shows how far the write got. Targets written through are turned down at Check,
    // whereas a directory to be replaced is noticed only when the rename fails.
    WriteStep step;
    int code;
    std::string text;
  };
  const std::string not_regular(kNotRegularFileText);
  const Case cases[] = {
      {"a FIFO written through", [](const ScratchFolder& d) {
         EXPECT_EQ(::mkfifo((d / "f").c_str(), 0644), 0);
         return d / "f";
       }, Links::Follow, WriteStep::Check, 0, not_regular},
      {"a link to /dev/zero written through", [](const ScratchFolder& d) {
         fs::create_symlink("/dev/zero", d / "f");
         return d / "f";
       }, Links::Follow, WriteStep::Check, 0, not_regular},
      {"a directory written through", [](const ScratchFolder& d) {
         fs::create_directory(d / "f");
         return d / "f";
       }, Links::Follow, WriteStep::Check, EISDIR, std::strerror(EISDIR)},
      {"a directory replaced", [](const ScratchFolder& d) {
         fs::create_directory(d / "f");
         return d / "f";
       }, Links::Refuse, WriteStep::Rename, EISDIR, std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    HangGuard guard;
    const fs::path path = c.make(dir);
    // symlink_status reports the link itself. Following it to /dev/zero would hide a link that had
    // been swapped for the device.
    const auto type_before = fs::symlink_status(path).type();
    WriteStatus r = write_file(path, "new", {c.links});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(fs::symlink_status(path).type(), type_before);
    // This matters most for the Rename case, where the new content has already been prepared under
    // another name and must be cleaned up after the failure.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f"}) << "no temporary file is left";
  }
}

TEST(FilesWrite, ANewFileIsNeverOpenedThroughALinkPlantedAtItsName) {
  ScratchFolder dir, outside;
  put(outside / "secret", "theirs");
  fs::create_symlink(outside / "secret", dir / "f.tmp");
  WriteStatus r = create_file(dir / "f.tmp", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, WriteStep::Create);
  // Creation is exclusive: an existing name is an error even when it is a link to a writable file,
  // so the target is never opened.
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(slurp(outside / "secret"), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir / "f.tmp"));
}

// A disk that fills up (or fails) at any step of a write leaves the previous content whole.
TEST(FilesWrite, AFailureAtAnyStepLeavesThePreviousContent) {
  struct Case {
    const char* name;
    // Calls are counted from 1, and 0 means that none fails. The first sync is the data, the
    // second the directory.
    int failing_write, failing_sync;
    std::optional<WriteStep> step;  // none: the write succeeds
    std::string content_after;
  };
  // The directory is flushed after the rename, so a failure there is reported although the new
  // content is already in place. Failures before the rename leave "previous".
  const Case cases[] = {
      {"the disk fills up while writing", 1, 0, WriteStep::Write, "previous"},
      {"the data cannot be flushed", 0, 1, WriteStep::Sync, "previous"},
      {"the directory cannot be flushed", 0, 2, WriteStep::SyncDirectory, std::string(3000, 'n')},
      {"nothing fails", 0, 0, std::nullopt, std::string(3000, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    put(dir / "f.json", "previous");
    WriteStatus r;
    {
      // The block ends the faults before the checks. The installed functions point into this
      // object, so they must be taken out before it goes away.
      FileFaults faults(c.failing_write, c.failing_sync);
      // A failing write first stores half of its bytes. If all 3000 go out in one call, 1500 reach
      // the disk, and none of them may show up in f.json.
      r = write_file(dir / "f.json", std::string(3000, 'n'));
    }
    if (c.step) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().step, *c.step);
      EXPECT_EQ(r.error().text, std::strerror(ENOSPC));
    } else {
      EXPECT_TRUE(r);
    }
    EXPECT_EQ(slurp(dir / "f.json"), c.content_after);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.json"}) << "no temporary file is left";
  }
}

TEST(FilesWrite, ARealFullDiskLeavesThePreviousContent) {
  tovrane::testing::TinyDisk disk(64 * 1024);
  // Mounting needs privileges that an ordinary test run lacks, so the test is skipped there
  // instead of failing.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path path = disk.path() / "f.json";
  ASSERT_TRUE(write_file(path, "previous"));
  // The payload is four times the size of the disk, so it cannot fit even if the old file took no
  // room.
  WriteStatus r = write_file(path, std::string(256 * 1024, 'n'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, WriteStep::Write);
  EXPECT_EQ(r.error().code, ENOSPC);
  EXPECT_EQ(slurp(path), "previous");
  EXPECT_EQ(ScratchFolder::names(disk.path()), std::vector<std::string>{"f.json"});
}

// A write killed before its rename, in a process of its own: what it leaves is what a kill -9
// of the program leaves.
std::string temporary_left_by_killed_write(const fs::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The hook is set in the child only. It ends the process at the first sync, when the data is
    // written but not yet renamed. _exit runs no destructors, so the temporary file stays and the
    // child does not delete the parent's scratch folder.
    testing::set_sync_function([](int) -> int { ::_exit(0); });
    (void)write_file(file, "half a save");
    ::_exit(1);
  }
  // Waiting also reaps the child, so its process id no longer belongs to a process when the
  // leftovers are judged later.
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (const auto& name : ScratchFolder::names(file.parent_path())) {
    // The dash after the number makes the match exact: process 42 does not pick up a name holding
    // 421.
    if (name.find(".tmp-" + std::to_string(pid) + "-") != std::string::npos) return name;
  }
  ADD_FAILURE() << "no temporary left for " << file;
  // ASSERT macros need a function returning void, so the failure is recorded above and an empty
  // name goes back to the caller.
  return {};
}

TEST(FilesTemporaries, NamesOfInterruptedWrites) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::uint64_t pid = 0;
  };
  // The accepted form is a dot, the file name, ".tmp-", a process id, a dash and a counter. Only
  // one leading dot is removed, so "..window-state.json.tmp-1-2" gives ".window-state.json", while
  // "..tmp-1-2" leaves no name and is rejected. A process id too large for 64 bits is rejected as
  // well.
  const Case cases[] = {
      {".settings.json.tmp-4242-0", "settings.json", 4242},
      {".statistics.json.bak.tmp-17-12", "statistics.json.bak", 17},
      {"..window-state.json.tmp-1-2", ".window-state.json", 1},
      {".my-file.tmp-3-4", "my-file", 3},
      {"statistics.json.tmp", std::nullopt},
      {".settings.json.tmp-4242", std::nullopt},
      {".settings.json.tmp-42a-0", std::nullopt},
      {".settings.json.tmp--0", std::nullopt},
      {".settings.json.tmp-1-", std::nullopt},
      {".settings.json.bak-1-2", std::nullopt},
      {"..tmp-1-2", std::nullopt},
      {".x.tmp-99999999999999999999999-1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_temporary_name(c.text);
    // Must stop the test on a mismatch, since the lines below read both optionals.
    ASSERT_EQ(parsed.has_value(), c.name.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, *c.name) << c.text;
    EXPECT_EQ(parsed->pid, c.pid) << c.text;
  }
}

TEST(FilesTemporaries, WhatKilledWritesOfOurFilesLeftIsRemovedAndNothingElse) {
  ScratchFolder d;
  const std::string settings_left = temporary_left_by_killed_write(d / "settings.json");
  const std::string backup_left = temporary_left_by_killed_write(d / "statistics.json.bak");
  const std::string notes_left = temporary_left_by_killed_write(d / "notes.txt");
  // The cutting below relies on finding ".tmp-" in this name, which an empty one does not have.
  ASSERT_FALSE(settings_left.empty());
  // Takes the digits between ".tmp-" and the last dash. In ".settings.json.tmp-4242-0" the marker
  // is at 14 and the last dash at 23, so 4 characters from 19 give "4242".
  const std::string dead_pid = settings_left.substr(settings_left.find(".tmp-") + 5,
                                                    settings_left.rfind('-') - settings_left.find(".tmp-") - 5);
  // A write under way in this very process.
  const std::string live = ".settings.json.tmp-" + std::to_string(::getpid()) + "-0";
  put(d / live, "being written");
  // Things that only look like one.
  put(d / "statistics.json.tmp", "recovery candidate");
  put(d / "settings.json", "{}");
  // A directory with a stale name and a dead process id stays. The link made below with such a
  // name goes, but what it points to does not.
  fs::create_directory(d / (".settings.json.tmp-" + dead_pid + "-90"));
  put(d / "outside.txt", "not ours");
  fs::create_symlink(d / "outside.txt", d / (".settings.json.tmp-" + dead_pid + "-91"));

  // The transparent comparison lets the set be searched with a string_view without building a
  // string.
  const std::set<std::string, std::less<>> ours{"settings.json", "statistics.json.bak"};
  const auto removed = remove_stale_temporaries(d.path(), [&](std::string_view name) { return ours.count(name) > 0; });

  // These are the settings and backup leftovers and the planted link.
  EXPECT_EQ(removed.size(), 3u);
  const std::vector<std::string> expected = [&] {
    // The notes leftover comes from a dead process too, but its file name is not among ours, so it
    // stays.
    std::vector<std::string> v{live, ".settings.json.tmp-" + dead_pid + "-90", notes_left,
                               "outside.txt", "settings.json", "statistics.json.tmp"};
    // Process ids differ from run to run and so does the order of the names. Sorting matches what
    // names() returns.
    std::sort(v.begin(), v.end());
    return v;
  }();
  EXPECT_EQ(d.names(), expected);
  EXPECT_EQ(slurp(d / "outside.txt"), "not ours");
  EXPECT_EQ(slurp(d / live), "being written");
  // A folder that cannot be read is nothing to clear.
  EXPECT_TRUE(remove_stale_temporaries(d / "missing", [](std::string_view) { return true; }).empty());
}

}  // namespace
}  // namespace tovrane::files
