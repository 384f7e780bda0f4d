#pragma once
// Every break-window operation the timer listener calls, behind one narrow interface: the
// listener decides when a surface comes and goes, the break windows decide how. Tests put a
// recording stand-in in its place; the program uses break_window_ops(), which forwards to the
// break windows.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "context/break_surface_intent.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "settings/settings_enums.h"
#include "shell/host.h"
#include "surfaces/break_stand_in.h"
#include "timer/break_scheduler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

class SurfaceOps {
 public:
  virtual ~SurfaceOps() = default;

  // --- the pre-break countdown
  // Shows the countdown for the coming break of `latest` and writes its kind and end into the
  // listener's cells (left alone when the pre-break switch is off).
  virtual void show_prebreak_warning(const AppHandle& app, const TimerState& latest,
                                     std::optional<BreakType>& prebreak_kind,
                                     std::optional<runtime::UnixNanos>& prebreak_deadline) = 0;
  // Takes the countdown window and the cursor badge down; never fails.
  virtual void hide_prebreak_ui(const AppHandle& app) = 0;
  // The break is seconds away and no countdown shows: the break's windows get ready unseen.
  virtual void prepare_break_windows(const AppHandle& app) {}

  // --- the break surface
  // The overlays or the light card for a break the timer started; success also when the request
  // was no longer eligible.
  virtual shell::Status show_automatic_break_surface(const AppHandle& app, BreakType kind) = 0;
  // The intent when shown and still current, none when not eligible, or an error text.
  virtual shell::Result<std::optional<ActiveBreakSurfaceIntent>> show_break_surface(
      const AppHandle& app, BreakType kind, BreakSurfaceSource source,
      std::optional<settings::BreakMode> break_mode_override) = 0;
  virtual shell::Status conceal_overlay_windows(const AppHandle& app) = 0;
  virtual shell::Status close_light_break_window(const AppHandle& app) = 0;
  // The clock-out screen on every monitor; the number of windows requested.
  virtual shell::Result<std::size_t> show_clock_out_overlay(const AppHandle& app) = 0;

  // --- the surface intent
  virtual ActiveBreakSurfaceIntent record_active_break_surface_intent(const AppHandle& app, AppState& state,
                                                                      const TimerState& timer,
                                                                      const SchedulerConfig& config, BreakType kind,
                                                                      BreakSurfaceSource source) = 0;
  virtual std::optional<ActiveBreakSurfaceIntent> set_break_surface_intent_status(
      const AppHandle& app, AppState& state, std::string_view token, std::uint64_t request_id,
      BreakSurfaceStatus status, std::optional<std::string> reason) = 0;
  virtual void clear_active_break_surface_intent(const AppHandle& app, AppState& state) = 0;

  // --- a running break whose windows are not on screen (their page host hung, died or has not
  // shown them): drawn without them after a moment, until they are back or the break is over.
  // Called with every state the listener acts on; `now` is real time. It never waits for the
  // main thread.
  virtual void keep_break_on_screen(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now) {
    (void)app;
    (void)latest;
    (void)now;
  }

  // A window on screen went with its page host (main thread): a running break's is drawn
  // without it at once, until its windows are back.
  virtual void break_window_left_screen(const AppHandle& app, std::string_view label) {
    (void)app;
    (void)label;
  }

  // --- the posture flash: put on screen, with its hide scheduled after its configured time.
  virtual runtime::Task<shell::Status> show_posture_flash_overlays(const AppHandle& app) = 0;
};

// The program's break windows behind the interface.
std::shared_ptr<SurfaceOps> break_window_ops();
// The same with the stand-in's waits on `timer` (break_stand_in.h).
std::shared_ptr<SurfaceOps> make_break_window_ops(BreakStandInTimer timer);

// Serialises the set-up of posture flashes across the process: the timer listener and the
// posture-flash command both hold it while a flash is being put on screen (not while it shows).
runtime::AsyncMutex& posture_flash_lock();

}  // namespace tovrane
