// The program's wiring records hold only required members (runtime/required.h): none of them can
// be made with a member left out, so start-up has nothing to check before it uses one.
#include "app/lifecycle.h"
#include "app/page_services.h"
#include "app/setup.h"
#include "commands/command_services.h"
#include "commands/shortcut_actions.h"
#include "commands/update_schedule.h"
#include "context/break_windows_environment.h"
#include "context/wellness_nudge_environment.h"
#include "surfaces/onboarding_window.h"
#include "surfaces/surface_steps.h"
#include "tray/tray.h"

#include <type_traits>

namespace tovrane {
namespace {

template <class... Records>
constexpr bool none_default_constructible = (!std::is_default_constructible_v<Records> && ...);

static_assert(none_default_constructible<SetupSteps, PageServiceInstallers, Lifecycle::Options, SurfaceSteps,
                                         OnboardingWindow::Options, BreakWindowsEnvironment, WellnessNudgeEnvironment,
                                         TrayEnvironment, ShortcutEnvironment, commands::CommandServices,
                                         commands::UpdateSchedule::Options>);

}  // namespace
}  // namespace tovrane
