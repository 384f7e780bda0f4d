// Loading "statistics.json" with its recovery paths, pruning, the safe write and the fallback.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using log::Level;
using log::testing::CaptureSink;
using namespace testing;

// Streaks are taken as given, not worked out from the records, so a test can pair two records with
// a streak of 9 and see that pruning does not recompute it.
UserStatistics with_breaks(std::initializer_list<BreakRecord> records, std::uint32_t current,
                           std::uint32_t longest) {
  UserStatistics s;
  s.breaks.history = records;
  s.breaks.current_streak = current;
  s.breaks.longest_streak = longest;
  return s;
}

// The clock is fixed so that the 30-day window ends at a known instant, 2025-02-10T10:00Z. Records
// dated 10 and 11 March lie inside it and survive a load untouched.
const Instant kStoreFilesNow = utc(2025, 3, 12, 10);
const UserStatistics kOld = with_breaks({completed_at(utc(2025, 3, 10, 9))}, 1, 1);
// Holds the record of `kOld` plus one more and longer streaks, so comparing a loaded state with
// the two shows which file it came from.
const UserStatistics kNewer = with_breaks({completed_at(utc(2025, 3, 10, 9)), completed_at(utc(2025, 3, 11, 9))}, 2, 2);

TEST(StatisticsLoad, FirstStartCreatesTheDirectoryAndTheDefaultPrimaryOnly) {
  Harness h(kStoreFilesNow);
  CaptureSink logs;
  const fs::path dir = h.dir() / "a" / "b";
  LoadOutcome out = load_statistics(dir, h.context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out.value()->persistence_enabled());
  EXPECT_EQ(out.value()->statistics_path(), dir / "statistics.json");
  EXPECT_EQ(read_bytes(dir / "statistics.json"), to_file_text(UserStatistics{}));
  // The literal size pins the format itself: the comparison above uses `to_file_text` on one side,
  // so a change in that function alone could pass it unnoticed.
  EXPECT_EQ(read_bytes(dir / "statistics.json").size(), 251u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A single entry means the temporary file is gone and no backup was made, as there was no
  // earlier primary to keep.
  EXPECT_EQ(names, std::vector<std::string>{"statistics.json"});
  EXPECT_TRUE(logs.contains(Level::Info, kTarget, "Recovered statistics after primary was missing"));
  EXPECT_TRUE(logs.contains(Level::Debug, kTarget, "Ensured statistics directory exists"));
}

// Pruning at load changes only the state in memory. The file keeps its old record until some later
// change causes a write.
TEST(StatisticsLoad, ValidPrimaryIsLoadedAndNothingIsWrittenEvenWhenPruned) {
  Harness h(kStoreFilesNow);
  UserStatistics on_disk = kOld;
  // January 2024 is far outside the 30 days, so this record must be missing from the store yet
  // still present in the bytes on disk.
  on_disk.breaks.history.insert(on_disk.breaks.history.begin(), completed_at(utc(2024, 1, 1)));
  const std::string bytes = to_file_text(on_disk);
  write_bytes(h.primary(), bytes);
  // The capture has to exist before the load, or a write made during it would go uncounted.
  CaptureSink logs;
  auto store = h.load();
  EXPECT_TRUE(logs.contains(Level::Info, kTarget, "Loaded statistics from disk"));
  EXPECT_EQ(write_count(logs), 0u);
  EXPECT_EQ(read_bytes(h.primary()), bytes);
  EXPECT_EQ(h.entries(), std::vector<std::string>{"statistics.json"});
  EXPECT_EQ(store->get_statistics().breaks.history, kOld.breaks.history);
}

TEST(StatisticsLoad, PruningKeepsTheBoundaryAndDropsWhatIsOlder) {
  Harness h(kStoreFilesNow);
  // 2'592'000 s is 30 × 86'400 s, and instants count nanoseconds, so `cutoff - 1` below is the
  // closest instant that is already too old.
  const Instant cutoff = kStoreFilesNow - runtime::from_unix_seconds(2'592'000);  // 2025-02-10T10:00Z
  // One record lies just before the cutoff, one exactly on it and one at the present: the first
  // goes, the other two stay. The streaks of 9 and 12 deliberately do not match the records.
  UserStatistics s = with_breaks({completed_at(cutoff - 1), skipped_at(cutoff), completed_at(kStoreFilesNow)}, 9, 12);
  // Summaries carry only a date, so they are kept by day: 9 February goes, while 10 February, the
  // day of the cutoff, stays whole. They are out of date order on purpose, to show that pruning
  // keeps the stored order.
  s.daily_work = {{"2025-02-09", {}, 5}, {"2025-03-01", {}, 7}, {"2025-02-10", {}, 6}};
  s.gamification.initialized = true;
  // The session began more than a year before the cutoff, yet age does not matter here: an active
  // session is not history and is kept.
  s.active_session = WorkSession{utc(2024, 1, 1), std::nullopt, 3};
  write_bytes(h.primary(), to_file_text(s));
  CaptureSink logs;
  const UserStatistics loaded = h.load()->get_statistics();
  EXPECT_EQ(loaded.breaks.history, (std::vector<BreakRecord>{skipped_at(cutoff), completed_at(kStoreFilesNow)}));
  ASSERT_EQ(loaded.daily_work.size(), 2u);
  EXPECT_EQ(loaded.daily_work[0].date, "2025-03-01");
  EXPECT_EQ(loaded.daily_work[1].date, "2025-02-10");
  EXPECT_EQ(loaded.breaks.current_streak, 9u);
  EXPECT_EQ(loaded.breaks.longest_streak, 12u);
  EXPECT_EQ(loaded.active_session, s.active_session);
  EXPECT_EQ(loaded.gamification, s.gamification);
  // Gives the "removed" count of the first event with this message, or nothing when it was not
  // logged, so the checks below fail both on a wrong count and on a missing event.
  auto removed = [&](std::string_view message) -> std::optional<nlohmann::ordered_json> {
    for (const auto& e : logs.events_for(kTarget)) {
      if (e.message == message) return e.field("removed");
    }
    return std::nullopt;
  };
  EXPECT_EQ(removed("Cleaned up old break records"), nlohmann::ordered_json(1));
  EXPECT_EQ(removed("Cleaned up old work summaries"), nlohmann::ordered_json(1));
}

TEST(StatisticsLoad, PruningThatDropsEverythingKeepsTheStreaksAndLogsNothingWhenNothingGoes) {
  {
    Harness h(kStoreFilesNow);
    write_bytes(h.primary(), to_file_text(with_breaks({completed_at(utc(2025, 1, 1))}, 4, 6)));
    const UserStatistics loaded = h.load()->get_statistics();
    EXPECT_TRUE(loaded.breaks.history.empty());
    EXPECT_EQ(loaded.breaks.current_streak, 4u);
    EXPECT_EQ(loaded.breaks.longest_streak, 6u);
  }
  {
    Harness h(kStoreFilesNow);
    write_bytes(h.primary(), to_file_text(kOld));
    CaptureSink logs;
    h.load();
    // `rfind` with position 0 looks only at the start of the message, so `npos` means the message
    // does not begin with "Cleaned up".
    for (const auto& e : logs.events_for(kTarget)) EXPECT_EQ(e.message.rfind("Cleaned up", 0), std::string::npos);
  }
}

// With no primary, the temporary file is tried before the backup: it may hold a newer state whose
// write stopped just before the rename. Here both are valid and differ, and the newer one wins.
TEST(StatisticsLoad, MissingPrimaryTakesTheTemporaryFileByRenameUnchanged) {
  Harness h(kStoreFilesNow);
  const std::string tmp_bytes = to_result_text(kNewer);  // not the file form: proves no rewrite
  write_bytes(h.tmp(), tmp_bytes);
  write_bytes(h.bak(), to_file_text(kOld));
  CaptureSink logs;
  auto store = h.load();
  EXPECT_EQ(store->get_statistics(), kNewer);
  EXPECT_EQ(read_bytes(h.primary()), tmp_bytes);
  EXPECT_EQ(read_bytes(h.bak()), to_file_text(kOld));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"statistics.json", "statistics.json.bak"}));
  // Moving the file into place finishes the interrupted write, so no whole-file write is needed
  // and the backup stays as it was.
  EXPECT_EQ(write_count(logs), 0u);
  EXPECT_TRUE(logs.contains(Level::Info, kTarget, "Recovered statistics after primary was missing"));
}

TEST(StatisticsLoad, MissingPrimaryWithDamagedTemporaryRewritesTheBackup) {
  Harness h(kStoreFilesNow);
  // JSON cut off in the middle, as a write stopped halfway would leave it. It does not parse, so
  // the load goes on to the backup.
  write_bytes(h.tmp(), "{\"breaks\":");
  // The backup is stored in the other text form, so finding the file form in the primary
  // afterwards proves that it was written anew and not copied or renamed.
  write_bytes(h.bak(), to_result_text(kOld));
  auto store = h.load();
  EXPECT_EQ(store->get_statistics(), kOld);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(kOld));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"statistics.json", "statistics.json.bak"}));
}

// With a damaged primary the order is reversed: the backup comes before the temporary file, even
// though the temporary file here holds one break more.
TEST(StatisticsLoad, DamagedPrimaryPrefersTheBackupAndKeepsTheDamagedBytesAside) {
  Harness h(kStoreFilesNow);
  h.clock().set(kStoreFilesNow + 123'456'789);  // MS = 1741773600123
  // An empty file counts as damaged, not as missing or as empty statistics. It is therefore set
  // aside too, as a file of zero bytes.
  write_bytes(h.primary(), "");
  write_bytes(h.bak(), to_file_text(kOld));
  write_bytes(h.tmp(), to_file_text(kNewer));
  CaptureSink logs;
  auto store = h.load();
  EXPECT_EQ(store->get_statistics(), kOld);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(kOld));
  EXPECT_EQ(read_bytes(h.bak()), to_file_text(kOld));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"statistics.json", "statistics.json.bak",
                                                   "statistics.json.corrupt-1741773600123"}));
  EXPECT_EQ(read_bytes(h.dir() / "statistics.json.corrupt-1741773600123"), "");
  EXPECT_TRUE(logs.contains(Level::Warn, kTarget, "Statistics primary is invalid; starting recovery"));
  EXPECT_TRUE(logs.contains(Level::Warn, kTarget, "Preserved invalid statistics primary for recovery"));
  EXPECT_FALSE(logs.contains(Level::Info, kTarget, "Recovered statistics after primary was missing"));
}

TEST(StatisticsLoad, DamagedPrimaryWithoutBackupTakesTheTemporaryFile) {
  Harness h(kStoreFilesNow);
  write_bytes(h.primary(), "{oops");
  write_bytes(h.tmp(), to_file_text(kNewer));
  EXPECT_EQ(h.load()->get_statistics(), kNewer);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(kNewer));
}

TEST(StatisticsLoad, DamagedPrimaryWithNoCandidateStartsEmptyAndPersistent) {
  Harness h(kStoreFilesNow);
  // Valid JSON of the wrong shape is damaged as well: an array cannot be read as statistics.
  write_bytes(h.primary(), "[1,2]");
  write_bytes(h.tmp(), "nope");
  auto store = h.load();
  // Damage does not switch saving off, unlike a file that cannot be read. The bad bytes are kept
  // under another name, so starting afresh overwrites nothing.
  EXPECT_TRUE(store->persistence_enabled());
  EXPECT_EQ(store->get_statistics(), UserStatistics{});
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(UserStatistics{}));
  // The suffix is the clock's time in milliseconds, hence the division of nanoseconds by
  // 1'000'000.
  const std::string corrupt = "statistics.json.corrupt-" + std::to_string(kStoreFilesNow / 1'000'000);
  EXPECT_EQ(read_bytes(h.dir() / corrupt), "[1,2]");
}

TEST(StatisticsLoad, TakenPreservedNamesGetACounter) {
  Harness h(kStoreFilesNow);
  const std::string ms = std::to_string(kStoreFilesNow / 1'000'000);
  write_bytes(h.dir() / ("statistics.json.corrupt-" + ms), "first");
  // A directory takes a name just as a file does. With the plain name and "-1" both in use, the
  // damaged primary goes to "-2" and nothing already there is replaced.
  fs::create_directory(h.dir() / ("statistics.json.corrupt-" + ms + "-1"));
  write_bytes(h.primary(), "damaged");
  h.load();
  EXPECT_EQ(read_bytes(h.dir() / ("statistics.json.corrupt-" + ms)), "first");
  EXPECT_EQ(read_bytes(h.dir() / ("statistics.json.corrupt-" + ms + "-2")), "damaged");
}

// Unreadable differs from damaged: the contents are unknown and may be good, so the load fails
// although a valid backup is there, and the fallback store leaves the disk alone.
TEST(StatisticsLoad, UnreadablePrimaryFailsTheLoadAndTheFallbackNeverWrites) {
  Harness h(kStoreFilesNow);
  fs::create_directory(h.primary());  // exists, but reading it fails
  write_bytes(h.bak(), to_file_text(kOld));
  LoadOutcome out = load_statistics(h.dir(), h.context());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("Failed to read statistics file: ", 0), 0u) << out.error();

  CaptureSink logs;
  auto store = unreadable_statistics_fallback(h.dir(), out.error(), h.context());
  EXPECT_FALSE(store->persistence_enabled());
  const auto events = logs.events_for(kTarget);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].message,
            "Statistics state is unreadable at startup; continuing with empty in-memory statistics, "
            "without persisting, and leaving the existing file untouched");
  EXPECT_EQ(events[0].field("path"), nlohmann::ordered_json(h.primary().string()));
  EXPECT_EQ(events[0].field("cause"), nlohmann::ordered_json(out.error()));

  // Taken before the changes below, so that any file they created, such as a temporary one, would
  // show up in the later comparison.
  const auto before = h.entries();
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  store->start_work_session();
  EXPECT_TRUE(store->reset_statistics()) << "nothing to write is no failure";
  EXPECT_TRUE(logs.contains(Level::Debug, kTarget,
                            "Skipping statistics persistence: on-disk statistics are unreadable"));
  EXPECT_EQ(write_count(logs), 0u);
  EXPECT_EQ(h.entries(), before);
  EXPECT_EQ(read_bytes(h.bak()), to_file_text(kOld));
  // Changes are still kept in memory for the run.
  EXPECT_TRUE(store->get_statistics().active_session.has_value());
}

// A candidate that fails to parse is skipped, but one that cannot be read ends the load. Going on
// to the older backup could discard a newer state that is only out of reach for now.
TEST(StatisticsLoad, AnUnreadableCandidateStopsTheLoadEvenWithAGoodOneBehindIt) {
  Harness h(kStoreFilesNow);
  fs::create_directory(h.tmp());
  write_bytes(h.bak(), to_file_text(kOld));
  LoadOutcome out = load_statistics(h.dir(), h.context());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("Failed to read statistics recovery candidate: ", 0), 0u) << out.error();
  EXPECT_FALSE(fs::exists(h.primary()));
}

TEST(StatisticsLoad, DirectoryThatCannotBeCreatedFailsTheLoad) {
  Harness h(kStoreFilesNow);
  // A regular file stands where a parent directory would be needed, so creating "sub" beneath it
  // must fail, whatever rights the test runs with.
  write_bytes(h.dir() / "file", "x");
  LoadOutcome out = load_statistics(h.dir() / "file" / "sub", h.context());
  EXPECT_FALSE(out.ok());
  EXPECT_FALSE(out.error().empty());
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(StatisticsWrite, TheBackupHoldsThePrimaryOfTheWriteBefore) {
  // The harness sets no `run_save`, so each change is on disk when the call returns and the files
  // can be checked right away.
  Harness h(kStoreFilesNow);
  auto store = h.load();  // writes the default primary
  EXPECT_FALSE(fs::exists(h.bak()));
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  const std::string after_first = read_bytes(h.primary());
  // Only one generation is kept: the first change moves the default state to the backup, and the
  // second replaces that with the state after the first.
  EXPECT_EQ(read_bytes(h.bak()), to_file_text(UserStatistics{}));
  store->record_break(BreakType::Long, BreakOutcome::Skipped);
  EXPECT_EQ(read_bytes(h.bak()), after_first);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"statistics.json", "statistics.json.bak"}));
}

// A write checks the primary before copying it to the backup. Without that check the garbage would
// replace the last good copy.
TEST(StatisticsWrite, APrimaryDamagedWhileRunningIsKeptAsideAndTheBackupStays) {
  Harness h(kStoreFilesNow);
  auto store = h.load();
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  const std::string backup = read_bytes(h.bak());
  write_bytes(h.primary(), "garbage");
  CaptureSink logs;
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  EXPECT_TRUE(logs.contains(Level::Warn, kTarget, "Preserved invalid statistics primary for recovery"));
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(store->get_statistics()));
  EXPECT_EQ(read_bytes(h.bak()), backup);
  EXPECT_EQ(read_bytes(h.dir() / ("statistics.json.corrupt-" + std::to_string(kStoreFilesNow / 1'000'000))), "garbage");
}

TEST(StatisticsWrite, AFailedWriteIsLoggedAndTheNextChangeWritesEverything) {
  Harness h(kStoreFilesNow);
  auto store = h.load();
  // A directory under the temporary file's name blocks the write at its first step, so the primary
  // keeps the default state while the new break lives on in memory.
  fs::create_directory(h.tmp());  // the temporary file cannot be created
  CaptureSink logs;
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  EXPECT_TRUE(logs.contains(Level::Warn, kTarget, "Failed to persist statistics"));
  EXPECT_EQ(store->get_statistics().breaks.history.size(), 1u);
  EXPECT_EQ(read_bytes(h.primary()), to_file_text(UserStatistics{}));

  fs::remove(h.tmp());
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  auto back = read_user_statistics(read_bytes(h.primary()));
  ASSERT_TRUE(back.ok());
  // Each write carries the whole state and not just the latest change, so the break whose write
  // failed reaches the disk together with the second one.
  EXPECT_EQ(back->breaks.history.size(), 2u);
}

TEST(StatisticsWrite, AnUnreadablePrimaryStopsTheWriteBeforeItIsTouched) {
  Harness h(kStoreFilesNow);
  auto store = h.load();
  fs::remove(h.primary());
  fs::create_directory(h.primary());
  Status s = persist_statistics(h.primary(), kOld, h.clock());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Failed to read existing statistics file: ", 0), 0u) << s.error();
  EXPECT_TRUE(fs::is_directory(h.primary()));
  // The temporary file is complete before the primary is looked at, so a write stopped here still
  // leaves the new state on disk.
  EXPECT_EQ(read_bytes(h.tmp()), to_file_text(kOld));
}

// The primary is replaced by renaming the temporary file over it: it is never deleted, so no
// moment exists in which a reader (or a restart) finds no primary.
TEST(StatisticsWrite, ThePrimaryIsReplacedByRenameNeverDeleted) {
  Harness h(kStoreFilesNow);
  auto store = h.load();
  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // further events.
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch starts after the load, whose own write of the default primary would otherwise add a
  // third move.
  ASSERT_GE(inotify_add_watch(fd, h.dir().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  store->record_break(BreakType::Short, BreakOutcome::Completed);
  store->record_break(BreakType::Short, BreakOutcome::Completed);

  std::vector<std::pair<std::uint32_t, std::string>> seen;
  // The buffer is read as `inotify_event` structures, so it needs their alignment.
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      seen.emplace_back(ev->mask, ev->len ? std::string(ev->name) : std::string());
      // Events vary in length: `len` bytes of name, padded with zeros, follow the fixed part.
      // Stepping by the fixed size alone would land inside a name.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(fd);
  int moved_in = 0;
  for (const auto& [mask, name] : seen) {
    // A rename over an existing name is reported as a move and not as a deletion, so a delete
    // event for this name would mean a separate removal.
    EXPECT_FALSE((mask & IN_DELETE) && name == "statistics.json") << "the primary was deleted";
    moved_in += (mask & IN_MOVED_TO) && name == "statistics.json";
  }
  EXPECT_EQ(moved_in, 2);
  EXPECT_FALSE(fs::exists(h.tmp()));
}

// A stop after any step of a write leaves files from which the next start recovers at least
// everything the last completed write held.
TEST(StatisticsWrite, AStopAfterAnyStepOfAWriteLosesNothingEarned) {
  // All the breaks are less than 30 days old, so pruning cannot change the counts compared below.
  UserStatistics earned = with_breaks({completed_at(utc(2025, 3, 11, 9)), completed_at(utc(2025, 3, 11, 10)),
                                       completed_at(utc(2025, 3, 11, 11))},
                                      3, 3);
  earned.gamification = {true, {"firstBreak"}, {"firstBreak"}, 3};
  UserStatistics next = earned;
  next.breaks.history.push_back(completed_at(utc(2025, 3, 12, 9)));
  next.breaks.current_streak = next.breaks.longest_streak = 4;
  const std::string e = to_file_text(earned), n = to_file_text(next);
  // Cutting the text short leaves JSON that does not parse, standing in for a file whose write or
  // copy was interrupted.
  const std::string n_half = n.substr(0, n.size() / 2), e_half = e.substr(0, e.size() / 3);
  const std::string older = to_file_text(UserStatistics{});

  // The files found on disk after one step; an empty optional means that the file does not exist.
  struct Step {
    std::string name;
    std::optional<std::string> primary, tmp, bak;
    bool corrupt_kept = false;
  };
  const Step steps[] = {
      // With a valid primary.
      {"temporary file half written", e, n_half, older},
      {"temporary file flushed", e, n, older},
      {"backup half copied", e, n, e_half},
      {"backup flushed", e, n, e},
      {"primary gone before the rename (older writers)", std::nullopt, n, e},
      {"renamed", n, std::nullopt, e},
      // With a damaged primary (the last completed write is in the backup).
      {"damaged: temporary file half written", "{\"bre", n_half, e},
      {"damaged: temporary file flushed", "{\"bre", n, e},
      {"damaged: primary kept aside", std::nullopt, n, e, true},
      {"damaged: renamed", n, std::nullopt, e, true},
  };
  for (const Step& step : steps) {
    // A new harness for each step gives it an empty directory, so files from the step before
    // cannot help the recovery.
    Harness h(kStoreFilesNow);
    if (step.primary) write_bytes(h.primary(), *step.primary);
    if (step.tmp) write_bytes(h.tmp(), *step.tmp);
    if (step.bak) write_bytes(h.bak(), *step.bak);
    if (step.corrupt_kept) write_bytes(h.dir() / "statistics.json.corrupt-1", "{\"bre");
    LoadOutcome out = load_statistics(h.dir(), h.context());
    ASSERT_TRUE(out.ok()) << step.name << ": " << out.error();
    const UserStatistics got = out.value()->get_statistics();
    // Which state returns depends on the step. With a valid primary holding 3 breaks, the flushed
    // temporary file is ignored and `earned` comes back; with no primary, that same file is taken
    // and gives `next`, with 4.
    EXPECT_TRUE(got == earned || got == next) << step.name;
    EXPECT_GE(got.breaks.history.size(), earned.breaks.history.size()) << step.name;
    EXPECT_GE(got.breaks.longest_streak, 3u) << step.name;
    EXPECT_EQ(got.gamification.earned_achievement_ids, earned.gamification.earned_achievement_ids) << step.name;
    // And the files left behind hold it too.
    auto on_disk = read_user_statistics(read_bytes(h.primary()));
    ASSERT_TRUE(on_disk.ok()) << step.name;
    // Recovery must also reach the disk: a state held only in memory would be lost if the program
    // stopped again before its next write.
    EXPECT_EQ(*on_disk, got) << step.name;
  }
}

}  // namespace
}  // namespace tovrane::statistics
