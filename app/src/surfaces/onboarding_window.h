#pragma once
// The first-run wizard's window, "onboarding": opening it at the route of its source, learning
// that its page has really loaded, and what a close request does. Once the page has reported
// ready a close is handed to the page (which asks the user); before that nobody could answer,
// so the window closes, and on a first run the application quits.
#include "context/app_handle.h"
#include "runtime/executor.h"
#include "runtime/required.h"
#include "shell/host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

inline constexpr std::string_view kOnboardingWindowLabel = "onboarding";
inline constexpr std::string_view kOnboardingLogTarget = "tovrane_lib::commands::onboarding";
inline constexpr std::chrono::seconds kOnboardingLoadTimeout{15};

enum class OnboardingSource { FirstRun, SettingsRepeat };

// "first_run" / "settings_repeat".
std::string_view onboarding_source_name(OnboardingSource source);
// "/onboarding?source=first_run" / "/onboarding?source=settings_repeat&repeat=1".
std::string_view onboarding_route(OnboardingSource source);
// Exactly "settings_repeat" is the repeat; every other text is the first run.
OnboardingSource onboarding_source_from(std::string_view source);
// Whether a route reported by the page is the route of `source`: paths equal once trailing "/"
// are removed, queries both absent or equal byte for byte, fragments ignored.
bool onboarding_route_matches(OnboardingSource source, std::string_view reported);

class OnboardingWindow {
 public:
  struct Options {
    // The load watchdog's wait.
    Required<std::function<runtime::Task<void>(std::chrono::milliseconds)>> sleep;
    // Flushes the crash reports before a quit.
    Required<std::function<void(std::chrono::milliseconds)>> flush_crash_reports;
    // The orderly shutdown with its reason.
    Required<std::function<void(const AppHandle&, std::string_view reason)>> request_shutdown;
  };

  struct Session {
    std::uint64_t generation = 0;
    std::optional<OnboardingSource> expected_source;
    bool ready = false;
  };

  explicit OnboardingWindow(Options options);

  // Creates or reuses the window, moves it to the source's route (beginning a session when it
  // navigated), shows and focuses it. Main thread only. Error texts are the shell's.
  shell::Status open(const AppHandle& app, std::string_view source);
  // A new session for the source, and its load watchdog.
  void begin_session(const AppHandle& app, OnboardingSource source);
  // The page's readiness report; ignored before any session and for another route.
  void mark_ready(std::string_view route);
  // The window-event handler of the "onboarding" window (other labels are ignored).
  void handle_window_event(const AppHandle& app, const std::string& label, shell::WindowEvent& event);

  Session session() const;

 private:
  runtime::Task<void> load_watchdog(AppHandle app, std::uint64_t generation, OnboardingSource source);
  runtime::Task<void> quit_after_unloaded_close(AppHandle app);

  const Options options_;
  mutable std::mutex mutex_;  // the session's three fields
  Session session_;
};

// The program's options: the runtime's timer, the crash-reporting client's flush, and the orderly
// shutdown start-up gives.
OnboardingWindow::Options program_onboarding_options(
    std::function<void(const AppHandle&, std::string_view reason)> request_shutdown);

}  // namespace tovrane
