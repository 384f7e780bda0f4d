#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "logging/test_support.h"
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
  ASSERT_FALSE(writer.open_current());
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

}  // namespace
}  // namespace tovrane::log
