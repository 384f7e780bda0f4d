/*
 * Carries formatted log lines to a console or a daily file without making the logging thread wait.
 * A push queues a line under a mutex; the writer thread takes the whole queue at once, hands each
 * line to its sink and then flushes it. The file sink gathers lines in memory, changes files with
 * the UTC day and enforces the size cap as it writes out; it has no lock, so its writes must come
 * from one thread. DailyShare does byte accounting and leaves the writing to its owner.
 */
#include "logging/logging_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "files/append_file.h"
#include "logging/logging_format.h"

namespace tovrane::log {

void ConsoleSink::write_line(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  // The line and its feed are joined beforehand, so the lock covers one call and two threads'
  // lines cannot interleave.
  std::lock_guard lock(mutex_);
  platform::write_to_console(fd_, buffer.data(), buffer.size());
}

std::string log_file_prefix(std::string_view identifier) {
  std::string out(identifier);
  for (auto& c : out) {
    if (c == '/' || c == '\\') c = '.';
  }
  for (auto& c : out) {
    if (c == '.') c = '_';
  }
  return out + ".log";
}

namespace {
// Gathered lines are written out once this many bytes wait, even before the next flush.
constexpr std::size_t kWriteOutBytes = 64 * 1024;

}  // namespace

RollingFileWriter::RollingFileWriter(std::filesystem::path directory, std::string prefix, ClockPtr clock,
                                     WriteCall write, std::uint64_t max_file_bytes)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      clock_(std::move(clock)),
      write_(write ? std::move(write) : WriteCall(platform::append_some)),
      max_file_bytes_(max_file_bytes) {}

RollingFileWriter::~RollingFileWriter() {
  write_out();
  if (fd_ >= 0) platform::close_appended(fd_);
}

std::filesystem::path RollingFileWriter::path_for_date(std::string_view date) const {
  return directory_ / (prefix_ + "." + std::string(date));
}

runtime::Status RollingFileWriter::open_for(std::int64_t now) {
  const std::string date = format_utc_date(now);
  if (fd_ >= 0 && date == open_date_) return runtime::success();
  // What was gathered belongs to the day it was written on.
  write_out();
  if (fd_ >= 0) {
    platform::close_appended(fd_);
    fd_ = -1;
  }
  // Both flags describe the file just closed, so the next one starts without them.
  unterminated_ = false;
  capped_ = false;
  const int fd = platform::open_for_append(path_for_date(date));
  if (fd < 0) return runtime::failure(std::string(std::strerror(errno)));
  fd_ = fd;
  // Set only after a successful open; while opening fails fd_ stays -1, so each later line tries
  // again.
  open_date_ = date;
  return runtime::success();
}

runtime::Status RollingFileWriter::open_current() { return open_for(clock_->now()); }

void RollingFileWriter::write_line(std::string_view line) {
  if (!open_for(clock_->now())) {
    ++dropped_;
    return;
  }
  pending_.append(line);
  pending_.push_back('\n');
  line_ends_.push_back(pending_.size());
  if (pending_.size() >= kWriteOutBytes) write_out();
}

void RollingFileWriter::flush() { write_out(); }

// Keeps the gathered lines that still fit under the cap, measured against the file as it is
// now (another process may append to the same day's file), and puts the notice after them.
void RollingFileWriter::keep_within_cap() {
  if (fd_ < 0 || line_ends_.empty()) return;
  const std::uint64_t size = platform::appended_file_size(fd_);
  const std::string notice =
      format_json_line(clock_->now(), Level::Warn, "tovrane_lib::logging",
                       "The log file reached its size cap; the day's later lines are dropped",
                       {{"max_file_bytes", max_file_bytes_}}) +
      "\n";
  // Room is kept for the notice, so that it always fits after the last line let in.
  const std::uint64_t for_lines = max_file_bytes_ > notice.size() ? max_file_bytes_ - notice.size() : 0;
  // With a cap of 1000, a 200-byte notice and 700 bytes in the file, room is 100. Lines ending at
  // 60 and 120 then leave the first one in and drop the second, and 700 + 60 + 200 still fits the
  // notice.
  const std::uint64_t room = size < for_lines ? for_lines - size : 0;
  if (!capped_ && pending_.size() <= room) return;
  std::size_t whole = 0;
  if (!capped_) {
    while (whole < line_ends_.size() && line_ends_[whole] <= room) ++whole;
  }
  dropped_ += line_ends_.size() - whole;
  pending_.resize(whole == 0 ? 0 : line_ends_[whole - 1]);
  line_ends_.resize(whole);
  if (!capped_ && size + pending_.size() + notice.size() <= max_file_bytes_) {
    pending_ += notice;
    line_ends_.push_back(pending_.size());
  }
  // From here on no line of this day is let in, even a short one that would fit.
  capped_ = true;
}

void RollingFileWriter::write_out() {
  keep_within_cap();
  if (line_ends_.empty()) return;
  const std::size_t lines = line_ends_.size();
  if (fd_ < 0) {
    dropped_ += lines;
    pending_.clear();
    line_ends_.clear();
    return;
  }
  // A cut line that stayed in the file is ended first, so it never runs into a whole one.
  while (unterminated_) {
    const long n = write_(fd_, "\n", 1);
    if (n == 1) {
      unterminated_ = false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      dropped_ += lines;
      pending_.clear();
      line_ends_.clear();
      return;
    }
  }
  std::size_t written = 0;
  while (written < pending_.size()) {
    const long n = write_(fd_, pending_.data() + written, pending_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written < pending_.size()) {
    // The lines that arrived whole stay; the part of the next one that did get in comes out.
    std::size_t whole = 0;
    while (whole < lines && line_ends_[whole] <= written) ++whole;
    // Lines ending at 10, 25 and 40 with 30 bytes written: two are whole, kept is 25, the 5 extra
    // bytes are cut back and one line counts as dropped.
    const std::size_t kept = whole == 0 ? 0 : line_ends_[whole - 1];
    if (written > kept && !platform::cut_back(fd_, written - kept)) unterminated_ = true;
    dropped_ += lines - whole;
  }
  pending_.clear();
  line_ends_.clear();
}

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity) {
  thread_ = std::thread([this] { run(); });
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

bool NonBlockingWriter::push(std::string line, Line kind) {
  {
    std::lock_guard lock(mutex_);
    // The default capacity of 128000 refuses sheddable lines from 64000 waiting on. The batch the
    // writer thread has already taken no longer counts.
    const std::size_t room = kind == Line::Own ? capacity_ : capacity_ / 2;
    if (stopping_ || queue_.size() >= room) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(line));
    ++accepted_;
  }
  wake_.notify_one();
  return true;
}

bool NonBlockingWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Both counters only grow and lines are handled in order, so reaching this count covers every
  // line accepted before the call; later pushes do not prolong the wait.
  const std::uint64_t wanted = accepted_;
  // A stopped writer has handled every line it took; the pushes after that were refused.
  return handled_wake_.wait_for(lock, limit, [&] { return handled_ >= wanted; });
}

void NonBlockingWriter::shutdown() {
  // A second caller waits here until the first has joined the thread, then finds it no longer
  // joinable.
  std::lock_guard once(shutdown_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_ + sink_->dropped();
}

void NonBlockingWriter::run() {
  std::deque<std::string> batch;
  for (;;) {
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      batch.swap(queue_);
      // Stopping waits for an empty batch, so lines queued before shutdown are still handed to the
      // sink.
      stop = stopping_ && batch.empty();
    }
    if (stop) break;
    for (const auto& line : batch) {
      // An exception leaving the thread function would end the process, so a failing line is given
      // up and the next one tried.
      try {
        sink_->write_line(line);
      } catch (...) {
      }
    }
    const std::uint64_t count = batch.size();
    batch.clear();
    try {
      sink_->flush();
    } catch (...) {
    }
    {
      std::lock_guard lock(mutex_);
      // Raised after the sink's flush, so a waiting flush does not return true for lines the sink
      // may still be gathering.
      handled_ += count;
    }
    handled_wake_.notify_all();
  }
}

QueuedLineSink::QueuedLineSink(std::unique_ptr<LineSink> sink, std::chrono::milliseconds flush_limit,
                               std::size_t capacity)
    : writer_(std::move(sink), capacity), flush_limit_(flush_limit) {}

void QueuedLineSink::write_line(std::string_view line) { writer_.push(std::string(line)); }

void QueuedLineSink::write_sheddable_line(std::string_view line) {
  writer_.push(std::string(line), NonBlockingWriter::Line::Sheddable);
}

void QueuedLineSink::flush() { writer_.flush(flush_limit_); }

void DailyShare::start_day(std::int64_t now) {
  std::string date = format_utc_date(now);
  if (date == date_) return;
  // A day that refused nothing leaves an untold earlier count in place.
  if (refused_ > 0) past_ = Refusals{date_, refused_};
  date_ = std::move(date);
  used_ = 0;
  refused_ = 0;
}

DailyShare::Verdict DailyShare::take(std::int64_t now, std::size_t bytes) {
  start_day(now);
  // After the first refusal a shorter line is turned away too: with a share of 100 and 90 used, 20
  // bytes gives Reached and a following 5 gives Refused.
  if (refused_ > 0) {
    ++refused_;
    return Verdict::Refused;
  }
  // used_ never exceeds the share, so the subtraction cannot wrap; adding bytes to used_ first
  // could.
  if (bytes <= bytes_per_day_ - used_) {
    used_ += bytes;
    return Verdict::Admitted;
  }
  ++refused_;
  return Verdict::Reached;
}

std::optional<DailyShare::Refusals> DailyShare::roll(std::int64_t now) {
  start_day(now);
  return std::exchange(past_, std::nullopt);
}

}  // namespace tovrane::log
