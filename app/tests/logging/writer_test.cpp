#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/test_support.h"
#include "logging/logging_init.h"
#include "logging/logging_writer.h"
#include "runtime/testing_clocks.h"

namespace tovrane::log {
namespace {

using runtime::testing::FakeWallClock;
using test::TempDir;

constexpr std::int64_t kMidnight = 1797292800LL * 1'000'000'000LL;  // 2026-12-15T00:00:00Z

TEST(LogFilePrefix, FromIdentifier) {
  EXPECT_EQ(log_file_prefix("app.tovrane.tovrane"), "app_tovrane_tovrane.log");
  EXPECT_EQ(log_file_prefix("a/b\\c.d"), "a_b_c_d.log");
}

TEST(RollingFileWriter, EventsEitherSideOfUtcMidnightLandInTwoFiles) {
  TempDir dir;
  auto clock = std::make_shared<FakeWallClock>(kMidnight - 100'000'000);  // 23:59:59.9
  RollingFileWriter writer(dir.path(), "app_tovrane_tovrane.log", clock);
  ASSERT_TRUE(writer.open_current());
  writer.write_line("before");
  clock->set(kMidnight + 100'000'000);  // 00:00:00.1
  writer.write_line("after");
  writer.flush();

  EXPECT_EQ(test::read_file(dir.path() / "app_tovrane_tovrane.log.2026-12-14"), "before\n");
  EXPECT_EQ(test::read_file(dir.path() / "app_tovrane_tovrane.log.2026-12-15"), "after\n");
}

TEST(RollingFileWriter, AppendsToTheDaysExistingFile) {
  TempDir dir;
  test::write_file(dir.path() / "p.log.2026-12-15", "earlier run\n");
  auto clock = std::make_shared<FakeWallClock>(kMidnight + 5);
  {
    RollingFileWriter writer(dir.path(), "p.log", clock);
    writer.write_line("this run");
  }
  EXPECT_EQ(test::read_file(dir.path() / "p.log.2026-12-15"), "earlier run\nthis run\n");
}

TEST(RollingFileWriter, UnopenableDayFileDropsLinesAndRecovers) {
  TempDir dir;
  auto clock = std::make_shared<FakeWallClock>(kMidnight - 1);
  RollingFileWriter writer(dir.path(), "p.log", clock);
  writer.write_line("day one");
  // The next day's name is taken by a directory: the file cannot be opened.
  std::filesystem::create_directory(dir.path() / "p.log.2026-12-15");
  clock->set(kMidnight);
  writer.write_line("lost");  // must not throw or stop
  clock->set(kMidnight + 86'400LL * 1'000'000'000LL);
  writer.write_line("day three");
  writer.flush();
  EXPECT_EQ(test::read_file(dir.path() / "p.log.2026-12-14"), "day one\n");
  EXPECT_EQ(test::read_file(dir.path() / "p.log.2026-12-16"), "day three\n");
}

// A sink whose first write blocks until released, as a disk that stalls would.
class StallingSink : public LineSink {
 public:
  void write_line(std::string_view line) override {
    std::unique_lock lock(mutex_);
    lines_.emplace_back(line);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  std::vector<std::string> lines_;
};

TEST(NonBlockingWriter, FullQueueDropsNewLinesWithoutWaiting) {
  auto owned = std::make_unique<StallingSink>();
  StallingSink* sink = owned.get();
  NonBlockingWriter writer(std::move(owned));  // the real capacity: 128,000 lines
  ASSERT_EQ(NonBlockingWriter::kDefaultCapacity, 128'000u);

  ASSERT_TRUE(writer.push("first"));
  sink->wait_until_entered();  // the writer thread is stuck on "first"; the queue is empty

  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < NonBlockingWriter::kDefaultCapacity; ++i) {
    ASSERT_TRUE(writer.push("line " + std::to_string(i))) << i;
  }
  EXPECT_FALSE(writer.push("one too many"));
  EXPECT_FALSE(writer.push("and another"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(writer.dropped(), 2u);

  sink->release();
  writer.shutdown();  // writes out everything queued before stopping
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), NonBlockingWriter::kDefaultCapacity + 1);
  EXPECT_EQ(lines.front(), "first");
  EXPECT_EQ(lines[1], "line 0");
  EXPECT_EQ(lines.back(), "line 127999");
}

class CollectingSink : public LineSink {
 public:
  explicit CollectingSink(std::vector<std::string>* out) : out_(out) {}
  void write_line(std::string_view line) override { out_->emplace_back(line); }

 private:
  std::vector<std::string>* out_;
};

TEST(NonBlockingWriter, GuardWritesOutQueueInOrderThenStops) {
  std::vector<std::string> written;
  auto writer = std::make_shared<NonBlockingWriter>(std::make_unique<CollectingSink>(&written));
  {
    FileWriterGuard guard(writer);
    for (int i = 0; i < 1000; ++i) writer->push(std::to_string(i));
  }
  ASSERT_EQ(written.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(written[i], std::to_string(i));
  EXPECT_FALSE(writer->push("after stop"));
  EXPECT_EQ(written.size(), 1000u);
}

// The file's writer thread is what an abort does not wait for: flush waits for it, and no longer
// than it is told when the disk stalls.
TEST(NonBlockingWriter, FlushWaitsUntilEveryEarlierLineIsWrittenAndNoLonger) {
  auto owned = std::make_unique<StallingSink>();
  StallingSink* sink = owned.get();
  NonBlockingWriter writer(std::move(owned));
  ASSERT_TRUE(writer.push("first"));
  sink->wait_until_entered();
  ASSERT_TRUE(writer.push("second"));
  EXPECT_FALSE(writer.flush(std::chrono::milliseconds(50)));  // the disk stalls on "first"

  std::thread releaser([sink] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink->release();
  });
  EXPECT_TRUE(writer.flush(std::chrono::seconds(60)));
  releaser.join();
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"first", "second"}));

  writer.shutdown();
  EXPECT_TRUE(writer.flush(std::chrono::milliseconds(0)));  // a stopped writer has nothing left
}

// A page writing to its console without end takes at most half the queue: the rest stays for the
// program's own lines, whatever the page does while the sink is behind.
TEST(NonBlockingWriter, SheddableLinesGiveWayAtHalfTheQueue) {
  auto owned = std::make_unique<StallingSink>();
  StallingSink* sink = owned.get();
  NonBlockingWriter writer(std::move(owned), 10);
  ASSERT_TRUE(writer.push("first"));
  sink->wait_until_entered();  // the writer thread is stuck; the queue is empty

  int page_lines = 0;
  while (writer.push("page " + std::to_string(page_lines), NonBlockingWriter::Line::Sheddable)) ++page_lines;
  EXPECT_EQ(page_lines, 5);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(writer.push("own " + std::to_string(i))) << i;
  EXPECT_FALSE(writer.push("own 5"));
  EXPECT_FALSE(writer.push("late page line", NonBlockingWriter::Line::Sheddable));
  EXPECT_EQ(writer.dropped(), 3u);

  sink->release();
  writer.shutdown();
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(), "own 4");
}

// Standard output whose reader has stopped reading (a terminal on hold, a harness busy elsewhere)
// while a page floods its console: the program's own log calls, the scheduler's among them, still
// return at once, the page's lines are the ones that go, and every own line is written once the
// reader reads again.
TEST(ConsoleOutput, AReaderThatStopsReadingHoldsUpNoCaller) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::shared_ptr<LineSink> console = make_console_output(fds[1]);
  auto pipeline = std::make_unique<Pipeline>([&] {
    Pipeline::Options options;
    options.filter = *Filter::parse("info", nullptr);
    options.clock = std::make_shared<FakeWallClock>(kMidnight);
    options.console = console;
    options.crash_layer = false;
    return options;
  }());
  const auto log = [&](std::string_view target, std::string_view message) {
    static const Fields kNone;
    pipeline->on_event(EventView{Level::Warn, target, message, kNone, false});
  };

  std::atomic<bool> stop{false};
  std::thread page([&] {
    const std::string flood(400, 'x');
    while (!stop) log(kPageConsoleTarget, flood);
  });
  constexpr int kOwn = 200;
  std::promise<std::chrono::steady_clock::duration> own_done;
  auto own_worst = own_done.get_future();
  std::thread own([&] {
    std::chrono::steady_clock::duration worst{};
    for (int i = 0; i < kOwn; ++i) {
      const auto t = std::chrono::steady_clock::now();
      log("tovrane_lib::break_scheduler", "own line " + std::to_string(i));
      worst = std::max(worst, std::chrono::steady_clock::now() - t);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    own_done.set_value(worst);
  });
  const bool returned = own_worst.wait_for(std::chrono::seconds(10)) == std::future_status::ready;

  // The reader comes back.
  stop = true;
  std::string read;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) read.append(buf, static_cast<std::size_t>(n));
  });
  page.join();
  own.join();
  const std::uint64_t dropped = console->dropped();
  pipeline.reset();
  console.reset();  // writes out what is queued
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  ASSERT_TRUE(returned) << "a log call waited for the reader";
  EXPECT_LT(own_worst.get(), std::chrono::milliseconds(250));
  EXPECT_GT(dropped, 0u) << "the page's lines gave way";
  int own_written = 0;
  for (std::size_t at = 0; (at = read.find("own line ", at)) != std::string::npos; ++at) ++own_written;
  EXPECT_EQ(own_written, kOwn);
}

TEST(ConsoleSink, ClosedPipeIsIgnoredSilently) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: a write raises EPIPE (and SIGPIPE, which must not kill us)
  ConsoleSink console(fds[1]);
  console.write_line("nobody hears this");
  console.write_line("nor this");
  close(fds[1]);
  SUCCEED();
}

TEST(ConsoleSink, OneLinePerEvent) {
  TempDir dir;
  const auto path = dir.path() / "console";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  {
    ConsoleSink console(fileno(f));
    console.write_line("a");
    console.write_line("b c");
  }
  std::fclose(f);
  EXPECT_EQ(test::read_file(path), "a\nb c\n");
}

// A disk with `room` bytes left: a write takes what fits and the next one fails with ENOSPC.
struct FillingDisk {
  std::shared_ptr<std::size_t> room;
  long operator()(int fd, const char* data, std::size_t size) const {
    if (*room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t n = std::min(size, *room);
    const ssize_t done = ::write(fd, data, n);
    if (done > 0) *room -= static_cast<std::size_t>(done);
    return done;
  }
};

std::string json_line(int i, std::size_t padding = 0) {
  return R"({"timestamp":"t","level":"INFO","fields":{"message":"line )" + std::to_string(i) + std::string(padding, '.') +
         R"("},"target":"x"})";
}

TEST(RollingFileWriter, AFullDiskLeavesOnlyWholeLinesAndCountsTheRest) {
  const std::size_t line_size = json_line(0).size() + 1;  // every numbered line below has one digit
  struct Case {
    const char* what;
    std::size_t room;
    std::size_t whole;  // lines of the first five that land
  };
  const Case cases[] = {
      {"no room at all", 0, 0},
      {"room ends inside the third line", 2 * line_size + 7, 2},
      {"room ends one byte short of the third line's end", 3 * line_size - 1, 2},
      {"room ends exactly after the third line", 3 * line_size, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto clock = std::make_shared<FakeWallClock>(kMidnight);
    auto room = std::make_shared<std::size_t>(c.room);
    RollingFileWriter writer(dir.path(), "p.log", clock, FillingDisk{room});
    ASSERT_TRUE(writer.open_current());
    for (int i = 0; i < 5; ++i) writer.write_line(json_line(i));
    writer.flush();
    EXPECT_EQ(writer.dropped(), 5 - c.whole);

    // Space comes back: the next lines start on lines of their own.
    *room = 1 << 20;
    writer.write_line(json_line(5));
    writer.write_line(json_line(6));
    writer.flush();
    std::string expected;
    for (std::size_t i = 0; i < c.whole; ++i) expected += json_line(static_cast<int>(i)) + "\n";
    expected += json_line(5) + "\n" + json_line(6) + "\n";
    EXPECT_EQ(test::read_file(dir.path() / "p.log.2026-12-15"), expected);
    EXPECT_EQ(writer.dropped(), 5 - c.whole);
  }
}

TEST(RollingFileWriter, ACutLineThatCannotBeTakenBackIsEndedBeforeTheNextLine) {
  TempDir dir;
  auto clock = std::make_shared<FakeWallClock>(kMidnight);
  const auto path = dir.path() / "p.log.2026-12-15";
  int calls = 0;
  // The disk takes 8 bytes of the first line and then nothing; meanwhile another writer appends
  // to the file, so the cut part is no longer the file's end and cannot be cut off.
  auto write = [&](int fd, const char* data, std::size_t size) -> long {
    switch (++calls) {
      case 1:
        return static_cast<long>(::write(fd, data, std::min<std::size_t>(size, 8)));
      case 2: {
        std::FILE* other = std::fopen(path.c_str(), "a");
        std::fputs("{}\n", other);
        std::fclose(other);
        errno = ENOSPC;
        return -1;
      }
      default:
        return static_cast<long>(::write(fd, data, size));
    }
  };
  RollingFileWriter writer(dir.path(), "p.log", clock, write);
  writer.write_line("first line");
  writer.flush();
  EXPECT_EQ(writer.dropped(), 1u);
  writer.write_line("next");
  writer.flush();
  // The cut part stays, but "next" starts a line of its own.
  EXPECT_EQ(test::read_file(path), "first li{}\n\nnext\n");
  EXPECT_EQ(writer.dropped(), 1u);
}

// A real filesystem that fills up: a 64 KiB tmpfs (mounting needs root; skipped otherwise).
class TinyFilesystem {
 public:
  TinyFilesystem() {
    if (::mount("tovrane-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~TinyFilesystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

TEST(RollingFileWriter, ALogOnAFilesystemThatFillsUpHoldsOnlyWholeJsonLines) {
  TinyFilesystem disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << "); needs root";
  auto clock = std::make_shared<FakeWallClock>(kMidnight);
  auto rolling = std::make_unique<RollingFileWriter>(disk.path(), "p.log", clock);
  ASSERT_TRUE(rolling->open_current());
  NonBlockingWriter writer(std::move(rolling));
  constexpr int kLines = 3000;  // about three times what fits
  for (int i = 0; i < kLines; ++i) {
    // Lines of uneven length, so the disk runs out in the middle of one.
    ASSERT_TRUE(writer.push(json_line(i, static_cast<std::size_t>(i % 37))));
  }
  writer.shutdown();

  const std::string text = test::read_file(disk.path() / "p.log.2026-12-15");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = test::lines_of(text);
  for (const auto& line : lines) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  EXPECT_GT(writer.dropped(), 0u);
  EXPECT_EQ(lines.size() + writer.dropped(), static_cast<std::size_t>(kLines));
}

// A flood of lines fills one day's file up to its cap and no further; the file ends with whole
// lines and one that says why the rest is missing, a restart on the same day adds nothing past
// the cap, and the next day starts afresh.
TEST(RollingFileWriter, ADaysFileStopsAtItsCapAndSaysSo) {
  constexpr std::uint64_t kCap = 16 * 1024;
  TempDir dir;
  auto clock = std::make_shared<FakeWallClock>(kMidnight + 5);
  const std::filesystem::path today = dir.path() / "p.log.2026-12-15";
  std::size_t written = 0;
  {
    RollingFileWriter writer(dir.path(), "p.log", clock, {}, kCap);
    for (int round = 0; round < 50; ++round) {
      for (int i = 0; i < 20; ++i) writer.write_line(json_line(i % 10));
      writer.flush();
    }
    written = 1000 - writer.dropped();
  }
  {
    RollingFileWriter again(dir.path(), "p.log", clock, {}, kCap);
    for (int i = 0; i < 100; ++i) again.write_line(json_line(1));
    again.flush();
    EXPECT_EQ(again.dropped(), 100u);
  }
  const std::string text = test::read_file(today);
  EXPECT_LE(text.size(), kCap);
  EXPECT_GT(text.size(), kCap - 2 * (json_line(0).size() + 1) - 300);
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  EXPECT_EQ(start, text.size()) << "whole lines only";
  ASSERT_EQ(lines.size(), written + 1) << "the lines let in and the notice";
  EXPECT_EQ(lines.back()["level"], "WARN");
  EXPECT_EQ(lines.back()["fields"]["message"], "The log file reached its size cap; the day's later lines are dropped");
  EXPECT_EQ(lines.back()["fields"]["max_file_bytes"], kCap);

  clock->set(kMidnight + 86'400'000'000'000LL);
  RollingFileWriter tomorrow(dir.path(), "p.log", clock, {}, kCap);
  tomorrow.write_line(json_line(2));
  tomorrow.flush();
  EXPECT_EQ(test::read_file(dir.path() / "p.log.2026-12-16"), json_line(2) + "\n");
}

}  // namespace
}  // namespace tovrane::log
