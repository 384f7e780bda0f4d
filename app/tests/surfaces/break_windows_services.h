#pragma once
// The services a test application needs for its break windows and wellness nudges: the
// program's own environments for them, as start-up builds them (for a shell that draws no
// native windows).
#include "context/shell_services.h"
#include "diagnostics/analytics.h"
#include "statistics/statistics.h"
#include "surfaces/break_windows.h"
#include "surfaces/wellness_nudges.h"

namespace tovrane::testing {

// The program's analytics, as start-up builds them.
inline AnalyticsSink program_analytics() { return analytics::analytics_sink(analytics::program_analytics_client()); }

// The statistics' clock, calendar and analytics, as start-up builds them; the saves are written
// by the thread that makes the change unless a runner is given.
inline statistics::StatisticsContext program_statistics_context(runtime::SaveQueue::Runner run_save = {}) {
  return statistics::StatisticsContext::system(program_analytics(), std::move(run_save));
}

inline ShellServices with_surface_environments(ShellServices services = {}) {
  services.break_windows = program_break_windows_environment(nullptr);
  services.wellness_nudges = program_wellness_nudge_environment(program_analytics());
  return services;
}

}  // namespace tovrane::testing
