#pragma once
// How the process ends: the window-event listeners that turn close requests on the break
// windows, the settings window and the mini panel into hides; the run-event handler that turns
// the event loop's exit request into the ordered shutdown; and the shutdown itself, a one-shot
// request followed by a clean-up task that stops the scheduler, hides every window in a fixed
// order, waits 120 ms and exits with code 0.
#include "app_handle.h"
#include "runtime/executor.h"
#include "shell/host.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovrane {

// The break-surface operations the clean-up runs (their bodies belong to the break surfaces).
// An operation that is not set is skipped; its step and breadcrumb still happen.
struct SurfaceSteps {
  std::function<shell::Status(const AppHandle&)> conceal_overlay_windows;
  std::function<void(const AppHandle&)> conceal_break_overlay_previews;  // never fails
  std::function<shell::Status(const AppHandle&)> close_light_break_window;
  std::function<shell::Status(const AppHandle&)> close_wellness_nudge_window;
  std::function<shell::Status(const AppHandle&)> hide_light_break_preview;
  std::function<void(const AppHandle&)> hide_prebreak_ui;  // never fails
};

// The window operations of those steps as far as they are plain window work.
SurfaceSteps default_surface_steps();

// A break-surface label begins "overlay-", "overlay-preview-" or "posture-" (and is at least 8
// bytes long), or is exactly "mini-panel".
bool is_break_surface_label(std::string_view label);
// A break-surface label on the platform "windows".
bool is_concealable_label(std::string_view platform, std::string_view label);

class Lifecycle {
 public:
  struct Options {
    // The clean-up's wait before the exit; the runtime's timer unless replaced (tests).
    std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep;
    // Ends the process at once; end_process_now unless replaced (tests).
    std::function<void(int code)> end_process;
    SurfaceSteps surfaces = default_surface_steps();
  };

  Lifecycle(AppHandle app, Options options);

  // --- window events and run events -------------------------------------------------------------
  void handle_transient_window_event(const std::string& label, shell::WindowEvent& event);
  void handle_persistent_window_event(const std::string& label, shell::WindowEvent& event);
  void handle_run_event(shell::RunEvent& event);

  // --- shutdown ---------------------------------------------------------------------------------
  // True when this call started the shutdown; false when one was already under way.
  bool request_shutdown(std::string_view reason, bool skip_inventory);
  // request_shutdown with the inventory; when it started the shutdown, spawns the clean-up.
  void request_shutdown_and_cleanup(std::string_view reason);
  runtime::Task<void> shutdown_cleanup(std::string reason);
  void record_window_inventory(std::string_view marker);
  shell::Status hide_persistent_windows();

  static void add_shutdown_breadcrumb(std::string_view reason, std::string_view phase);
  static void add_shutdown_window_event_breadcrumb(std::string_view label, std::string_view event);
  static void add_window_action_breadcrumb(std::string_view label, std::string_view action, std::string_view reason);

 private:
  bool shutdown_flag() const;
  void spawn_hide(std::string label, std::string_view which);

  AppHandle app_;
  Options options_;
  // A shutdown asked for before the application state existed. Lets the clean-up's own exit
  // request through in that case instead of starting the clean-up again.
  std::atomic<bool> early_shutdown_{false};
};

}  // namespace tovrane
