#pragma once
// The wellness nudge being shown (or previewed), as the nudge card's page receives it, and the
// remembered state that keeps consecutive nudges varied and knows when the next one is due.
// Chosen from the nudge catalogue by the wellness-nudge surfaces and kept as the one active nudge.
#include "runtime/clock.h"
#include "settings/settings_enums.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// One per process, behind its own lock in the application state; never persisted.
struct WellnessNudgeState {
  // The last nudge the periodic task picked (previews leave it alone).
  std::optional<std::string> last_nudge_id;
  // The nudge the "wellness-nudge" page should show: set by every pick, preview included.
  std::optional<WellnessNudgePayload> active_nudge;
  // When the periodic task next evaluates.
  runtime::MonotonicClock::time_point next_due{};
  // When the periodic task last picked a nudge.
  std::optional<runtime::MonotonicClock::time_point> last_shown_at;
  // Raised by one (saturating) by every pick, preview included; each pick's nonce.
  std::uint64_t selection_counter = 0;
  std::optional<settings::WellnessNudgeCategory> last_category;
  // The categories enabled when set-up ran (the task reads the current settings at each tick).
  std::vector<settings::WellnessNudgeCategory> categories;
};

}  // namespace tovrane
