#pragma once
// What the wellness nudges reach beyond the application handle. Start-up builds it once
// (surfaces/wellness_nudges.h, program_wellness_nudge_environment) into the application's
// services; tests build their own.
#include "context/wellness_nudge.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/required.h"
#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

struct WellnessNudgeEnvironment {
  Required<std::shared_ptr<const runtime::MonotonicClock>> clock;
  Required<std::function<void(std::string_view name, nlohmann::json properties)>> track;
  // A breadcrumb of the category "wellness_nudge".
  Required<std::function<void(std::string_view message, const settings::AppSettings* settings,
                              const WellnessNudgePayload* nudge, std::optional<std::string_view> reason,
                              std::optional<std::uint64_t> unresolved_count, bool warning)>>
      breadcrumb;
  // The back end's message for an id in a locale; the id itself when it has none.
  Required<std::function<std::string(std::string_view locale, std::string_view message_id)>> translate;
  // The wait between ticks.
  Required<std::function<runtime::Task<void>(std::chrono::milliseconds)>> sleep;
};

}  // namespace tovrane
