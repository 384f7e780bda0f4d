#pragma once
// Setting up the log pipeline once per process: filter, console output, daily JSON log file and
// the crash-report layer.
//
// The shell's start-up:
//   tovrane::log::LoggingContext ctx;                 // identifier "app.tovrane.tovrane"
//   ctx.install_plain_log_bridge = [] { ...qInstallMessageHandler(forward to bridge_plain_record)... };
//   auto result = tovrane::log::init_logging(ctx);
//   if (result.error) std::fprintf(stderr, "Failed to initialize logging: %s\n", result.error->c_str());
//   keep result.guard for the life of the process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "files/paths.h"
#include "logging/logging_crash.h"
#include "logging/logging_filter.h"
#include "logging/logging_subscriber.h"
#include "logging/logging_writer.h"
#include "runtime/result.h"

namespace tovrane::log {

struct LoggingContext {
  // Names the log folder and the log files.
  std::string identifier = std::string(paths::kAppIdentifier);
  // Installs the handler that forwards the shell's plain log records to bridge_plain_record.
  // Fails with an error text when the facility already had a handler (the bridge then stays out).
  std::function<runtime::Status()> install_plain_log_bridge;
  // Time source of the timestamps and of the daily file switch; the system clock when null.
  ClockPtr clock;
};

// Releasing it writes out what the console output has queued, waiting a bounded time: a reader
// of standard output that stopped reading does not keep the process from ending.
class ConsoleFlushGuard {
 public:
  explicit ConsoleFlushGuard(std::shared_ptr<LineSink> console) : console_(std::move(console)) {}
  ~ConsoleFlushGuard() {
    if (console_) console_->flush();
  }
  ConsoleFlushGuard(const ConsoleFlushGuard&) = delete;
  ConsoleFlushGuard& operator=(const ConsoleFlushGuard&) = delete;

 private:
  std::shared_ptr<LineSink> console_;
};

// Holding it keeps the outputs alive. Releasing it writes out the queued console lines, then the
// queued file lines, stops the file writer, then releases crash reporting.
struct LoggingGuard {
  CrashReportingGuard crash_reporting;
  std::unique_ptr<FileWriterGuard> file_writer;  // present when the log file was set up
  std::unique_ptr<ConsoleFlushGuard> console;
};

// On success, the guard when this call set logging up, or none when logging was already set up
// in this process (nothing is printed then). A failure says why set-up failed, e.g. the filter
// directives do not parse.
using InitLoggingResult = runtime::Result<std::optional<LoggingGuard>>;

InitLoggingResult init_logging(const LoggingContext& context = {});

// False when TOVRANE_LOG_TO_FILE is exactly "0" or "off" in any case; true otherwise
// (unset, not valid UTF-8, " 0", "false", "no", ...).
bool file_logging_enabled(const char* value);

// "<local data folder>/<identifier>/logs", else "<working directory>/logs", else nullopt.
std::optional<std::filesystem::path> log_directory(std::string_view identifier);

// The console output init_logging gives the pipeline: lines for the descriptor `fd` (standard
// output) behind a queue of their own, so that no caller waits for whoever reads it.
std::shared_ptr<LineSink> make_console_output(int fd);

// The subscriber init_logging installs; built separately so it can be tested without the
// process-wide state.
class Pipeline : public Subscriber {
 public:
  struct Options {
    Filter filter;
    ClockPtr clock;                             // null: the system clock
    std::shared_ptr<LineSink> console;          // null: no console output
    bool crash_layer = true;
    std::shared_ptr<NonBlockingWriter> file;    // null: no file output
    // The most the pages' console lines (kPageConsoleTarget) add to a day's log file; the rest of
    // the day's file stays the program's own.
    std::uint64_t page_console_bytes_per_day = kPageConsoleBytesPerDay;
  };
  static constexpr std::uint64_t kPageConsoleBytesPerDay = RollingFileWriter::kDefaultMaxFileBytes / 4;
  // How long flush waits for the file's writer.
  static constexpr std::chrono::milliseconds kFlushLimit{2000};

  explicit Pipeline(Options options);

  bool enabled(Level level, std::string_view target) const override;
  void on_event(const EventView& event) override;
  void flush() override;

 private:
  // Whether a line for the file may go in, with what is to be said about the pages' share.
  bool admit_to_file(const EventView& event, std::int64_t now, std::size_t bytes);

  Options options_;
  std::mutex share_mutex_;
  DailyShare page_console_share_;
};

}  // namespace tovrane::log
