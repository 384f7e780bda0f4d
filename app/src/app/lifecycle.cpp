/*
 * Turns window closes into hides while the program lives, and turns a request to exit into one
 * orderly shutdown. An exit request is held back at first: it sets the shared shutdown flag and
 * spawns a clean-up task, whose own exit call later raises a request that is let through because
 * the flag is now set. The close handlers read the same flag and stop preventing closes once it is
 * set. Before the application state exists there is no flag to set, so `early_shutdown_` stands in
 * for it. Breadcrumbs mark each stage of the way.
 */
#include "app/lifecycle.h"

#include "context/app_state.h"
#include "app/entry.h"
#include "diagnostics/shell_breadcrumbs.h"
#include "logging/logging.h"
#include "updates/updater.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace tovrane {

namespace {
constexpr std::string_view kLifecycleTarget = "tovrane_lib";
constexpr std::string_view kMiniPanel = "mini-panel";

// Any kind other than CloseRequested reads as "Destroyed", so callers must first have narrowed the
// event to those two kinds.
const char* event_name(shell::WindowEvent::Kind kind) {
  return kind == shell::WindowEvent::Kind::CloseRequested ? "CloseRequested" : "Destroyed";
}

}  // namespace

Lifecycle::Options Lifecycle::program_options() {
  return {
      .sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
      .end_process = [](int code) { end_process_now(code); },
      .finish_disk_work = &Lifecycle::finish_disk_work,
      .surfaces = default_surface_steps(),
  };
}

Lifecycle::Lifecycle(AppHandle app, Options options) : app_(std::move(app)), options_(std::move(options)) {}

// Works with whatever exists: without a state, or with a null settings or statistics member, that
// part is skipped and the download folder is still removed. A failed statistics save is logged and
// does not stop the removal.
void Lifecycle::finish_disk_work(const AppHandle& app) {
  if (auto state = app.state()) {
    if (state->settings) state->settings->finish_saves();
    if (state->statistics) {
      if (auto saved = state->statistics->finish_saves(); !saved) {
        log::warn(kLifecycleTarget, "Statistics could not be saved before the exit", {{"error", saved.error()}});
      }
    }
  }
  updates::remove_download_in_progress();
}

// False while there is no state, even after an early shutdown request; code that must know about
// that case checks `early_shutdown_` as well.
bool Lifecycle::shutdown_flag() const {
  auto state = app_.state();
  return state && state->is_shutdown_requested();
}

// --- breadcrumbs -------------------------------------------------------------------------------------

void Lifecycle::add_shutdown_breadcrumb(std::string_view reason, std::string_view phase) {
  add_breadcrumb({"shutdown", "shutdown " + std::string(phase) + " (" + std::string(reason) + ")"});
}

void Lifecycle::add_shutdown_window_event_breadcrumb(std::string_view label, std::string_view event) {
  add_breadcrumb({"shutdown.window_event", "shutdown window " + std::string(label) + " " + std::string(event)});
}

void Lifecycle::add_window_action_breadcrumb(std::string_view label, std::string_view action, std::string_view reason) {
  tovrane::add_window_action_breadcrumb(label, action, reason);
}

void Lifecycle::record_window_inventory(std::string_view marker) {
  // Sorted so that two inventories can be compared whatever order the shell lists its windows in:
  // "settings" and "mini-panel" are recorded as "mini-panel,settings".
  std::vector<std::string> labels = app_.shell().window_labels();
  std::sort(labels.begin(), labels.end());
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) joined += ',';
    joined += labels[i];
  }
  add_breadcrumb({"shutdown.window_inventory", "shutdown windows " + std::string(marker) + ": " + joined});
}

// --- window events -----------------------------------------------------------------------------------

void Lifecycle::spawn_hide(std::string label, std::string_view which) {
  AppHandle app = app_;
  // Owned copies of the handle, label and kind go into the task, which runs after this call has
  // returned and the caller's strings may be gone.
  std::string kind(which);
  app_.executor().spawn(
      [app, label = std::move(label), kind]() -> runtime::Task<void> {
        // Yield once: the close request finishes before the hide is asked for.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        shell::Status s = app.shell().hide(label);
        if (kind == "transient") {
          if (!s) {
            log::warn(kLifecycleTarget, "Failed to hide transient window on close request",
                      {{"label", label}, {"error", s.error()}});
          }
        } else if (kind == "settings") {
          if (s) log::info(kLifecycleTarget, "Settings window hidden successfully");
          else log::warn(kLifecycleTarget, "Failed to hide settings window on deferred close request",
                         {{"error", s.error()}});
        } else {
          if (s) log::info(kLifecycleTarget, "Mini-panel hidden successfully");
          else log::warn(kLifecycleTarget, "Failed to hide mini-panel on deferred close request",
                         {{"error", s.error()}});
        }
      },
      "hide_window_deferred");
}

void Lifecycle::handle_transient_window_event(const std::string& label, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  const bool close_or_destroy = event.kind == Kind::CloseRequested || event.kind == Kind::Destroyed;
  if (!close_or_destroy) return;
  // A window can leave two breadcrumbs here: one because a shutdown is under way, one because it
  // is a break surface. Both are written before the early returns below, so destroyed windows are
  // recorded too.
  if (shutdown_flag()) add_shutdown_window_event_breadcrumb(label, event_name(event.kind));
  if (is_break_surface_label(label)) {
    add_breadcrumb({"window_event", label + " " + event_name(event.kind)});
  }
  if (event.kind != Kind::CloseRequested) return;
  // During a shutdown the close goes ahead; preventing it would keep alive a window that is meant
  // to go.
  if (shutdown_flag()) return;
  if (!is_concealable_label("windows", label)) return;
  add_window_action_breadcrumb(label, "hide", "close_requested_conceal");
  // The close has to be prevented now, while the event is still being handled; the hide itself can
  // wait for the spawned task.
  event.prevent_close();
  spawn_hide(label, "transient");
}

void Lifecycle::handle_persistent_window_event(const std::string& label, shell::WindowEvent& event) {
  // Once the shutdown has begun neither window resists being closed. Labels other than the two
  // below are left alone at all times.
  if (shutdown_flag()) return;
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  if (label == "settings") {
    log::info(kLifecycleTarget, "Settings window close requested, hiding instead of closing");
    event.prevent_close();
    spawn_hide(label, "settings");
  } else if (label == kMiniPanel) {
    event.prevent_close();
    spawn_hide(label, "mini-panel");
  }
}

void Lifecycle::handle_run_event(shell::RunEvent& event) {
  using Kind = shell::RunEvent::Kind;
  if (event.kind == Kind::ExitRequested) {
    // Lets the exit through in two cases: the shutdown flag is set, or there is still no state and
    // an early request was noted. Without the second case the clean-up's exit would be prevented
    // and start another clean-up, round and round.
    if (shutdown_flag() || (!app_.state() && early_shutdown_.load())) {
      add_shutdown_breadcrumb("run_event_exit_requested", "allow_exit");
      return;
    }
    event.prevent_exit();
    request_shutdown_and_cleanup("run_event_exit_requested");
  } else if (event.kind == Kind::Exit) {
    options_.finish_disk_work(app_);
    // Read before request_shutdown sets the flag, since afterwards it could no longer tell whether
    // a shutdown had come first. If none had, the process is ended directly, with the disk work
    // already done.
    const bool was_set = shutdown_flag();
    request_shutdown("run_event_exit", /*skip_inventory=*/true);
    if (!was_set) options_.end_process(0);
  }
}

// --- shutdown ------------------------------------------------------------------------------------------

bool Lifecycle::request_shutdown(std::string_view reason, bool skip_inventory) {
  auto state = app_.state();
  if (!state) {
    // No flag exists yet to detect a duplicate, so every call in this state returns true;
    // handle_run_event relies on `early_shutdown_` to let the next exit request pass.
    early_shutdown_ = true;
    add_shutdown_breadcrumb(reason, "before_state_init");
    log::info(kLifecycleTarget, "Shutdown requested before AppState initialization", {{"source", std::string(reason)}});
    return true;
  }
  // The atomic exchange sets the flag and returns its old value in one step, so of two
  // simultaneous callers exactly one sees false and starts the shutdown.
  if (state->shutdown_requested->exchange(true)) {
    add_shutdown_breadcrumb(reason, "duplicate_request");
    return false;
  }
  add_shutdown_breadcrumb(reason, "start");
  if (!skip_inventory) record_window_inventory("shutdown_mark");
  log::info(kLifecycleTarget, "Shutdown sequence started", {{"source", std::string(reason)}});
  return true;
}

void Lifecycle::request_shutdown_and_cleanup(std::string_view reason) {
  if (!request_shutdown(reason, false)) return;
  // The task uses `this`, so the Lifecycle must outlive the clean-up. The reason is copied because
  // the view may not live that long.
  app_.executor().spawn([this, r = std::string(reason)]() { return shutdown_cleanup(r); }, "shutdown_cleanup");
}

// One window's failure does not spare the others: the errors are joined, as in "settings: <error>;
// mini-panel: <error>", and returned as one. Windows that do not exist are skipped and count as no
// failure.
shell::Status Lifecycle::hide_persistent_windows() {
  std::string failures;
  for (std::string_view label : {"settings", "onboarding", "mini-panel"}) {
    if (!app_.shell().has_window(label)) continue;
    add_shutdown_window_event_breadcrumb(label, "HideRequested");
    if (auto s = app_.shell().hide(label); !s) {
      if (!failures.empty()) failures += "; ";
      failures += std::string(label) + ": " + s.error();
    }
  }
  if (failures.empty()) return shell::success();
  return shell::Status::failure(failures);
}

runtime::Task<void> Lifecycle::shutdown_cleanup(std::string reason) {
  // The breadcrumb comes before the action, so a step that never returns can still be identified.
  // A failure is only logged, and the next step runs regardless; no hide may keep the program from
  // exiting.
  auto step = [&](std::string_view phase, std::string_view failure_log, const std::function<shell::Status()>& action) {
    add_shutdown_breadcrumb(reason, phase);
    shell::Status s = action();
    if (!s) log::debug(kLifecycleTarget, failure_log, {{"error", s.error()}});
  };
  const SurfaceSteps& surfaces = options_.surfaces;
  const AppHandle& app = app_;

  add_shutdown_breadcrumb(reason, "cleanup_start");
  record_window_inventory("before_cleanup");
  if (auto state = app_.state()) {
    add_shutdown_breadcrumb(reason, "scheduler_stop");
    if (state->scheduler) state->scheduler->stop_and_reset();
  }
  step("hide_persistent_windows", "Shutdown cleanup: failed to hide persistent windows",
       [this] { return hide_persistent_windows(); });
  step("hide_break_overlays", "Shutdown cleanup: failed to hide break overlays",
       [&] { return surfaces.conceal_overlay_windows(app); });
  step("hide_break_overlay_preview", "Shutdown cleanup: failed to hide break overlay preview", [&] {
    // This call reports no status, so the step counts as a success once it returns.
    surfaces.conceal_break_overlay_previews(app);
    return shell::success();
  });
  step("hide_light_break_notification", "Shutdown cleanup: failed to hide light break notification",
       [&] { return surfaces.close_light_break_window(app); });
  step("hide_wellness_nudge", "Shutdown cleanup: failed to hide wellness nudge",
       [&] { return surfaces.close_wellness_nudge_window(app); });
  step("hide_light_break_preview", "Shutdown cleanup: failed to hide light break preview",
       [&] { return surfaces.hide_light_break_preview(app); });
  step("hide_prebreak_ui", "Shutdown cleanup: failed to hide pre-break UI", [&] {
    surfaces.hide_prebreak_ui(app);
    return shell::success();
  });
  // Suspends only this task, between the last hide request and the exit.
  co_await options_.sleep(std::chrono::milliseconds(120));
  record_window_inventory("before_exit");
  add_shutdown_breadcrumb(reason, "exit_after_drain");
  // Comes back to handle_run_event as an exit request, which passes because request_shutdown has
  // set the flag.
  app_.shell().exit(0);
}

}  // namespace tovrane
