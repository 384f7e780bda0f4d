/*
 * Builds the breadcrumb for a wellness nudge and passes it to add_breadcrumb. Building is separate
 * from adding, so the content can be had without recording anything.
 */
#include "diagnostics/crash_breadcrumbs.h"

#include "diagnostics/crash_reporting.h"

namespace tovrane::crash {

// Null pointers and empty optionals mean "not known": their keys are left out, never written as
// null.
Breadcrumb wellness_nudge_breadcrumb(std::string_view message, const settings::AppSettings* settings,
                                     const analytics::NudgeFacts* nudge, std::optional<std::string_view> reason,
                                     std::optional<std::uint64_t> unresolved_i18n_count, BreadcrumbLevel level) {
  Breadcrumb crumb;
  crumb.category = std::string(kWellnessNudgeCategory);
  crumb.message = std::string(message);
  crumb.level = level;
  auto& data = crumb.data;
  data["surface"] = "webview";
  if (settings) {
    data["position"] = std::string(settings::json_name(settings->wellness_nudge_position));
    data["locale"] = settings->locale;
  }
  if (nudge) {
    data["nudge_id"] = nudge->id;
    data["category"] = std::string(settings::json_name(nudge->category));
    data["is_preview"] = nudge->is_preview;
  }
  if (reason) data["reason"] = std::string(*reason);
  // The test is for presence, not value, so a count of 0 is still recorded; likewise an empty
  // reason above.
  if (unresolved_i18n_count) data["unresolved_i18n_count"] = *unresolved_i18n_count;
  return crumb;
}

void add_wellness_nudge_breadcrumb(std::string_view message, const settings::AppSettings* settings,
                                   const analytics::NudgeFacts* nudge, std::optional<std::string_view> reason,
                                   std::optional<std::uint64_t> unresolved_i18n_count, BreadcrumbLevel level) {
  add_breadcrumb(wellness_nudge_breadcrumb(message, settings, nudge, reason, unresolved_i18n_count, level));
}

}  // namespace tovrane::crash
