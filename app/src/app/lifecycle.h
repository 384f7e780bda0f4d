#pragma once
// How the process ends: the window-event listeners that turn close requests on the break
// windows, the settings window and the mini panel into hides; the run-event handler that turns
// the event loop's exit request into the ordered shutdown; and the shutdown itself, a one-shot
// request followed by a clean-up task that stops the scheduler, hides every window in a fixed
// order, waits 120 ms and exits with code 0. At the exit itself, before the process ends, the
// disk work a quit must not cut short is finished.
#include "context/app_handle.h"
#include "runtime/executor.h"
#include "runtime/required.h"
#include "shell/host.h"
#include "surfaces/surface_steps.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

class Lifecycle {
 public:
  struct Options {
    // The clean-up's wait before the exit.
    Required<std::function<runtime::Task<void>(std::chrono::milliseconds)>> sleep;
    // Ends the process at once.
    Required<std::function<void(int code)>> end_process;
    // At the exit, before the process ends: the saves still under way or waiting are written,
    // and an update download's folder is removed.
    Required<std::function<void(const AppHandle&)>> finish_disk_work;
    SurfaceSteps surfaces;
  };
  // The program's: the runtime's timer, end_process_now, finish_disk_work below and the break
  // surfaces' own steps.
  static Options program_options();

  Lifecycle(AppHandle app, Options options);

  // The program's finish_disk_work: the settings and statistics saves, then the folder of an
  // update download, which the download's own clean-up would not get to remove.
  static void finish_disk_work(const AppHandle& app);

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
