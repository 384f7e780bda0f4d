#include "surfaces/surface_ops.h"

#include "surfaces/break_stand_in.h"
#include "surfaces/break_windows.h"
#include "surfaces/posture_flash.h"
#include "surfaces/surface_intent.h"

namespace tovrane {

namespace {

class BreakWindowOps final : public SurfaceOps {
 public:
  explicit BreakWindowOps(BreakStandInTimer timer) : stand_in_(std::move(timer)) {}

  void show_prebreak_warning(const AppHandle& app, const TimerState& latest, std::optional<BreakType>& kind,
                             std::optional<runtime::UnixNanos>& deadline) override {
    // The tovrane:: prefix is needed here and in the forwards below: the bare name would find this
    // member first and the call would recurse without end.
    tovrane::show_prebreak_warning(app, latest, kind, deadline);
  }
  void hide_prebreak_ui(const AppHandle& app) override { tovrane::hide_prebreak_ui(app); }
  void prepare_break_windows(const AppHandle& app) override { tovrane::prepare_break_windows(app); }

  // The break is watched from before its windows are asked for: asking may wait on the main
  // thread, and a page host that does not answer is not waited for at all.
  shell::Status show_automatic_break_surface(const AppHandle& app, BreakType kind) override {
    stand_in_.arm(app);
    auto shown = tovrane::show_automatic_break_surface(app, kind);
    // The look is asked for whether or not showing worked, so a failed request is followed up too.
    // The result is held in a local so that the caller still gets it unchanged.
    stand_in_.look_soon(app);
    return shown;
  }
  shell::Result<std::optional<ActiveBreakSurfaceIntent>> show_break_surface(
      const AppHandle& app, BreakType kind, BreakSurfaceSource source,
      std::optional<settings::BreakMode> mode) override {
    stand_in_.arm(app);
    auto shown = tovrane::show_break_surface(app, kind, source, mode);
    stand_in_.look_soon(app);
    return shown;
  }
  shell::Status conceal_overlay_windows(const AppHandle& app) override {
    return tovrane::conceal_overlay_windows(app);
  }
  shell::Status close_light_break_window(const AppHandle& app) override {
    return tovrane::close_light_break_window(app);
  }
  shell::Result<std::size_t> show_clock_out_overlay(const AppHandle& app) override {
    return tovrane::show_clock_out_overlay(app);
  }

  ActiveBreakSurfaceIntent record_active_break_surface_intent(const AppHandle& app, AppState& state,
                                                              const TimerState& timer, const SchedulerConfig& config,
                                                              BreakType kind, BreakSurfaceSource source) override {
    return tovrane::record_active_break_surface_intent(app, state, timer, config, kind, source);
  }
  std::optional<ActiveBreakSurfaceIntent> set_break_surface_intent_status(
      const AppHandle& app, AppState& state, std::string_view token, std::uint64_t request_id,
      BreakSurfaceStatus status, std::optional<std::string> reason) override {
    return tovrane::set_break_surface_intent_status(app, state, token, request_id, status, std::move(reason));
  }
  void clear_active_break_surface_intent(const AppHandle& app, AppState& state) override {
    tovrane::clear_active_break_surface_intent(app, state);
  }

  runtime::Task<shell::Status> show_posture_flash_overlays(const AppHandle& app) override {
    return tovrane::show_posture_flash_overlays(app);
  }

  void keep_break_on_screen(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now) override {
    stand_in_.review(app, latest, now);
  }
  void break_window_left_screen(const AppHandle& app, std::string_view label) override {
    stand_in_.window_left_screen(app, label);
  }

 private:
  // Lives as long as the object, so the break armed by a show call is the one that later review
  // and window_left_screen calls deal with.
  BreakStandIn stand_in_;
};

}  // namespace

std::shared_ptr<SurfaceOps> make_break_window_ops(BreakStandInTimer timer) {
  return std::make_shared<BreakWindowOps>(std::move(timer));
}

std::shared_ptr<SurfaceOps> break_window_ops() {
  static const std::shared_ptr<SurfaceOps> ops = make_break_window_ops(program_break_stand_in_timer());
  return ops;
}

runtime::AsyncMutex& posture_flash_lock() {
  // Returned by reference so that callers lock one and the same mutex; a copy or a lock per caller
  // would let two flash set-ups overlap.
  static runtime::AsyncMutex lock;
  return lock;
}

}  // namespace tovrane
