#include "logging/logging_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "logging/logging_format.h"

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace tovrane::log {

#if !defined(_WIN32)
namespace {
// A reader that went away must not kill the process with SIGPIPE: block it on this thread for
// the write and swallow the one the write raised.
void write_all_ignoring_errors(int fd, const char* data, std::size_t len) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool broken_pipe = false;
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      break;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  if (broken_pipe && !was_pending) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_set, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}
}  // namespace

void ConsoleSink::write_line(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(mutex_);
  write_all_ignoring_errors(fd_, buffer.data(), buffer.size());
}
#else
void ConsoleSink::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::FILE* out = fd_ == 2 ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}
#endif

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

RollingFileWriter::RollingFileWriter(std::filesystem::path directory, std::string prefix, ClockPtr clock)
    : directory_(std::move(directory)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}

RollingFileWriter::~RollingFileWriter() {
  if (file_) std::fclose(file_);
}

std::filesystem::path RollingFileWriter::path_for_date(std::string_view date) const {
  return directory_ / (prefix_ + "." + std::string(date));
}

std::optional<std::string> RollingFileWriter::open_for(std::int64_t now) {
  const std::string date = format_utc_date(now);
  if (file_ && date == open_date_) return std::nullopt;
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  const auto path = path_for_date(date);
  // The descriptor is not inherited by processes this one starts.
#if defined(_WIN32)
  std::FILE* f = _wfopen(path.c_str(), L"abN");
#else
  std::FILE* f = std::fopen(path.c_str(), "ae");
#endif
  if (!f) return std::string(std::strerror(errno));
  file_ = f;
  open_date_ = date;
  return std::nullopt;
}

std::optional<std::string> RollingFileWriter::open_current() { return open_for(clock_->now()); }

void RollingFileWriter::write_line(std::string_view line) {
  if (open_for(clock_->now())) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
}

void RollingFileWriter::flush() {
  if (file_) std::fflush(file_);
}

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity) {
  thread_ = std::thread([this] { run(); });
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

bool NonBlockingWriter::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

void NonBlockingWriter::shutdown() {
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
  return dropped_;
}

void NonBlockingWriter::run() {
  std::deque<std::string> batch;
  for (;;) {
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      batch.swap(queue_);
      stop = stopping_ && batch.empty();
    }
    if (stop) break;
    for (const auto& line : batch) {
      try {
        sink_->write_line(line);
      } catch (...) {
      }
    }
    batch.clear();
    try {
      sink_->flush();
    } catch (...) {
    }
  }
}

}  // namespace tovrane::log
