#pragma once
// The guided-break experience chosen for the running break, and the one guided-break state of
// the process (AppState::guided_break_state): the active pick plus what the next pick must
// avoid. Chosen from the guided-break catalogue by the break surfaces.
#include "settings/settings_enums.h"
#include "timer/break_scheduler_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

// The length class of a break: below 91 s micro, below 301 s short, otherwise long.
enum class GuidedBreakDurationBucket : std::uint8_t { Micro = 0, Short = 1, Long = 2 };

struct BreakExperiencePayload {
  std::string experience_id;
  settings::GuidedBreakCategory category = settings::GuidedBreakCategory::Movement;
  BreakType break_kind = BreakType::Short;
  GuidedBreakDurationBucket duration_bucket = GuidedBreakDurationBucket::Micro;
  std::string teaser_key;
  std::uint64_t selection_nonce = 0;
  // Every candidate of the selection that made this pick, in catalogue order.
  std::vector<std::string> candidate_ids;
  bool operator==(const BreakExperiencePayload&) const = default;
};

struct GuidedBreakState {
  std::optional<BreakExperiencePayload> current;
  // The last pick, kept when `current` is cleared so the next break avoids it. Both set or
  // both unset.
  std::optional<std::string> last_experience_id;
  std::optional<settings::GuidedBreakCategory> last_category;
  // Raised by every selection and every move to the next suggestion; its new value is the
  // pick's nonce.
  std::uint64_t selection_counter = 0;
  bool operator==(const GuidedBreakState&) const = default;
};

}  // namespace tovrane
