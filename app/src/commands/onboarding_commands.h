#pragma once
// The onboarding commands: whether to show the wizard, opening its window, the page's readiness
// report, cancelling, and the wizard's two closing steps: applying the choices (stored and in
// force at once) and finishing (the window goes, and on a first run the timer starts).
#include "commands/command_services.h"
#include "commands/dispatcher.h"
#include "settings/settings.h"

#include <memory>
#include <optional>
#include <string>

namespace tovrane::commands {

// The settings with the seventeen choices laid over them and onboarding marked complete.
settings::AppSettings with_onboarding_choices(const settings::AppSettings& current,
                                              const settings::OnboardingSettings& choices);

runtime::Task<Outcome<void>> apply_onboarding_settings(std::shared_ptr<const CommandServices> services, AppHandle app,
                                                       std::shared_ptr<AppState> state,
                                                       settings::OnboardingSettings choices);
runtime::Task<Outcome<void>> finish_onboarding(std::shared_ptr<const CommandServices> services, AppHandle app,
                                               std::shared_ptr<AppState> state, std::optional<std::string> source);


}  // namespace tovrane::commands
