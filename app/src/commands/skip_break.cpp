#include "commands/skip_break.h"

#include "surfaces/surface_steps.h"
#include "settings/settings_store.h"
#include "statistics/statistics.h"

#include <optional>

namespace tovrane::commands {

shell::Status skip_break_body(const AppHandle& app, AppState& state) {
  const settings::AppSettings current = settings::current_settings(*state.settings);
  if (current.break_discipline != settings::BreakDiscipline::Relaxed) {
    return shell::Status::failure(std::string(kSkipNotAllowed));
  }
  // The kind comes from the skip itself, so a break that ends or starts meanwhile on another
  // thread is never recorded in place of the one that was skipped.
  const std::optional<BreakType> skipped = state.scheduler->skip_phase(SkipSource::Unknown);
  if (skipped && state.statistics) {
    state.statistics->record_break(*skipped, statistics::BreakOutcome::Skipped);
  }
  default_surface_steps().hide_prebreak_ui(app);
  if (app.shell().has_window("light-break")) (void)app.shell().close("light-break");
  return shell::success();
}

}  // namespace tovrane::commands
