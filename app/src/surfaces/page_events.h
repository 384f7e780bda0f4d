#pragma once
// Every event the back end sends to the pages, declared once: the name it travels under, what it
// carries and how that is written. A sender names the event's type, emit<TimerUpdate>(shell,
// state), never the name itself. The pages hear the same list through the BackendEvents map of
// web/src/lib/backend-api.ts; a test of this module holds the two lists and the senders together.
#include "context/break_experience.h"
#include "runtime/break_type.h"
#include "settings/settings.h"
#include "shell/host.h"
#include "timer/break_scheduler_types.h"
#include "updates/update_records.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace tovrane::page_events {

using Json = nlohmann::ordered_json;

// The timer's state, each second and at every change.
struct TimerUpdate {
  static constexpr std::string_view kName = "timer-update";
  using Payload = TimerState;
  static Json json(const Payload& state);
};

// The seconds left before a break, while the countdown before it runs.
struct PreBreakWarning {
  static constexpr std::string_view kName = "pre-break-warning";
  struct Payload {
    BreakType kind = BreakType::Short;
    std::uint32_t remaining_seconds = 0;
  };
  // {"kind","remainingSeconds"}
  static Json json(const Payload& warning);
};

// The guided exercise of the running break, or null when there is none.
struct BreakExperienceUpdated {
  static constexpr std::string_view kName = "break-experience-updated";
  using Payload = std::optional<BreakExperiencePayload>;
  static Json json(const Payload& experience);
};

// Whether "No Interruptions" is now on.
struct NoInterruptionsChanged {
  static constexpr std::string_view kName = "no-interruptions-changed";
  using Payload = bool;
  static Json json(Payload enabled) { return enabled; }
};

// The settings record as stored. Its keys go out in alphabetical order at every depth, as they
// always have; the pages read it by key.
struct SettingsChanged {
  static constexpr std::string_view kName = "settings-changed";
  using Payload = settings::AppSettings;
  static Json json(const Payload& settings);
};

// The language tag the pages should now speak.
struct LocaleChanged {
  static constexpr std::string_view kName = "locale-changed";
  using Payload = std::string;
  static Json json(const Payload& locale) { return locale; }
};

// The settings section to open, as the tray asks for it ("statistics").
struct SettingsSectionRequested {
  static constexpr std::string_view kName = "settings-section-requested";
  using Payload = std::string;
  static Json json(const Payload& section) { return section; }
};

// The user closed the onboarding window; the page asks whether to leave. Carries null.
struct OnboardingCloseRequested {
  static constexpr std::string_view kName = "onboarding-close-requested";
  struct Payload {};
  static Json json(const Payload&) { return nullptr; }
};

// Onboarding was applied and finished, from a first run or a repeat from the settings.
struct OnboardingFinished {
  static constexpr std::string_view kName = "onboarding-finished";
  struct Payload {
    std::string source;
  };
  // {"source"}
  static Json json(const Payload& finished) { return Json{{"source", finished.source}}; }
};

// How far the download and installation of an update has come.
struct UpdateProgress {
  static constexpr std::string_view kName = "update-progress";
  using Payload = updates::UpdateDownloadProgress;
  static Json json(const Payload& progress) { return updates::to_json(progress); }
};

// What the last scheduled update check found.
struct UpdateStatusChanged {
  static constexpr std::string_view kName = "update-status-changed";
  using Payload = updates::UpdateStatus;
  static Json json(const Payload& status) { return updates::to_json(status); }
};

using AllEvents = std::tuple<TimerUpdate, PreBreakWarning, BreakExperienceUpdated, NoInterruptionsChanged,
                             SettingsChanged, LocaleChanged, SettingsSectionRequested, OnboardingCloseRequested,
                             OnboardingFinished, UpdateProgress, UpdateStatusChanged>;

// The wire names of AllEvents, in its order.
inline constexpr auto kEventNames = []<class... E>(std::tuple<E...>*) {
  return std::array<std::string_view, sizeof...(E)>{E::kName...};
}(static_cast<AllEvents*>(nullptr));

// Sends the event to every page. The one way the back end's own code speaks to the pages.
template <class E>
void emit(shell::ShellHost& shell, const typename E::Payload& payload) {
  shell.emit_event(E::kName, E::json(payload));
}

}  // namespace tovrane::page_events
