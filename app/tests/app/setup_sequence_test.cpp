// The set-up sequence against the recording shell, a throw-away data folder, a quiet idle
// source and a device source without devices: what a first start and a restart after
// onboarding create, log and start, in order, and how the tray retry and a failing onboarding
// window behave.
#include "commands/program_services.h"
#include "surfaces/break_windows_services.h"
#include "context/app_state.h"
#include "app/setup.h"
#include "logging/logging_testing.h"
#include "files/held_disk.h"
#include "runtime/testing_clocks.h"
#include "settings/settings_store.h"
#include "start/autostart.h"
#include "shell/fake_host.h"
#include "shell/global_shortcuts.h"
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace tovrane {
namespace {

using log::Level;
using nlohmann::json;

// Runs setup_app with its outward steps replaced by lambdas that note their calls, while settings
// and statistics are real files in a temporary data folder. A test first writes files or swaps
// single steps, then calls setup_app, then compares the notes, captured log lines, analytics
// events, fake host and application state. Steps may run on background threads, so the notes and
// events share one mutex, and results of background work are waited for. The fixture points
// XDG_DATA_HOME at its folder before set-up and restores it afterwards.
class QuietIdleSource : public IdleTimeSource {
 public:
  IdleReading idle_duration() override { return IdleReading::of(std::chrono::seconds(0)); }
};

// Answers with success and empty lists, not with errors, so the meeting detector has a working
// source that never reports a device in use.
class NoDevices : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override { return DeviceList{}; }
  runtime::Result<DeviceList> enumerate_cameras() override { return DeviceList{}; }
  runtime::Result<bool> device_in_use(const std::string&, MediaDeviceType) override { return false; }
};

// Keeps the accelerators registered since the last unregister_all, and counts the calls of
// unregister_all separately. The methods lock the mutex, while the tests read the fields directly
// once set-up has returned.
class CountingShortcuts : public shell::GlobalShortcutService {
 public:
  shell::Status register_shortcut(const shortcuts::Accelerator& a, Handler) override {
    std::lock_guard lock(mutex);
    registered.push_back(a.text());
    return shell::success();
  }
  shell::Status unregister_all() override {
    std::lock_guard lock(mutex);
    ++unregister_calls;
    // Emptied here so that the list shows what is in force now and not what was ever registered.
    registered.clear();
    return shell::success();
  }
  std::mutex mutex;
  std::vector<std::string> registered;
  int unregister_calls = 0;
};

class SetupTest : public ::testing::Test {
 protected:
  SetupTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context())),
        shortcuts_(std::make_shared<CountingShortcuts>()),
        mono_(std::make_shared<runtime::testing::FakeMonotonicClock>()),
        steps_(recording_steps()) {
    // mkdtemp fills in the name inside the string's own buffer, whose length does not change.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrane-setup-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The old value is copied before setenv replaces it, as the pointer may not outlive that call.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    // Application id below XDG_DATA_HOME. The folder is made now because tests put settings and
    // customization files there before set-up runs.
    data_dir_ = root_ / "app.tovrane.tovrane";
    std::filesystem::create_directories(data_dir_);
    host_->add_window("settings");
    ShellServices services = tovrane::testing::with_surface_environments();
    services.global_shortcuts = shortcuts_;
    // Replaces the handle from the initializer list, which was built without services, by one that
    // carries the recording shortcuts.
    app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(build_app_context()), services);
  }
  // Steps that note what they are asked to do.
  SetupSteps recording_steps() {
    return {
        .spawn_wellness_nudge_task = [this](const AppHandle&, WellnessNudgeStart start) {
          // The due time is kept apart from the note, so that a test can compare it with the fake
          // clock.
          nudge_due_ = start.due;
          note("wellness");
        },
        .spawn_meeting_state_listener = [this](const AppHandle&, std::string locale,
                                               runtime::BroadcastReceiver<MeetingEvent>) {
          note("meeting-listener " + locale);
        },
        .spawn_timer_event_listener = [this](const AppHandle&, TimerReceiver, statistics::SharedStatisticsStore s) {
          // The note tells whether a statistics store was handed over, so a null store changes the
          // expected text.
          note(std::string("timer-listener") + (s ? " with statistics" : ""));
        },
        .spawn_update_schedule = [this](const AppHandle&) { note("update-schedule"); },
        .create_tray = [this](const AppHandle&) {
          note("tray");
          return shell::success();
        },
        .show_mini_panel = [this](const AppHandle&, const settings::AppSettings& s) {
          note(std::string("mini-panel ") + (s.mini_panel_enabled ? "on" : "off"));
        },
        .update_tray_status = [this](const AppHandle&) {
          note("tray-status");
          // This step fails on purpose. The restart test reaches it and still expects setup_app to
          // succeed.
          return shell::Status::failure("dropped without a word");
        },
        .open_onboarding_window = open_plain_onboarding_window,
        .reregister_shortcuts = testing::program_command_services_for_test()->reregister_shortcuts,
        .analytics = [this](std::string_view name, nlohmann::json properties) {
          // Name and properties are added under one lock, so the same index in both lists belongs
          // to the same event.
          std::lock_guard lock(mutex_);
          events_.emplace_back(name);
          event_properties_.emplace_back(properties.dump());
        },
        .wellness_nudge_state = nudge_state_,
        .idle_source = [](std::string&) { return std::make_unique<QuietIdleSource>(); },
        .meeting_source = std::make_shared<NoDevices>(),
        .monotonic_clock = mono_,
        .sleep = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
          // Notes the requested delay and finishes at once, so the tray retries can be checked
          // without real waiting.
          note("sleep " + std::to_string(d.count()));
          co_return;
        },
    };
  }
  ~SetupTest() override {
    // Stopped first, because tasks on the executor may still use the fixture through the steps and
    // write to the data folder, and both go away after this.
    executor_->stop();
    if (saved_data_home_) {
      ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // Comes after the stop, so that tasks on the executor do not write into a folder being
    // removed.
    std::filesystem::remove_all(root_);
  }

  void note(std::string what) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(what));
  }
  // Returns a copy taken under the lock, so a test can compare it while background tasks go on
  // adding notes.
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void write_settings(const settings::AppSettings& s) {
    // A failed assertion returns from this helper only. The test is marked as failed but goes on.
    ASSERT_TRUE(settings::persist_settings(data_dir_ / "settings.json", s));
  }
  void write_file(const std::string& name, const std::string& text) { std::ofstream(data_dir_ / name) << text; }
  // Keeps only the target tovrane_lib. Lines logged under another target need find_log with that
  // target or the sink itself.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : logs_.events_for("tovrane_lib")) out.push_back(e.message);
    return out;
  }
  // Gives the first event whose text matches exactly, or no value, so callers check the result
  // before they read its fields.
  std::optional<log::testing::CapturedEvent> find_log(std::string_view target, std::string_view message) const {
    for (auto& e : logs_.events_for(target)) {
      if (e.message == message) return e;
    }
    return std::nullopt;
  }
  // Gives the properties of the first event with this name. The text returned for a missing event
  // contains no JSON, so a search for a property in it fails and the check reports it.
  std::string analytics_properties(std::string_view event) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return event_properties_[i];
    }
    return "<none>";
  }
  // Waits for a log line written by a background task.
  bool wait_for_log(std::string_view message, std::size_t count = 1) {
    // Gives up after 1000 rounds of 2 ms, at least two seconds, so a missing line fails the test
    // and does not hang it.
    for (int i = 0; i < 1000; ++i) {
      std::size_t n = 0;
      for (const auto& m : messages()) n += m == message ? 1 : 0;
      // At least count lines are enough, so more of them do no harm. Tests that need the exact
      // number compare the lines afterwards.
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Declared first, so it is in place before the other members are built and outlives them.
  log::testing::CaptureSink logs_;
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  std::shared_ptr<CountingShortcuts> shortcuts_;
  std::shared_ptr<runtime::testing::FakeMonotonicClock> mono_;
  std::shared_ptr<Locked<WellnessNudgeState>> nudge_state_ = std::make_shared<Locked<WellnessNudgeState>>();
  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  // Stays empty if the variable was not set, and the destructor then unsets it again.
  std::optional<std::string> saved_data_home_;
  // Has to stay below mono_ and nudge_state_. Members are initialized in the order of declaration,
  // and recording_steps() copies both pointers while it builds this one.
  SetupSteps steps_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
  std::vector<std::string> events_;  // the analytics step's events, by name
  std::vector<std::string> event_properties_;  // and their properties, as JSON text
  // Empty until the wellness step has run, which lets a test tell a step never reached from a
  // wrong time.
  std::optional<runtime::MonotonicClock::time_point> nudge_due_;
};

// The messages of `want`, in order, as a subsequence of `got`.
bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // Index of the next wanted message. With a, x, b logged and a, b wanted it goes 1, 1, 2 and ends
  // at the size of the wanted list; with b, a logged it stops at 1.
  std::size_t i = 0;
  for (const auto& m : got) {
    // The bound is checked first, since messages may follow after the last wanted one was found.
    if (i < want.size() && m == want[i]) ++i;
  }
  return i == want.size();
}

TEST_F(SetupTest, FirstStartOpensTheOnboardingWizardAndLeavesTheTimerIdle) {
  // The data folder holds no settings file here, which is what makes this a first start.
  ASSERT_TRUE(setup_app(app_, steps_).ok());

  EXPECT_TRUE(in_order(messages(), {"Advanced customization startup result", "Loaded application settings",
                                    "Meeting detector initialized", "New user detected, showing onboarding window",
                                    "Timer will start after onboarding completes"}));
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / "settings.json")) << "created by the settings step";
  EXPECT_NE(analytics_properties("app_session_started").find("\"is_first_launch\":true"), std::string::npos);

  const auto* onboarding = host_->window("onboarding");
  ASSERT_NE(onboarding, nullptr);
  EXPECT_TRUE(onboarding->visible);
  // The address carries the source given to the onboarding step, so it also shows that the wizard
  // was opened by a first run.
  EXPECT_EQ(onboarding->url, "/onboarding?source=first_run");

  auto state = app_.state();
  ASSERT_NE(state, nullptr);
  EXPECT_NE(state->overlay_route, nullptr);
  EXPECT_NE(state->meeting_detector, nullptr);
  EXPECT_NE(state->idle_monitor, nullptr);
  EXPECT_NE(state->statistics, nullptr);
  // The scheduler exists already but has not started a session, since that waits for the end of
  // onboarding.
  EXPECT_EQ(state->scheduler->get_state().state, TimerPhase::Idle);

  // The update schedule starts whether or not the user has been through onboarding.
  EXPECT_EQ(notes(), (std::vector<std::string>{"wellness", "meeting-listener en-US", "timer-listener with statistics",
                                               "update-schedule", "tray"}));
  // The old registrations are dropped once even when no new ones follow.
  EXPECT_EQ(shortcuts_->unregister_calls, 1) << "shortcuts are off by default";
  EXPECT_TRUE(shortcuts_->registered.empty());
}

TEST_F(SetupTest, RestartAfterOnboardingStartsTheWorkSessionOfTheSchedulerConfiguration) {
  settings::AppSettings s = settings::default_app_settings();
  s.onboarding_completed = true;
  s.shortcuts_enabled = true;
  s.mini_panel_enabled = true;
  write_settings(s);
  // Sets 50 minutes against the 25 in the settings, so the two sources can be told apart below.
  write_file("advanced-customization.json", R"({"schemaVersion": 1, "timers": {"workDurationMinutes": 50}})");

  ASSERT_TRUE(setup_app(app_, steps_).ok());

  const TimerState timer = app_.state()->scheduler->get_state();
  EXPECT_EQ(timer.state, TimerPhase::Working);
  // 50 * 60 = 3000 seconds, so the customization file wins over the stored settings for the
  // running timer.
  EXPECT_EQ(timer.total_seconds, 50u * 60u);
  const auto loaded = find_log("tovrane_lib", "Loaded application settings");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->field("work_minutes"), json(25)) << "the settings as stored";
  EXPECT_NE(analytics_properties("app_session_started").find("\"is_first_launch\":false"), std::string::npos);

  EXPECT_FALSE(host_->has_window("onboarding"));
  EXPECT_FALSE(find_log("tovrane_lib", "New user detected, showing onboarding window"));
  // The first five steps match the first start. The mini panel and the tray status come after
  // them, once the tray has been tried.
  EXPECT_EQ(notes(), (std::vector<std::string>{"wellness", "meeting-listener en-US", "timer-listener with statistics",
                                               "update-schedule", "tray", "mini-panel on", "tray-status"}));
  EXPECT_EQ(shortcuts_->registered, (std::vector<std::string>{"Ctrl+Shift+P", "Ctrl+Shift+S", "Ctrl+Shift+R"}));
  // Set-up's and the scheduler's events leave through the set-up's analytics step, not a client
  // of their own.
  EXPECT_EQ(events(), (std::vector<std::string>{"app_session_started", "first_pomodoro_started"}));
}

// The statistics the timer changes on the runtime's one worker are written on the blocking
// pool: with the disk stuck, the worker goes on.
TEST_F(SetupTest, StatisticsChangedOnTheWorkerAreWrittenOffIt) {
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  auto stats = app_.state()->statistics;
  // Held only after set-up has finished, because set-up itself writes the settings file.
  tovrane::testing::HeldDisk disk;
  // Shared with the posted task, so the promise lives as long as either side needs it.
  auto changed = std::make_shared<std::promise<void>>();
  auto done = changed->get_future();
  executor_->post([stats, changed] {
    stats->record_break(BreakType::Short, statistics::BreakOutcome::Completed);
    changed->set_value();
  });
  // Makes sure a write is really stuck on the disk before the worker is judged. Otherwise the
  // worker could pass simply because no write had begun.
  ASSERT_TRUE(disk.wait_until_held());
  // The limit turns a blocked worker into a failed check in place of an endless wait.
  const bool went_on = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Has to come before finish_saves, as the pending write cannot complete while the disk is held.
  disk.release();
  EXPECT_TRUE(went_on) << "the worker waited for the disk";
  EXPECT_TRUE(stats->finish_saves());
  // Read from the file after the saves are done, so this checks what reached the disk and not the
  // store's memory.
  auto read = statistics::read_statistics_file(data_dir_ / "statistics.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().breaks.history.size(), 1u);
}

// The loops that keep the schedule do not run where the windows are waited for: with the
// runtime's worker held up from the start (as a wait on a busy main thread holds it), the
// scheduler loop, the idle poll and the meeting poll still start, and the idle poll asks.
TEST_F(SetupTest, TheScheduleKeepingLoopsRunWhileTheWorkerIsHeldUp) {
  // Atomic because the poll counts on its own thread while the test reads the number, and shared
  // because the source is owned by the monitor.
  auto asked = std::make_shared<std::atomic<int>>(0);
  class CountingIdleSource : public IdleTimeSource {
   public:
    explicit CountingIdleSource(std::shared_ptr<std::atomic<int>> asked) : asked_(std::move(asked)) {}
    IdleReading idle_duration() override {
      ++*asked_;
      return IdleReading::of(std::chrono::seconds(0));
    }

   private:
    std::shared_ptr<std::atomic<int>> asked_;
  };
  steps_.idle_source = [asked](std::string&) { return std::make_unique<CountingIdleSource>(asked); };
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  std::promise<void> held;
  // Occupies the worker until the gate opens, and reports through held that it has begun.
  executor_->post([&held, gate] {
    held.set_value();
    gate.wait();
  });
  // Without this wait set-up could start before the worker is taken, and the loops might run on it
  // unnoticed.
  held.get_future().wait();

  ASSERT_TRUE(setup_app(app_, steps_).ok());
  // Searches the events of every target, unlike messages(), since the loops need not log under
  // tovrane_lib.
  const auto logged = [&](std::string_view message) {
    for (const auto& e : logs_.events()) {
      if (e.message == message) return true;
    }
    return false;
  };
  bool started = false;
  // Polls while the worker is still held and stops as soon as both loops have logged and the idle
  // source was asked once.
  for (int i = 0; i < 1000 && !started; ++i) {
    started = logged("Break scheduler loop started") && logged("Meeting detector polling task started") &&
              asked->load() >= 1;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Frees the worker before the checks, so that the destructor can stop the executor whatever they
  // find.
  unblock.set_value();
  EXPECT_TRUE(logged("Break scheduler loop started"));
  EXPECT_TRUE(logged("Meeting detector polling task started"));
  EXPECT_GE(asked->load(), 1) << "the idle poll waited for the worker";
}

TEST_F(SetupTest, FailingOnboardingWindowEndsSetUpBeforeTheShortcuts) {
  steps_.open_onboarding_window = [](const AppHandle&, std::string_view) {
    return shell::Status::failure("no web view");
  };
  const shell::Status result = setup_app(app_, steps_);
  ASSERT_FALSE(result.ok());
  // The step's own error text comes out of setup_app unchanged.
  EXPECT_EQ(result.error(), "no web view");
  // Not even the old registrations were dropped, which shows that set-up ended before it came to
  // the shortcuts.
  EXPECT_EQ(shortcuts_->unregister_calls, 0);
  EXPECT_FALSE(find_log("tovrane_lib", "Timer will start after onboarding completes"));
}

TEST_F(SetupTest, TrayThatKeepsFailingIsRetriedThreeTimesThreeSecondsApart) {
  steps_.create_tray = [this](const AppHandle&) {
    note("tray");
    return shell::Status::failure("no status notifier");
  };
  // A missing tray does not fail set-up. The retries go on in the background.
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  // Waits for the third failure, after which the attempts and notes below can be compared in full.
  ASSERT_TRUE(wait_for_log("System tray initialization retry failed", 3));
  const auto start = find_log("tovrane_lib", "Failed to initialize system tray on startup");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->level, Level::Warn);
  std::vector<json> attempts;
  for (const auto& e : logs_.events_for("tovrane_lib")) {
    if (e.message == "System tray initialization retry failed") attempts.push_back(*e.field("attempt"));
  }
  EXPECT_EQ(attempts, (std::vector<json>{1, 2, 3}));
  std::vector<std::string> tray_steps;
  for (const auto& n : notes()) {
    // rfind with position 0 looks at the start only, so it acts as a prefix test.
    if (n == "tray" || n.rfind("sleep", 0) == 0) tray_steps.push_back(n);
  }
  // Four tries in all: one during set-up, then three retries, each after its own delay of 3000 ms.
  EXPECT_EQ(tray_steps, (std::vector<std::string>{"tray", "sleep 3000", "tray", "sleep 3000", "tray", "sleep 3000",
                                                  "tray"}));
  EXPECT_FALSE(find_log("tovrane_lib", "System tray initialized after retry"));
}

TEST_F(SetupTest, TrayRetrySucceedingOnTheSecondAttemptStops) {
  int calls = 0;
  steps_.create_tray = [&calls](const AppHandle&) {
    // Call 1 is set-up's own try and fails, call 2 is attempt 1 and fails, and call 3 is attempt 2
    // and succeeds. Hence attempt 2 in the log but 3 calls.
    return ++calls >= 3 ? shell::success() : shell::Status::failure("not yet");
  };
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  ASSERT_TRUE(wait_for_log("System tray initialized after retry"));
  EXPECT_EQ(find_log("tovrane_lib", "System tray initialized after retry")->field("attempt"), json(2));
  EXPECT_EQ(calls, 3);
}

TEST_F(SetupTest, FirstWellnessNudgeIsDueAfterTheFrequency) {
  settings::AppSettings s = settings::default_app_settings();
  s.wellness_nudge_frequency_minutes = 0;  // counts as one minute
  write_settings(s);
  // Taken from the same fake clock the steps hold, so the difference below is exact.
  const auto now = mono_->now();
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  ASSERT_TRUE(nudge_due_);
  EXPECT_EQ(*nudge_due_ - now, std::chrono::minutes(1));

  // Without the optional value the last argument counts, giving 45 minutes. With 10 given, 10 wins
  // over 45.
  EXPECT_EQ(first_wellness_nudge_due(now, std::nullopt, 45) - now, std::chrono::minutes(45));
  EXPECT_EQ(first_wellness_nudge_due(now, 10u, 45) - now, std::chrono::minutes(10));
}

TEST_F(SetupTest, StartAtSignInFollowsTheSetting) {
  // Lies under the temporary folder, so the test leaves the user's real autostart entries alone.
  const auto entry = root_ / "autostart" / "app.tovrane.tovrane.desktop";
  ShellServices services = app_.services();
  services.autostart = std::make_shared<shell::Autostart>(entry, "Tovrane", "/opt/tovrane/tovrane",
                                                          std::vector<std::string>{"--minimized"});
  // The services above are a copy, and adding to it does not change the handle. A new handle has
  // to be built before set-up.
  app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(build_app_context()), services);
  settings::AppSettings s = settings::default_app_settings();
  s.autostart_enabled = true;
  write_settings(s);
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(app_.services().autostart->is_enabled().value(), true);
}

// The nudge commands are built before the application state exists; the state set-up builds
// holds the very nudge state they were given, so a preview and the nudge task see one rotation.
TEST_F(SetupTest, TheStateHoldsTheNudgeStateTheCommandsWereBuiltWith) {
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  ASSERT_NE(app_.state(), nullptr);
  // Compares the pointers, so a separate state with equal content would fail.
  EXPECT_EQ(app_.state()->wellness_nudge_state, nudge_state_);
}

// A desktop without idle detection: set-up goes on without the monitor and says why.
TEST_F(SetupTest, WithoutAnIdleSourceSetUpGoesOnAndSaysWhy) {
  // A source reports that it is not available by returning null and filling in the error text,
  // which set-up passes on in its log line.
  steps_.idle_source = [](std::string& error) -> std::unique_ptr<IdleTimeSource> {
    error = "no screen saver extension";
    return nullptr;
  };
  ASSERT_TRUE(setup_app(app_, steps_).ok());
  EXPECT_EQ(app_.state()->idle_monitor, nullptr);
  const auto said = find_log("tovrane_lib", "Idle detection not available on this platform");
  ASSERT_TRUE(said);
  EXPECT_EQ(said->level, Level::Warn);
  EXPECT_EQ(*said->field("error"), "no screen saver extension");
}

}  // namespace
}  // namespace tovrane
