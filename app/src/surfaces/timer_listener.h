#pragma once
// The timer listener: the one receiver of the scheduler's broadcast. It turns every state the
// scheduler publishes into what the user sees and what is counted: "timer-update" to every
// page, the tray labels, work sessions and completed breaks in the statistics, the pre-break
// countdown, posture flashes, break surfaces (shown, held back during a meeting or No
// Interruptions, hidden on a manual pause and brought back on resume), the daily work limit
// with its clock-out screen, and the break forced at the end of a meeting.
//
// It always acts on the scheduler's latest stored state, never on a stale queued copy, and a
// posture or pre-break signal is checked against that state before anything is shown.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "platform/sound.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "shell/host.h"
#include "statistics/statistics.h"
#include "surfaces/surface_ops.h"
#include "timer/break_scheduler.h"
#include "timer/timer_transient.h"

#include <cstdint>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace tovrane {

// Without a countdown, how long before a break (in real time) its windows get ready: a page host
// starts in about a second and a page loads in less. Within the page host's linger, so the host
// started for it is still there when the break comes.
inline constexpr std::chrono::seconds kBreakPrepareLead{10};

// What a manual pause or its end asks of the break surfaces, in declaration order.
enum class ManualPauseAction : std::uint8_t {
  RestoreShortBreak = 0,
  RestoreLongBreak = 1,
  NoAction = 2,
  HidePrebreak = 3,
  HidePrebreakAndBreakSurfaces = 4,
};

struct TimerTransition {
  std::optional<TimerState> signal;  // the received posture or pre-break signal, if it is one
  TimerState presented;
  bool phase_changed = false;
  ManualPauseAction action = ManualPauseAction::NoAction;
};

// Compares the previous presented state with this one: the hiding happens once, on the first
// message that shows a manual pause; the restore once, on the first message after it that
// shows the same break (kind, breaks completed, total seconds) no longer paused by hand.
TimerTransition classify_manual_pause_transition(const std::optional<TimerState>& previous, const TimerState& received,
                                                 const TimerState& presented);

// dailyWorkLimitHours × 3600 in single precision, as whole seconds: negative or NaN gives 0,
// too large gives the largest count.
std::uint64_t daily_limit_seconds(float hours);

// The kind of break the full-break command is starting itself, so that the listener leaves
// that break's surface to the command. Each takes the cell's lock for one step.
void set_pending_manual_break(AppState& state, BreakType kind);
void clear_pending_manual_break(AppState& state);
// Empties the cell; true only when it held this kind.
bool take_pending_manual_break(AppState& state, BreakType kind);

// What the listener works with besides the application; unset members take the program's own.
struct TimerListenerDeps {
  // Required.
  std::shared_ptr<SurfaceOps> surfaces;
  std::shared_ptr<platform::SoundPlayer> sounds;
  AnalyticsSink analytics;
  std::function<shell::Status(const AppHandle&)> update_tray_status;
  // Null: the scheduler's own clock and calendar (the pre-break deadline, the day of the
  // daily limit).
  std::shared_ptr<const runtime::WallClock> wall_clock;
  std::shared_ptr<const runtime::LocalCalendar> calendar;
};

// The program's: the break windows, this desktop's sounds, the analytics client, and the tray's
// refresh start-up gives.
TimerListenerDeps program_timer_listener_deps(std::function<shell::Status(const AppHandle&)> update_tray_status,
                                              AnalyticsSink analytics);

class TimerEventListener {
 public:
  TimerEventListener(AppHandle app, statistics::SharedStatisticsStore statistics, TimerListenerDeps deps);

  enum class Step { Continue, Stop };
  // Handles one received message; Stop once shutdown has been requested.
  runtime::Task<Step> handle(TimerState received);

  const std::optional<TimerState>& previous_state() const { return previous_state_; }
  const std::optional<BreakType>& prebreak_kind() const { return prebreak_kind_; }
  const std::optional<runtime::UnixNanos>& prebreak_deadline() const { return prebreak_deadline_; }

 private:
  struct Context {
    bool no_interruptions = false;
    bool in_meeting = false;
    bool force_break_on_meeting_end = false;
    bool meeting_ended = false;
  };
  // A break as the restore rule and the completion rule tell breaks apart.
  struct BreakIdentity {
    TimerPhase phase;
    std::uint32_t breaks_completed;
    std::uint32_t total_seconds;
    bool operator==(const BreakIdentity&) const = default;
  };
  static BreakIdentity identity_of(const TimerState& s) { return {s.state, s.breaks_completed, s.total_seconds}; }

  Context read_context(AppState* state);
  void manual_pause_reaction(ManualPauseAction action, AppState* state, const Context& ctx, const TimerState& n);
  void force_break_after_meeting(AppState& state);
  void break_end_bookkeeping(const TimerState& p, const TimerState& n, AppState* state);
  void break_start(const TimerState& n, AppState* state, const Context& ctx);
  void break_end_cleanup(const TimerState& n, AppState* state);
  void clock_out_reaction(AppState* state, const Context& ctx);
  void hold_back_surface(AppState& state, const TimerState& n, BreakType kind, bool in_meeting);
  void prebreak_signal(const TimerState& signal, std::shared_ptr<AppState> state);
  runtime::Task<void> posture_signal(const TimerState& signal, std::shared_ptr<AppState> state);
  void deferred_surface_check(const TimerState& n, AppState* state);
  void daily_limit_check(AppState& state);
  void publish(const TimerState& n);
  // Without a countdown, the break's windows get ready a little before the break.
  void prepare_break_ahead(const TimerState& n, AppState* state);
  void clear_prebreak_cells();
  void play(AppState* state, std::string settings::AppSettings::*sound);
  TransientInputs transient_inputs(std::shared_ptr<AppState> state) const;
  const runtime::WallClock& wall_clock(const AppState* state) const;
  const runtime::LocalCalendar& calendar(const AppState* state) const;

  AppHandle app_;
  statistics::SharedStatisticsStore statistics_;
  TimerListenerDeps deps_;

  std::optional<TimerState> previous_state_;
  std::optional<BreakType> prebreak_kind_;
  bool break_prepared_ = false;  // for the coming break, once per work session
  std::optional<runtime::UnixNanos> prebreak_deadline_;
  bool was_in_meeting_ = false;
  // The last break the scheduler announced as run out (a break state at 0 seconds). By the
  // time the listener reads the latest state the next work session may already have begun, so
  // the announcement, not the presented state alone, says that the break was completed.
  std::optional<BreakIdentity> ran_out_;
};

// The task: receives until the broadcast closes or shutdown is requested. After falling
// behind it drains the channel and goes on from the newest state.
runtime::Task<void> run_timer_event_listener(AppHandle app, TimerReceiver receiver,
                                             statistics::SharedStatisticsStore statistics,
                                             TimerListenerDeps deps);

// Spawns the task on the application's runtime.
void spawn_timer_event_listener(const AppHandle& app, TimerReceiver receiver,
                                statistics::SharedStatisticsStore statistics, TimerListenerDeps deps);

}  // namespace tovrane
