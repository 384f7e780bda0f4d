#include "logging/logging_init.h"

#include "runtime/ascii.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "logging/logging_dotenv.h"
#include "logging/logging_format.h"

namespace tovrane::log {
namespace {

std::atomic<bool> g_logging_initialised{false};

// The guard is held until the process ends, so its release never writes out the last queued
// lines; a normal exit does it here instead. Standard output gets a bounded wait only: a reader
// that stopped reading must not keep the process from ending.
std::mutex g_exit_mutex;
std::weak_ptr<NonBlockingWriter> g_writer_at_exit;
std::weak_ptr<LineSink> g_console_at_exit;

void drain_file_writer_at_exit() {
  std::shared_ptr<NonBlockingWriter> writer;
  std::shared_ptr<LineSink> console;
  {
    std::lock_guard lock(g_exit_mutex);
    writer = g_writer_at_exit.lock();
    console = g_console_at_exit.lock();
  }
  if (console) console->flush();
  if (writer) writer->shutdown();
}

void print_stderr(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

struct FileSetUp {
  std::shared_ptr<NonBlockingWriter> writer;
};

std::optional<FileSetUp> set_up_file(const LoggingContext& context, const ClockPtr& clock) {
  const auto directory = log_directory(context.identifier);
  if (!directory) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*directory, ec);
  if (ec) {
    print_stderr("Failed to create log directory " + directory->string() + ": " + ec.message());
    return std::nullopt;
  }
  auto rolling = std::make_unique<RollingFileWriter>(*directory, log_file_prefix(context.identifier), clock);
  if (auto opened = rolling->open_current(); !opened) {
    print_stderr("Failed to open log file in " + directory->string() + ": " + opened.error());
    return std::nullopt;
  }
  return FileSetUp{std::make_shared<NonBlockingWriter>(std::move(rolling))};
}

}  // namespace

bool file_logging_enabled(const char* value) {
  if (value == nullptr || !is_valid_utf8(value)) return true;
  const std::string_view v(value);
  if (v == "0") return false;
  if (v.size() != 3) return true;
  return ascii::lower(v) != "off";
}

std::optional<std::filesystem::path> log_directory(std::string_view identifier) {
  if (auto root = paths::local_data_root()) return *root / std::string(identifier) / "logs";
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec || cwd.empty()) return std::nullopt;
  return cwd / "logs";
}

std::shared_ptr<LineSink> make_console_output(int fd) {
  return std::make_shared<QueuedLineSink>(std::make_unique<ConsoleSink>(fd), Pipeline::kFlushLimit);
}

Pipeline::Pipeline(Options options)
    : options_(std::move(options)), page_console_share_(options_.page_console_bytes_per_day) {
  if (!options_.clock) options_.clock = runtime::system_wall_clock();
}

bool Pipeline::admit_to_file(const EventView& event, std::int64_t now, std::size_t bytes) {
  constexpr std::string_view kLoggingTarget = "tovrane_lib::logging";
  std::lock_guard lock(share_mutex_);
  if (auto past = page_console_share_.roll(now)) {
    options_.file->push(format_json_line(now, Level::Warn, kLoggingTarget,
                                         "Page console lines over their share of the day's log file were dropped",
                                         {{"date", past->date}, {"lines", past->lines}}));
  }
  if (event.target != kPageConsoleTarget) return true;
  switch (page_console_share_.take(now, bytes)) {
    case DailyShare::Verdict::Admitted: return true;
    case DailyShare::Verdict::Reached:
      options_.file->push(format_json_line(
          now, Level::Warn, kLoggingTarget,
          "Page console lines reached their share of the day's log file; the day's later ones are dropped",
          {{"max_bytes", page_console_share_.bytes_per_day()}}));
      return false;
    case DailyShare::Verdict::Refused: return false;
  }
  return false;
}

void Pipeline::flush() {
  if (options_.console) options_.console->flush();
  if (options_.file) options_.file->flush(kFlushLimit);
}

bool Pipeline::enabled(Level level, std::string_view target) const {
  return options_.filter.enabled(level, target);
}

void Pipeline::on_event(const EventView& given) {
  // Every output gets the event with its long values cut; a copy is made only when one is.
  const std::optional<std::string> message = cut_long_text(given.message);
  std::optional<Fields> fields;
  for (std::size_t i = 0; i < given.fields.size(); ++i) {
    auto cut = cut_long_value(given.fields[i].second);
    if (!cut) continue;
    if (!fields) fields = given.fields;
    (*fields)[i].second = std::move(*cut);
  }
  const EventView e{given.level, given.target, message ? std::string_view(*message) : given.message,
                    fields ? *fields : given.fields, given.bridged};
  const std::int64_t now = options_.clock->now();
  // A page's console line is the first to go where an output falls behind.
  const bool page_console = e.target == kPageConsoleTarget;
  if (options_.console) {
    const std::string line = format_console_line(now, e.level, e.target, e.message, e.fields);
    if (page_console) {
      options_.console->write_sheddable_line(line);
    } else {
      options_.console->write_line(line);
    }
  }
  if (options_.crash_layer) route_to_crash_reporting(e.level, e.target, e.message, e.fields, e.bridged);
  if (options_.file) {
    std::string line = format_json_line(now, e.level, e.target, e.message, e.fields);
    if (admit_to_file(e, now, line.size() + 1)) {
      options_.file->push(std::move(line),
                          page_console ? NonBlockingWriter::Line::Sheddable : NonBlockingWriter::Line::Own);
    }
  }
}

InitLoggingResult init_logging(const LoggingContext& context) {
  // Once per process; a second call does nothing at all.
  if (g_logging_initialised.load()) return std::optional<LoggingGuard>{};

  // A .env file may set the variables read below, so it comes first.
  load_dotenv_if_enabled();

  // Lines written through the plain logging calls reach the same pipeline once it exists.
  if (context.install_plain_log_bridge) {
    if (auto installed = context.install_plain_log_bridge(); !installed) {
      print_stderr("[logging] Plain log bridge not installed: " + installed.error());
    }
  }

  // Released on every early return below, which shuts crash reporting down again.
  CrashReportingGuard crash = init_crash_reporting();

  const std::string directives = choose_directives(std::getenv(std::string(kLogFilterVariable).c_str()));
  std::string parse_error;
  auto filter = Filter::parse(directives, &parse_error);
  if (!filter) return runtime::failure(std::move(parse_error));

  const ClockPtr clock = context.clock ? context.clock : runtime::system_wall_clock();

  std::shared_ptr<NonBlockingWriter> file_writer;
  if (file_logging_enabled(std::getenv("TOVRANE_LOG_TO_FILE"))) {
    if (auto file = set_up_file(context, clock)) file_writer = file->writer;
  }
  // Stops the writer thread on every early return.
  auto file_guard = file_writer ? std::make_unique<FileWriterGuard>(file_writer) : nullptr;

  // Asked before installing ours, to tell another library's subscriber from a race with ours.
  const bool subscriber_existed = global_subscriber_installed();

  Pipeline::Options options;
  options.filter = std::move(*filter);
  options.clock = clock;
  auto console = make_console_output(1);
  options.console = console;
  options.crash_layer = true;
  options.file = file_writer;
  auto pipeline = std::make_shared<Pipeline>(std::move(options));

  if (!try_set_global_subscriber(pipeline)) {
    const std::string error = "a global log subscriber has already been set";
    if (g_logging_initialised.load()) return std::optional<LoggingGuard>{};
    if (subscriber_existed) {
      print_stderr("[logging] Global log subscriber already installed; skipping logging set-up: " + error);
      return std::optional<LoggingGuard>{};
    }
    if (!global_subscriber_installed()) return runtime::failure(error);
    print_stderr("[logging] Log compatibility layer already initialized; continuing: " + error);
  }

  // Two callers racing past the first check: only one may hand out a guard.
  if (g_logging_initialised.exchange(true)) {
    return runtime::failure(std::string("the log subscriber is already initialized"));
  }

  {
    std::lock_guard lock(g_exit_mutex);
    g_writer_at_exit = file_writer;
    g_console_at_exit = console;
  }
  std::atexit(drain_file_writer_at_exit);

  std::optional<LoggingGuard> guard(std::in_place);
  guard->crash_reporting = std::move(crash);
  guard->file_writer = std::move(file_guard);
  guard->console = std::make_unique<ConsoleFlushGuard>(console);
  return guard;
}

}  // namespace tovrane::log
