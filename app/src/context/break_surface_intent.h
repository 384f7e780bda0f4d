#pragma once
// The record of the break surface being shown (or held back): which break it is for, how the
// request came about and how far the show-and-acknowledge handshake has got. Held optional in
// AppState::active_break_surface_intent; its operations belong to the break windows.
#include "timer/break_scheduler_types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

enum class BreakSurfaceSource : std::uint8_t { Automatic = 0, Manual = 1, NativeManual = 2 };
enum class BreakSurfaceStatus : std::uint8_t {
  Requested = 0,
  AcknowledgedVisible = 1,
  FallbackNotified = 2,
  SuppressedPending = 3,
  Retrying = 4,
  Failed = 5,
};

struct ActiveBreakSurfaceIntent {
  std::string token;
  std::uint64_t request_id = 0;
  BreakType kind = BreakType::Short;
  BreakSurfaceSource source = BreakSurfaceSource::Automatic;
  BreakSurfaceStatus status = BreakSurfaceStatus::Requested;
  std::optional<std::string> suppression_reason;
  std::uint32_t attempts = 0;
  bool operator==(const ActiveBreakSurfaceIntent&) const = default;
};

}  // namespace tovrane
