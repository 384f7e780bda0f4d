#pragma once
// Structured log events: level, target (a module path such as "tovrane_lib::settings"),
// message and named fields. Every module logs through these calls; what happens to an
// event (filter, console, daily JSON file, crash-report layer) is decided by the
// subscriber that init_logging installs. Before that, events are dropped.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrane::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Named fields in the order they were given; values are JSON so numbers stay numbers.
using Fields = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// True when the installed filter lets an event of this level and target through.
// Callers may skip building expensive fields when it is false.
bool enabled(Level level, std::string_view target);

// Emits one event through the installed subscriber (no-op when none is installed
// or the filter rejects it).
void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Trace, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Debug, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Info, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Warn, target, message, std::move(fields));
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Error, target, message, std::move(fields));
}

// Waits, a bounded time, until the events emitted so far are written out, the log file included.
// For an event the end of the process follows at once: the file is written by a thread of its own,
// which an abort does not wait for.
void flush();

// The target of the lines pages write to their console. A page can write them without end, so
// they have a share of the day's log file of their own.
inline constexpr std::string_view kPageConsoleTarget = "tovrane_lib::webview";

// Entry point for records of the desktop shell's own log facility (Qt's message handler).
// The record is filtered and written under its own target, and reaches the crash-report
// layer under the target "log" with its own target in the field "log.target".
void bridge_plain_record(Level level, std::string_view target, std::string_view message);

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
// Defined here so that the page module, which writes through the main process and has no
// logging library of its own, names levels the same way.
inline std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

}  // namespace tovrane::log
