#pragma once
// The guided-break experience chosen for the running break, held optional in
// AppState::break_experience; chosen from the guided-break catalogue by the break surfaces.
#include "settings/settings_enums.h"
#include "timer/break_scheduler_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

struct BreakExperiencePayload {
  std::string experience_id;
  settings::GuidedBreakCategory category = settings::GuidedBreakCategory::Movement;
  BreakType break_kind = BreakType::Short;
  std::string duration_bucket;  // "micro", "short" or "long"
  std::string teaser_key;
  std::uint64_t selection_nonce = 0;
  std::vector<std::string> candidate_ids;
  bool operator==(const BreakExperiencePayload&) const = default;
};

}  // namespace tovrane
