#pragma once
// The wellness nudge being shown (or previewed), as the nudge card's page receives it. Chosen
// from the nudge catalogue by the wellness-nudge surfaces and kept as the one active nudge.
#include "settings/settings_enums.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

struct WellnessNudgePayload {
  std::string id;  // "movement_shoulder_roll", ...
  settings::WellnessNudgeCategory category = settings::WellnessNudgeCategory::Movement;
  std::string title_key;
  std::string body_key;
  std::optional<std::string> detail_key;
  std::uint32_t auto_dismiss_seconds = 0;
  std::uint64_t selection_nonce = 0;
  bool is_preview = false;
  bool operator==(const WellnessNudgePayload&) const = default;
};

}  // namespace tovrane
