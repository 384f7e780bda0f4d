#pragma once
// Where formatted lines go: standard output and the daily UTC log file, each behind a bounded
// queue with its own writer thread, so logging never waits for the disk nor for whoever reads
// standard output (a terminal, a journal, a test harness that is slow to read its pipe).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/result.h"

namespace tovrane::log {

// Time source of timestamps and of the daily file switch.
using ClockPtr = std::shared_ptr<const runtime::WallClock>;

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes one line and its line feed. Failures are the sink's business, never the caller's.
  virtual void write_line(std::string_view line) = 0;
  // The same for a line that may give way when the sink is behind (a page's console): a sink
  // with a queue keeps the rest of it for the program's own lines.
  virtual void write_sheddable_line(std::string_view line) { write_line(line); }
  virtual void flush() {}
  // Lines the sink was given but could not write whole.
  virtual std::uint64_t dropped() const { return 0; }
};

// Console output: standard output (or another descriptor), one write per line under a lock.
// Write failures, including a closed pipe, are ignored without a signal or a message.
class ConsoleSink : public LineSink {
 public:
  explicit ConsoleSink(int fd = 1) : fd_(fd) {}
  void write_line(std::string_view line) override;

 private:
  int fd_;
  std::mutex mutex_;
};

// "app.tovrane.tovrane" -> "app_tovrane_tovrane.log": "/" and "\" become ".", then "." becomes "_".
std::string log_file_prefix(std::string_view identifier);

// Appends to "<directory>/<prefix>.<YYYY-MM-DD>" for the UTC day the clock gives at each write,
// switching files at the first write of a new day. Files of past days are left alone.
//
// A day's file stops growing at a size cap: the first line that would take it past the cap is
// dropped and counted with every later one of that day, and one last line in the file says so.
//
// The file holds whole lines only. Lines are gathered and written out together (at flush, when
// enough have gathered, at a change of day); when the disk takes only part of them, the lines
// that arrived whole stay, the cut one is taken back out of the file so that the next line
// cannot complete it, and the rest are dropped and counted.
class RollingFileWriter : public LineSink {
 public:
  // How bytes reach the open file: ::write unless given. Same contract: the count written, or
  // -1 with errno set.
  using WriteCall = std::function<long(int fd, const char* data, std::size_t size)>;

  // The most a day's file grows to. Far beyond an ordinary day's log, with each value of a line
  // already cut short; it only stops a flood from filling the disk.
  static constexpr std::uint64_t kDefaultMaxFileBytes = 64ull * 1024 * 1024;

  RollingFileWriter(std::filesystem::path directory, std::string prefix, ClockPtr clock, WriteCall write = {},
                    std::uint64_t max_file_bytes = kDefaultMaxFileBytes);
  ~RollingFileWriter() override;
  RollingFileWriter(const RollingFileWriter&) = delete;
  RollingFileWriter& operator=(const RollingFileWriter&) = delete;

  // Opens the current day's file, creating it when missing; the error text when it cannot.
  runtime::Status open_current();
  // A line that cannot be written (the day's file cannot be opened, the disk is full) is
  // dropped; opening is tried again at the next write.
  void write_line(std::string_view line) override;
  void flush() override;
  std::uint64_t dropped() const override { return dropped_.load(); }

  std::filesystem::path path_for_date(std::string_view date) const;

 private:
  runtime::Status open_for(std::int64_t now);
  void write_out();
  void take_back(std::size_t bytes);
  void keep_within_cap();

  std::filesystem::path directory_;
  std::string prefix_;
  ClockPtr clock_;
  WriteCall write_;
  std::string open_date_;
  int fd_ = -1;
  std::string pending_;
  std::vector<std::size_t> line_ends_;  // where each gathered line ends in pending_
  bool unterminated_ = false;           // a cut line could not be taken back out of the file
  std::uint64_t max_file_bytes_;
  bool capped_ = false;                 // the day's file is full and says so
  std::atomic<std::uint64_t> dropped_{0};
};

// A bounded queue of lines drained by one writer thread into a sink. push never waits for the
// sink: when `capacity` lines are already waiting, the new line is dropped. A sheddable line (a
// page's console) is dropped already once half of that waits, so that a page writing without end
// can never crowd the program's own lines out of the queue.
class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  explicit NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity = kDefaultCapacity);
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  enum class Line { Own, Sheddable };
  // False when the line was dropped (no room for it, or the writer has stopped).
  bool push(std::string line, Line kind = Line::Own);
  // Waits until the lines pushed before the call have been handed to the sink and the sink has
  // flushed, for at most `limit`. False when the time ran out first. For a line the end of the
  // process follows at once (an abort does not wait for the writer thread).
  bool flush(std::chrono::milliseconds limit);
  // Writes out what is queued, then stops the writer thread. Later pushes are dropped.
  void shutdown();
  // Lines lost on the way: refused by the queue or not written whole by the sink.
  std::uint64_t dropped() const;

 private:
  void run();

  std::unique_ptr<LineSink> sink_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable handled_wake_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t accepted_ = 0;  // lines taken into the queue
  std::uint64_t handled_ = 0;   // of those, lines the sink has had and flushed
  std::mutex shutdown_mutex_;
  std::thread thread_;
};

// A sink behind a NonBlockingWriter: lines are queued and written by a thread of its own, and a
// line that finds no room is dropped and counted. For standard output, whose reader may stop
// reading for as long as it likes: a caller (the scheduler's clock, the main thread) never waits
// for it.
class QueuedLineSink : public LineSink {
 public:
  static constexpr std::size_t kDefaultCapacity = 16'000;
  QueuedLineSink(std::unique_ptr<LineSink> sink, std::chrono::milliseconds flush_limit,
                 std::size_t capacity = kDefaultCapacity);
  void write_line(std::string_view line) override;
  void write_sheddable_line(std::string_view line) override;
  // Waits at most the flush limit.
  void flush() override;
  std::uint64_t dropped() const override { return writer_.dropped(); }

 private:
  NonBlockingWriter writer_;
  std::chrono::milliseconds flush_limit_;
};

// How much of a day's log file one kind of line may take. A page's console reaches the log through
// the page host, and a page writing to it in a loop would otherwise fill the day's file to its cap
// within a minute, after which every line of that day, the program's own among them, is dropped.
// Days are UTC days, as the file's. Not thread-safe: its owner serialises the calls.
class DailyShare {
 public:
  explicit DailyShare(std::uint64_t bytes_per_day) : bytes_per_day_(bytes_per_day) {}

  enum class Verdict { Admitted, Reached, Refused };
  // Counts a line of `bytes` against the day of `now`: Admitted while it fits in what is left of
  // the day's share; Reached for the first line of the day that does not (the owner says so
  // once); Refused for every later one of that day.
  Verdict take(std::int64_t now, std::size_t bytes);

  struct Refusals {
    std::string date;  // "2026-12-14"
    std::uint64_t lines = 0;
  };
  // Once a later day has begun (by this call or a take): the lines refused on the last day that
  // refused any, told once.
  std::optional<Refusals> roll(std::int64_t now);

  std::uint64_t bytes_per_day() const { return bytes_per_day_; }

 private:
  void start_day(std::int64_t now);

  std::uint64_t bytes_per_day_;
  std::string date_;
  std::uint64_t used_ = 0;
  std::uint64_t refused_ = 0;
  std::optional<Refusals> past_;
};

// Held in the LoggingGuard: releasing it writes out the queued lines and stops the writer.
class FileWriterGuard {
 public:
  explicit FileWriterGuard(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  ~FileWriterGuard() {
    if (writer_) writer_->shutdown();
  }
  FileWriterGuard(const FileWriterGuard&) = delete;
  FileWriterGuard& operator=(const FileWriterGuard&) = delete;

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

}  // namespace tovrane::log
