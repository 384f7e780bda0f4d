#pragma once
// What the main process and its page host tell each other about windows, as channel messages.
// No Qt here: both processes build it.
#include "shell/host.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tovrane::shell::channel {

// A window's configuration as the "create" message carries it, and back. Reading refuses a
// message whose members have the wrong types; members it does not know are ignored.
nlohmann::json window_config_json(const WindowConfig& config);
std::optional<WindowConfig> window_config_from(const nlohmann::json& message);

// The role's argument: "--page-host=<descriptor>", the descriptor of the host's end of the
// channel, inherited from the main process.
inline constexpr std::string_view kPageHostArgumentPrefix = "--page-host=";
// The descriptor a page-host argument names, if it names one (a decimal from 3 to 1023).
std::optional<int> page_host_descriptor(std::string_view argument);

}  // namespace tovrane::shell::channel
