/*
 * Opens the onboarding window at the route for its source and keeps one session, which records the
 * expected source and whether its page has reported in. open() begins a session when a navigation
 * starts, begin_session() spawns a timed check on it, and mark_ready() sets the flag that both the
 * timed check and the close handler read. The mutex is released before any logging, shell call or
 * spawn. The spawned tasks use a plain this pointer, so the object must outlive them.
 */
#include "surfaces/onboarding_window.h"

#include "context/app_state.h"
#include "diagnostics/crash_reporting.h"
#include "logging/logging.h"
#include "surfaces/page_events.h"
#include "surfaces/routes.h"

#include <utility>

namespace tovrane {

namespace {

constexpr std::string_view kOnboardingWindowTarget = kOnboardingLogTarget;

// The result is a view into the caller's text and lives no longer than that text. A path made only
// of slashes becomes empty, and the emptiness test keeps back() from being called then.
std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The window's address for a log line, or the reason it cannot be read.
std::string window_url(const AppHandle& app) {
  auto url = app.shell().current_url(kOnboardingWindowLabel);
  return url ? url.value() : url.error();
}

}  // namespace

std::string_view onboarding_source_name(OnboardingSource source) {
  return source == OnboardingSource::SettingsRepeat ? "settings_repeat" : "first_run";
}

std::string_view onboarding_route(OnboardingSource source) {
  return source == OnboardingSource::SettingsRepeat ? "/onboarding?source=settings_repeat&repeat=1"
                                                    : "/onboarding?source=first_run";
}

// A misspelt or empty source therefore gets the first-run treatment too, including the quit when
// its window is closed too early.
OnboardingSource onboarding_source_from(std::string_view source) {
  return source == "settings_repeat" ? OnboardingSource::SettingsRepeat : OnboardingSource::FirstRun;
}

bool onboarding_route_matches(OnboardingSource source, std::string_view reported) {
  // Both sides are split the same way. For example, "/onboarding/?source=first_run" matches the
  // first run, but "/onboarding?source=settings_repeat" does not match the repeat, whose query
  // also carries "&repeat=1".
  const SplitRoute expected = split_route(onboarding_route(source));
  const SplitRoute got = split_route(reported);
  return without_trailing_slashes(expected.path) == without_trailing_slashes(got.path) && expected.query == got.query;
}

OnboardingWindow::Options program_onboarding_options(
    std::function<void(const AppHandle&, std::string_view reason)> request_shutdown) {
  return {
      .sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
      .flush_crash_reports = [](std::chrono::milliseconds timeout) { crash::flush_crash_reports(timeout); },
      .request_shutdown = std::move(request_shutdown),
  };
}

OnboardingWindow::OnboardingWindow(Options options) : options_(std::move(options)) {}

// Hands out a copy taken under the lock, so the three fields belong to the same moment.
OnboardingWindow::Session OnboardingWindow::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

shell::Status OnboardingWindow::open(const AppHandle& app, std::string_view source_text) {
  shell::ShellHost& shell = app.shell();
  const OnboardingSource source = onboarding_source_from(source_text);
  const std::string route(onboarding_route(source));

  if (!shell.has_window(kOnboardingWindowLabel)) {
    shell::WindowConfig config;
    config.label = std::string(kOnboardingWindowLabel);
    config.url = "/onboarding";
    config.title = "Welcome to Tovrane";
    config.size = {800, 680};
    config.centered = true;
    // Stays hidden until the navigation has started, so an open that fails before then puts
    // nothing on screen.
    config.visible = false;
    if (shell::Status built = shell.create_window(config); !built) return built;
    // The window-event handler is the process's listener for this label (handle_window_event).
    auto navigated = navigate_window_to_route(shell, kOnboardingWindowLabel, route);
    if (!navigated) {
      log::warn(kOnboardingWindowTarget, "Failed to navigate new onboarding window",
                {{"error", navigated.error()}, {"route", route}});
      return shell::Status::failure(navigated.error());
    }
    // A new window gets a session whichever navigation value came back. It begins before show(),
    // so a close request on the visible window finds the session of this page and not an older
    // one.
    begin_session(app, source);
    log::debug(kOnboardingWindowTarget,
               navigated.value() == Navigation::Navigated ? "New onboarding window navigation initiated"
                                                          : "New onboarding window already at requested route",
               {{"route", route}});
    if (shell::Status shown = shell.show(kOnboardingWindowLabel); !shown) return shown;
    if (shell::Status focused = shell.set_focus(kOnboardingWindowLabel); !focused) {
      log::warn(kOnboardingWindowTarget, "Failed to focus new onboarding window", {{"error", focused.error()}});
    }
    return shell::success();
  }

  // A reused window is shown before it navigates, so if the navigation fails it is still visible,
  // with its old session untouched.
  if (shell::Status shown = shell.show(kOnboardingWindowLabel); !shown) return shown;
  if (shell::Status focused = shell.set_focus(kOnboardingWindowLabel); !focused) {
    log::warn(kOnboardingWindowTarget, "Failed to focus onboarding window", {{"error", focused.error()}});
  }
  auto navigated = navigate_window_to_route(shell, kOnboardingWindowLabel, route);
  if (!navigated) {
    log::warn(kOnboardingWindowTarget, "Failed to navigate onboarding window",
              {{"error", navigated.error()}, {"route", route}});
    return shell::Status::failure(navigated.error());
  }
  if (navigated.value() == Navigation::Navigated) {
    // Only a real navigation may reset readiness. If the page stayed, it may have sent its report
    // already, and a fresh session would wait for one that never comes.
    begin_session(app, source);
    log::debug(kOnboardingWindowTarget, "Onboarding window navigation initiated", {{"route", route}});
  } else {
    // The page already there keeps its session, ready or not.
    log::debug(kOnboardingWindowTarget, "Onboarding window already at requested route", {{"route", route}});
  }
  return shell::success();
}

void OnboardingWindow::begin_session(const AppHandle& app, OnboardingSource source) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // The number tells sessions apart. If a first run gets 1 and a repeat gets 2 within the
    // timeout, the first watchdog wakes, finds 2 instead of 1 and ends silently.
    generation = ++session_.generation;
    session_.expected_source = source;
    session_.ready = false;
  }
  // The lambda only calls the coroutine and passes copies as parameters. The coroutine's frame
  // keeps those, so they stay valid after this call has returned.
  app.executor().spawn([this, app, generation, source] { return load_watchdog(app, generation, source); },
                       "onboarding_load_watchdog");
}

runtime::Task<void> OnboardingWindow::load_watchdog(AppHandle app, std::uint64_t generation, OnboardingSource source) {
  co_await options_.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kOnboardingLoadTimeout));
  bool still_waiting = false;
  {
    std::lock_guard lock(mutex_);
    still_waiting = session_.generation == generation && !session_.ready;
  }
  // A window that went away during the wait is not a load failure. Otherwise the watchdog only
  // logs: the session stays open, and a late report can still make it ready.
  if (!still_waiting || !app.shell().has_window(kOnboardingWindowLabel)) co_return;
  log::error(kOnboardingWindowTarget, "Onboarding window frontend did not load",
             {{"source", std::string(onboarding_source_name(source))},
              {"url", window_url(app)},
              {"timeout_secs", kOnboardingLoadTimeout.count()}});
}

void OnboardingWindow::mark_ready(std::string_view route) {
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    if (!session_.expected_source) return;
    // The report carries no generation, so the route ties it to the session. After a switch to the
    // repeat, a late "/onboarding?source=first_run" is refused and leaves the ready flag as it
    // was.
    accepted = onboarding_route_matches(*session_.expected_source, route);
    if (accepted) session_.ready = true;
  }
  if (accepted) {
    log::debug(kOnboardingWindowTarget, "Onboarding frontend ready", {{"route", std::string(route)}});
  } else {
    log::debug(kOnboardingWindowTarget, "Ignoring readiness from a superseded onboarding page",
               {{"route", std::string(route)}});
  }
}

void OnboardingWindow::handle_window_event(const AppHandle& app, const std::string& label, shell::WindowEvent& event) {
  if (label != kOnboardingWindowLabel || event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  // During a shutdown the window simply closes; nobody is asked and nothing more is requested.
  if (auto state = app.state(); state && state->is_shutdown_requested()) return;

  bool ready = false;
  OnboardingSource source = OnboardingSource::FirstRun;
  {
    std::lock_guard lock(mutex_);
    ready = session_.ready;
    // Before any session there is no source and the flag is false, so a close then counts as an
    // unready first run.
    source = session_.expected_source.value_or(OnboardingSource::FirstRun);
  }
  if (ready) {
    // The page asks the user; it closes or destroys the window itself when the user confirms.
    event.prevent_close();
    page_events::emit<page_events::OnboardingCloseRequested>(app.shell(), {});
    return;
  }
  // Nobody could answer a close before the page is ready: the window goes, and without the
  // wizard a first run has nothing to go on with.
  log::error(kOnboardingWindowTarget, "Onboarding window closed before its frontend loaded",
             {{"source", std::string(onboarding_source_name(source))}, {"url", window_url(app)}});
  if (source == OnboardingSource::SettingsRepeat) return;
  // The flush may take a while, so it runs in a task and the handler returns at once, letting the
  // close go ahead.
  app.executor().spawn([this, app] { return quit_after_unloaded_close(app); }, "quit_after_unloaded_onboarding_close");
}

runtime::Task<void> OnboardingWindow::quit_after_unloaded_close(AppHandle app) {
  // The job holds its own copy of the flush function and gives it a limit of two seconds,
  // converted to 2000 milliseconds.
  auto flush = [flush_reports = options_.flush_crash_reports] { flush_reports(std::chrono::seconds(2)); };
  try {
    co_await app.executor().run_blocking(std::move(flush));
  } catch (...) {
    // A failed flush must not keep the application from quitting.
  }
  // Standing after the try block, this runs whether the flush succeeded or threw, and not before
  // it has ended.
  options_.request_shutdown(app, "onboarding_closed_without_frontend");
}

}  // namespace tovrane
