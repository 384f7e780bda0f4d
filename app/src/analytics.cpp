// Placeholder until the analytics client is built: events are dropped.
#include "analytics.h"

namespace tovrane::analytics {
void track_event(std::string_view, nlohmann::json) {}
}  // namespace tovrane::analytics
