/*
 * Runs a real scheduler and timer listener around fakes, so that a test moves time by hand and
 * reads back what followed. A tick moves the wall clock and steps the scheduler loop; polling the
 * private io_context then lets the listener coroutine take the scheduler's messages. What the
 * listener does ends up in the recording surfaces, the sound player, the analytics recorders and
 * the fake host's call list, which the tests query. The listener has to be started before anything
 * is handled, and it can be started once, since it takes the receiver with it.
 */
#pragma once
// The running application as the timer listener and the meeting listener see it, on
// hand-driven clocks: a real scheduler and its loop, real settings and statistics (in memory),
// a meeting detector on a fake microphone, the recording shell, and recording stand-ins for the
// break windows, the sound player and analytics.
#include "surfaces/break_windows_services.h"
#include "context/app_handle.h"
#include "context/app_state.h"
#include "platform/sound.h"
#include "runtime/testing_clocks.h"
#include "settings/settings_store.h"
#include "shell/fake_host.h"
#include "statistics/statistics.h"
#include "surfaces/surface_intent.h"
#include "surfaces/surface_ops.h"
#include "surfaces/timer_listener.h"
#include "timer/break_scheduler.h"
#include "timer/meeting_detector.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovrane::testing {

struct Recorded {
  std::string name;
  nlohmann::json properties;
};

// Collects analytics events behind a mutex; readers get copies, so a test may go through them
// while more arrive.
class Recorder {
 public:
  // The sink holds a bare pointer to this recorder, so the recorder must outlive every copy of the
  // sink.
  AnalyticsSink sink() {
    return [this](std::string_view name, nlohmann::json p) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), std::move(p)});
    };
  }
  std::vector<Recorded> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // events() takes the lock and answers a copy, so the loop runs unlocked. Locking mu_ here as
    // well would lock a non-recursive mutex twice.
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<Recorded> named(std::string_view name) const {
    std::vector<Recorded> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Recorded> events_;
};

class FakeSoundPlayer : public platform::SoundPlayer {
 public:
  // Each play is kept as "id@volume": an event "chime" at volume 80 reads "chime@80". It is
  // recorded whatever result next_ holds.
  platform::SoundPlayResult play_event(std::string_view event_id, std::uint32_t volume) override {
    std::lock_guard lock(mu_);
    played_.push_back(std::string(event_id) + "@" + std::to_string(volume));
    return next_;
  }
  std::vector<std::string> played() const {
    std::lock_guard lock(mu_);
    return played_;
  }
  // The answer to every play until a test replaces it.
  platform::SoundPlayResult next_{platform::SoundPlayResult::Status::Played, {}};

 private:
  mutable std::mutex mu_;
  std::vector<std::string> played_;
};

// A microphone that is in use while `busy` is set.
class FakeMicrophone : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override {
    return DeviceList{MediaDevice{"mic", "Microphone", MediaDeviceType::Microphone}};
  }
  runtime::Result<DeviceList> enumerate_cameras() override { return DeviceList{}; }
  // The device id and type are ignored: one flag answers for whatever is asked about.
  runtime::Result<bool> device_in_use(const std::string&, MediaDeviceType) override { return busy; }
  bool busy = false;
};

// Records what the listener asks of the break windows, in order. The intent operations are the
// real ones (they only touch the application state and emit), so the recorded intent can be
// read back.
class RecordingSurfaces : public SurfaceOps {
 public:
  // The clock is shared with the test, so deadlines worked out here move with its ticks.
  explicit RecordingSurfaces(std::shared_ptr<runtime::testing::FakeWallClock> clock) : clock_(std::move(clock)) {}

  // Fills both out-parameters, as the caller gets the coming break's kind and deadline from here.
  // With 10 seconds remaining, the call is recorded as "show_prebreak_warning 10" and the deadline
  // is the clock's now plus 10 seconds.
  void show_prebreak_warning(const AppHandle&, const TimerState& latest, std::optional<BreakType>& kind,
                             std::optional<runtime::UnixNanos>& deadline) override {
    record("show_prebreak_warning " + std::to_string(latest.remaining_seconds));
    kind = next_break_type(latest.breaks_completed, breaks_until_long);
    deadline = clock_->now() + runtime::from_unix_seconds(latest.remaining_seconds);
  }
  void hide_prebreak_ui(const AppHandle&) override { record("hide_prebreak_ui"); }
  void prepare_break_windows(const AppHandle&) override { record("prepare_break_windows"); }
  shell::Status show_automatic_break_surface(const AppHandle&, BreakType kind) override {
    record("show_automatic_break_surface " + std::string(json_name(kind)));
    return fail_show ? shell::Status::failure(*fail_show) : shell::success();
  }
  // Creates no intent: it answers the one already in the application state, or none when there is
  // no state. The call is recorded before the failure check, so a refused show is still in the
  // list.
  shell::Result<std::optional<ActiveBreakSurfaceIntent>> show_break_surface(
      const AppHandle& app, BreakType kind, BreakSurfaceSource, std::optional<settings::BreakMode>) override {
    record("show_break_surface " + std::string(json_name(kind)));
    if (fail_show) return shell::Result<std::optional<ActiveBreakSurfaceIntent>>::failure(*fail_show);
    auto state = app.state();
    return state ? current_break_surface_intent(*state) : std::nullopt;
  }
  shell::Status conceal_overlay_windows(const AppHandle&) override {
    record("conceal_overlay_windows");
    return shell::success();
  }
  shell::Status close_light_break_window(const AppHandle&) override {
    record("close_light_break_window");
    return shell::success();
  }
  shell::Result<std::size_t> show_clock_out_overlay(const AppHandle&) override {
    record("show_clock_out_overlay");
    return std::size_t{1};
  }
  ActiveBreakSurfaceIntent record_active_break_surface_intent(const AppHandle& app, AppState& state,
                                                              const TimerState& timer, const SchedulerConfig& config,
                                                              BreakType kind, BreakSurfaceSource source) override {
    record("record_intent " + std::string(json_name(kind)));
    // The qualification matters: the bare name would find this member first and call itself
    // without end. The same holds for the two operations below.
    return tovrane::record_active_break_surface_intent(app, state, timer, config, kind, source);
  }
  std::optional<ActiveBreakSurfaceIntent> set_break_surface_intent_status(
      const AppHandle& app, AppState& state, std::string_view token, std::uint64_t id, BreakSurfaceStatus status,
      std::optional<std::string> reason) override {
    // Recorded before the reason is moved on in the next statement; a missing reason is written as
    // "-".
    record("set_intent_status " + std::string(intent_status_name(status)) + " " + reason.value_or("-"));
    return tovrane::set_break_surface_intent_status(app, state, token, id, status, std::move(reason));
  }
  void clear_active_break_surface_intent(const AppHandle& app, AppState& state) override {
    record("clear_intent");
    tovrane::clear_active_break_surface_intent(app, state);
  }
  runtime::Task<shell::Status> show_posture_flash_overlays(const AppHandle&) override {
    record("show_posture_flash_overlays");
    co_return shell::success();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Forgets the calls so far, so that a later check sees only what came after this point.
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  // Decides the kind announced by the warning, so it has to agree with the scheduler's own
  // setting; BreakLife copies that in.
  std::uint32_t breaks_until_long = 4;
  // While set, both break surface shows fail with this text; the other operations still succeed.
  std::optional<std::string> fail_show;

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::shared_ptr<runtime::testing::FakeWallClock> clock_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Phases short enough to tick through: the work phase and the short break are 60 one-second ticks
// each, the long break 120, and the warning is set to 10 seconds.
inline SchedulerConfig one_minute_config() {
  SchedulerConfig c;
  c.work_minutes = 1;
  c.short_break_minutes = 1;
  c.long_break_minutes = 2;
  c.breaks_until_long = 4;
  c.posture_enabled = false;
  c.posture_minutes = 10;
  c.pre_break_warning_seconds = 10;
  c.pre_break_notification_enabled = true;
  return c;
}

// The application with its timer listener running as a task on a private event loop: every
// step of the test (a tick, an operation) is followed by letting the listener handle what the
// scheduler sent.
class BreakLife {
 public:
  explicit BreakLife(SchedulerConfig config = one_minute_config(),
                     std::function<void(settings::AppSettings&)> adjust = {},
                     statistics::UserStatistics stats = {})
      : host(std::make_shared<shell::FakeShellHost>()),
        executor(std::make_shared<runtime::Executor>()),
        app(host, executor, std::make_shared<AppContext>(build_app_context()), with_surface_environments()),
        clock(std::make_shared<runtime::testing::FakeWallClock>()),
        calendar(std::make_shared<runtime::testing::FakeLocalCalendar>(0)),
        mono(std::make_shared<runtime::testing::FakeMonotonicClock>()),
        microphone(std::make_shared<FakeMicrophone>()),
        surfaces(std::make_shared<RecordingSurfaces>(clock)),
        sounds(std::make_shared<FakeSoundPlayer>()) {
    settings::AppSettings s = settings::default_app_settings();
    s.locale = "en-US";
    s.daily_work_limit_enabled = false;
    // Applied after the fixed values above, so a test can override the locale and the daily limit
    // too.
    if (adjust) adjust(s);
    state = std::make_shared<AppState>();
    state->settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager(std::filesystem::path("/nonexistent/settings.json"), s, false));
    SchedulerEnvironment env;
    env.wall_clock = clock;
    env.calendar = calendar;
    env.analytics = scheduler_analytics.sink();
    auto created = BreakScheduler::create(config, {}, env);
    state->scheduler = created.scheduler;
    receiver = std::move(created.receiver);
    // Statistics share the scheduler's clock and calendar, so one tick moves both, but report to a
    // recorder of their own.
    statistics::StatisticsContext ctx{clock, calendar, stats_analytics.sink(), {}};
    state->statistics = std::make_shared<statistics::StatisticsStore>(
        std::filesystem::path("/nonexistent/statistics.json"), std::move(stats), false, ctx);
    // The detector runs on the monotonic clock, which tick() leaves alone; set_meeting() moves it.
    state->meeting_detector =
        std::make_shared<MeetingDetector>(MeetingDetectorConfig{{}, {}, true}, microphone, mono);
    app.set_state(state);
    surfaces->breaks_until_long = config.breaks_until_long;
    loop = std::make_unique<SchedulerLoop>(state->scheduler);
    loop->start();
  }

  // The body runs before any member is destroyed, so the executor is stopped while the objects its
  // work may use still exist.
  ~BreakLife() { executor->stop(); }

  // The tray callback and the analytics sink point into this object, so the result must not
  // outlive it.
  TimerListenerDeps deps() {
    TimerListenerDeps d;
    d.surfaces = surfaces;
    d.sounds = sounds;
    d.analytics = analytics.sink();
    d.update_tray_status = [this](const AppHandle&) {
      ++tray_refreshes;
      return shell::success();
    };
    return d;
  }

  // Starts the listener task; until then the scheduler's messages queue up.
  void start_listener() {
    // The receiver is moved out, hence a single start. The task sits on io and runs only inside
    // settle(). Being detached, it drops an exception that ends it: a test then sees only that
    // calls are missing.
    asio::co_spawn(io, run_timer_event_listener(app, std::move(receiver), state->statistics, deps()), asio::detached);
    settle();
  }
  // Lets the listener handle everything queued.
  void settle() {
    // An io_context that ran out of work stays stopped, and poll() would return at once without
    // running anything.
    if (io.stopped()) io.restart();
    // Runs what is ready and never blocks; work on the separate executor is not waited for.
    io.poll();
  }
  // One scheduler second.
  void tick(int n = 1, bool settle_each = true) {
    // The clock moves before the loop steps, so the scheduler sees the new second. With
    // settle_each false the messages pile up: tick(3, false) leaves three seconds' worth for the
    // next settle().
    for (int i = 0; i < n; ++i) {
      clock->advance(std::chrono::seconds(1));
      loop->tick();
      if (settle_each) settle();
    }
  }
  // Runs an operation on the scheduler and settles, so its effects can be checked as soon as this
  // returns.
  template <class F>
  void op(F&& f) {
    f(*state->scheduler);
    settle();
  }
  // Updates the detector only; it neither ticks nor settles, so the listener has not run when this
  // returns.
  void set_meeting(bool busy) {
    microphone->busy = busy;
    mono->advance(std::chrono::minutes(2));  // past the device cache's age
    state->meeting_detector->poll_meeting_state();
  }
  void change_settings(const std::function<void(settings::AppSettings&)>& f) {
    // Held from the copy to the replacement, so no other change slips in between. If f throws, the
    // stored settings stay as they were.
    auto guard = state->settings->lock();
    settings::AppSettings s = guard->copy();
    f(s);
    guard->replace(s);
  }

  // The emitted events of one name, payloads in order.
  std::vector<nlohmann::json> emitted(std::string_view event) const {
    std::vector<nlohmann::json> out;
    // The closing space keeps a name from matching longer ones: "emit break " does not match "emit
    // break-end {}".
    const std::string prefix = "emit " + std::string(event) + " ";
    for (const auto& c : host->calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(nlohmann::json::parse(c.substr(prefix.size())));
    }
    return out;
  }
  // The payloads as sent, key order included.
  std::vector<std::string> emitted_text(std::string_view event) const {
    std::vector<std::string> out;
    const std::string prefix = "emit " + std::string(event) + " ";
    for (const auto& c : host->calls()) {
      // Kept as text because nlohmann::json sorts object keys: {"b":1,"a":2} would come back from
      // parsing with "a" first.
      if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
    }
    return out;
  }
  std::vector<statistics::BreakRecord> breaks() const { return state->statistics->get_statistics().breaks.history; }
  std::uint64_t session_seconds() const {
    auto s = state->statistics->get_statistics().active_session;
    // Zero also stands for no active session, so it does not tell the two apart.
    return s ? s->duration_seconds : 0;
  }

  // Members are initialised in this order, whatever the constructor's list says: app needs host
  // and executor, and surfaces needs clock.
  std::shared_ptr<shell::FakeShellHost> host;
  std::shared_ptr<runtime::Executor> executor;
  AppHandle app;
  std::shared_ptr<runtime::testing::FakeWallClock> clock;
  std::shared_ptr<runtime::testing::FakeLocalCalendar> calendar;
  std::shared_ptr<runtime::testing::FakeMonotonicClock> mono;
  std::shared_ptr<FakeMicrophone> microphone;
  std::shared_ptr<RecordingSurfaces> surfaces;
  std::shared_ptr<FakeSoundPlayer> sounds;
  Recorder analytics;            // the listener's own (guided breaks)
  Recorder scheduler_analytics;  // the scheduler's
  Recorder stats_analytics;      // the statistics store's
  std::shared_ptr<AppState> state;
  // Holds the scheduler's messages until start_listener() moves it into the task.
  TimerReceiver receiver;
  std::unique_ptr<SchedulerLoop> loop;
  // Declared after the state, recorders and fakes, so it is destroyed before them, along with any
  // listener work still waiting on it.
  asio::io_context io;
  int tray_refreshes = 0;
};

}  // namespace tovrane::testing
