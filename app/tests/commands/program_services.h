#pragma once
// The program's own command services for a test, on a fresh onboarding window and nudge state of
// the test's own (start-up shares them with its set-up steps; a test has no set-up).
#include "commands/command_services.h"
#include "commands/shortcut_actions.h"
#include "diagnostics/analytics.h"
#include "context/app_state.h"
#include "surfaces/onboarding_window.h"

#include <memory>

namespace tovrane::testing {

inline std::shared_ptr<const commands::CommandServices> program_command_services_for_test(
    std::shared_ptr<Locked<WellnessNudgeState>> nudge_state = std::make_shared<Locked<WellnessNudgeState>>()) {
  // A close before the page is ready asks the shell to end, as the program's shutdown would.
  auto onboarding = std::make_shared<OnboardingWindow>(
      program_onboarding_options([](const AppHandle& app, std::string_view) { app.shell().exit(0); }));
  auto client = analytics::program_analytics_client();
  auto shortcuts = program_shortcut_environment(analytics::analytics_sink(client));
  return commands::program_command_services(
      {std::move(client), std::move(onboarding), std::move(nudge_state), std::move(shortcuts)});
}

}  // namespace tovrane::testing
