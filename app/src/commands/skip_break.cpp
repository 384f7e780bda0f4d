#include "commands/skip_break.h"

#include "surfaces/surface_steps.h"
#include "settings/settings_store.h"
#include "statistics/statistics.h"

#include <optional>

namespace tovrane::commands {

namespace {

// The kind of the break the skip is about, read before anything changes.
std::optional<statistics::BreakType> skipped_kind(const BreakScheduler& scheduler) {
  const TimerState snapshot = scheduler.get_state();
  switch (snapshot.state) {
    case TimerPhase::LongBreak: return statistics::BreakType::Long;
    case TimerPhase::ShortBreak: return statistics::BreakType::Short;
    case TimerPhase::Working: {
      const std::uint32_t every = scheduler.get_config().breaks_until_long;
      if (every == 0) return statistics::BreakType::Short;
      const bool is_long = (static_cast<std::uint64_t>(snapshot.breaks_completed) + 1) % every == 0;
      return is_long ? statistics::BreakType::Long : statistics::BreakType::Short;
    }
    default: return std::nullopt;
  }
}

}  // namespace

shell::Status skip_break_body(const AppHandle& app, AppState& state) {
  const settings::AppSettings current = settings::current_settings(*state.settings);
  if (current.break_discipline != settings::BreakDiscipline::Relaxed) {
    return shell::Status::failure(std::string(kSkipNotAllowed));
  }
  const auto kind = skipped_kind(*state.scheduler);
  state.scheduler->skip_phase(SkipSource::Unknown);
  if (kind && state.statistics) state.statistics->record_break(*kind, statistics::BreakOutcome::Skipped);
  default_surface_steps().hide_prebreak_ui(app);
  if (app.shell().has_window("light-break")) (void)app.shell().close("light-break");
  return shell::success();
}

}  // namespace tovrane::commands
