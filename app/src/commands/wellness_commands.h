#pragma once
// The wellness-nudge commands: the nudge page loads its nudge, reports that its details were
// opened and that it was closed; the settings window shows a preview nudge at once. A preview
// is told apart everywhere by its own analytics event names and "is_preview".
#include "commands/command_services.h"
#include "commands/dispatcher.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace tovrane::commands {

inline constexpr std::string_view kAppStateUnavailable = "App state unavailable";
inline constexpr std::string_view kNoPreviewPayload = "No wellness nudge preview payload available";

// "0-2", "3-5", "6-15", "16-60" or "60+".
std::string_view seconds_visible_bucket(std::uint64_t seconds);
// The page's form of the nudge.
nlohmann::ordered_json wellness_nudge_json(const WellnessNudgePayload& nudge);


}  // namespace tovrane::commands
