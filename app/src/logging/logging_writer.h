#pragma once
// Where formatted lines go: standard output, and the daily UTC log file behind a bounded queue
// with its own writer thread, so logging never waits for the disk.
#include <atomic>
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
// sink: when `capacity` lines are already waiting, the new line is dropped.
class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  explicit NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity = kDefaultCapacity);
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // False when the line was dropped (queue full, or the writer has stopped).
  bool push(std::string line);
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
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;
  std::mutex shutdown_mutex_;
  std::thread thread_;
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
