#pragma once
// Where a module hands its product-analytics events: the event name and its properties. The
// modules below diagnostics take one from whoever builds them, so they never reach the
// analytics client themselves; an empty sink drops the events.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrane {

using AnalyticsSink = std::function<void(std::string_view name, nlohmann::json properties)>;

}  // namespace tovrane
