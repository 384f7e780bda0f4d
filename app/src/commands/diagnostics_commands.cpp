// Commands of the analytics and crash-report integration: the anonymous id and build metadata
// the pages' own analytics use, and the test report of the back end.
#include "analytics.h"
#include "commands/dispatcher.h"
#include "crash_reporting.h"

namespace tovrane::commands {

void register_diagnostics_commands(CommandTable& t) {
  // S: none -> text
  t.add_sync("get_analytics_id", []() -> Outcome<nlohmann::ordered_json> {
    return nlohmann::ordered_json(analytics::get_analytics_id());
  });
  // S: none -> AnalyticsMetadata
  t.add_sync("get_analytics_metadata", []() -> Outcome<nlohmann::ordered_json> {
    return analytics::get_analytics_metadata().to_json();
  });
  // S: none -> null
  t.add_sync("test_sentry_error", []() -> Outcome<void> {
    crash::test_sentry_error();
    return done();
  });
}

}  // namespace tovrane::commands
