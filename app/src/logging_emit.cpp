// Placeholder dispatch until the subscriber is built; replaced by the logging module.
#include "logging.h"

namespace tovrane::log {
bool enabled(Level, std::string_view) { return false; }
void event(Level, std::string_view, std::string_view, Fields) {}
}  // namespace tovrane::log
