// The log as the page host's module sees it: every event goes to the main process, which filters
// it and writes it to the program's one log. Built into the page module only, in place of the
// logging library (whose writer belongs to the main process).
#include "logging/logging.h"

#include <cstdio>
#include <functional>
#include <string>

namespace tovrane::log {

namespace {
std::function<void(Level, std::string_view, std::string_view, const Fields&, bool)>& sink() {
  static std::function<void(Level, std::string_view, std::string_view, const Fields&, bool)> s;
  return s;
}
}  // namespace

void set_page_host_log_sink(std::function<void(Level, std::string_view, std::string_view, const Fields&, bool)> s) {
  sink() = std::move(s);
}

bool enabled(Level, std::string_view) { return static_cast<bool>(sink()); }

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  if (sink()) sink()(level, target, message, fields, false);
}

void bridge_plain_record(Level level, std::string_view target, std::string_view message) {
  if (sink()) sink()(level, target, message, {}, true);
}

}  // namespace tovrane::log
