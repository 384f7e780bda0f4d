#pragma once
// The trail of crash-report breadcrumbs left by the wellness nudges: every one has the category
// "wellness_nudge" and the nudge's settings context and the nudge itself in fixed data keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/analytics_properties.h"
#include "diagnostics/crash_client.h"
#include "settings/settings.h"

namespace tovrane::crash {

inline constexpr std::string_view kWellnessNudgeCategory = "wellness_nudge";

// The breadcrumb: data "surface", then "position" and "locale" (settings given), "nudge_id",
// "category" and "is_preview" (nudge given), "reason", "unresolved_i18n_count" (each when given).
Breadcrumb wellness_nudge_breadcrumb(std::string_view message, const settings::AppSettings* settings,
                                     const analytics::NudgeFacts* nudge, std::optional<std::string_view> reason,
                                     std::optional<std::uint64_t> unresolved_i18n_count, BreadcrumbLevel level);

// Builds the breadcrumb and hands it to the client's breadcrumb call (discarded without a client).
void add_wellness_nudge_breadcrumb(std::string_view message, const settings::AppSettings* settings,
                                   const analytics::NudgeFacts* nudge, std::optional<std::string_view> reason,
                                   std::optional<std::uint64_t> unresolved_i18n_count, BreadcrumbLevel level);

}  // namespace tovrane::crash
