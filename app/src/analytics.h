#pragma once
// Product-analytics capture used by every module. Without a configured key nothing is sent.
#include <nlohmann/json.hpp>

#include <string_view>

namespace tovrane::analytics {

// Adds the standard properties and sends the event in the background; never blocks the caller.
void track_event(std::string_view name, nlohmann::json properties = nlohmann::json::object());

}  // namespace tovrane::analytics
