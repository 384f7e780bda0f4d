/*
 * Runs commands the way a page does and keeps what they cause, so that tests can compare it
 * afterwards. call() sends a request through the dispatcher and blocks until the responder settles
 * a promise; meanwhile the replaced services write to lists guarded by one mutex. Construction
 * order matters: the temporary home comes before anything that reads files, and the final
 * application handle before the state attached to it. On the way out, waiting watchdogs are
 * released before the executor is stopped.
 */
#pragma once
// A running application for the command tests: the recording shell, a real runtime, a fresh
// data directory (XDG_DATA_HOME points into a temporary home) holding the settings and
// statistics files the program itself creates, and the application state with a scheduler, an
// idle monitor and a meeting detector on fake sources. Commands go through the real dispatcher
// and the program's command table, built with recording services; they come from the
// "settings" window unless a test says otherwise.
#include "commands/program_services.h"
#include "surfaces/break_windows_services.h"
#include "commands/command_services.h"
#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "commands/settings_commands.h"
#include "context/app_context.h"
#include "context/app_state.h"
#include "files/paths.h"
#include "timer/idle.h"
#include "timer/meeting_detector.h"
#include "logging/logging_testing.h"
#include "runtime/testing_clocks.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"
#include "shell/fake_host.h"
#include "statistics/statistics.h"
#include "surfaces/onboarding_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tovrane::commands::testing {

struct Analytic {
  std::string name;
  nlohmann::json properties;
};

// The fields are read on every call, so a test can plug in a device or start using one halfway
// through.
class FakeCaptureSource : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override {
    // A set failure wins over the list, which lets a test break the microphones while the cameras
    // still answer.
    if (fail_microphones) return runtime::failure(*fail_microphones);
    return microphones;
  }
  runtime::Result<DeviceList> enumerate_cameras() override { return cameras; }
  // The device and its type are ignored: one flag answers for all of them.
  runtime::Result<bool> device_in_use(const std::string&, MediaDeviceType) override { return in_use; }
  DeviceList microphones;
  bool in_use = false;
  DeviceList cameras;
  std::optional<std::string> fail_microphones;
};

class FakeIdleSource : public IdleTimeSource {
 public:
  // Zero idle time means that the user always seems to be active, so idleness does not interfere
  // with a test.
  IdleReading idle_duration() override { return IdleReading::of(std::chrono::seconds(0)); }
  std::string_view name() const override { return "fake"; }
};

// A temporary home whose data directory is the application's; removed with the fixture.
class TempHome {
 public:
  TempHome() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tovrane-commands-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    std::filesystem::create_directories(data_dir());
  }
  ~TempHome() {
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    // The error code overloads keep this destructor from throwing. Owner rights on the root are
    // restored first, since a test may have taken them away and the removal would then fail.
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  // Has to match the place the program derives from XDG_DATA_HOME, which is set to "data" under
  // the root.
  std::filesystem::path data_dir() const { return root_ / "data" / std::string(paths::kAppIdentifier); }

 private:
  std::filesystem::path root_;
  // Null means that the variable was not set before; the destructor then unsets it instead of
  // leaving a blank value.
  std::optional<std::string> old_;
};

class CommandFixture : public ::testing::Test {
 protected:
  struct Answer {
    bool ok = false;
    nlohmann::json value;  // the result, or the failure text as a JSON string
    std::string text{};    // the JSON text as the page receives it (key order kept)
    // Gives a failure text without its JSON quotes; any other value is printed as JSON, so a
    // mismatch stays readable.
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
  };

  CommandFixture()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context())),
        mono_(std::make_shared<runtime::testing::FakeMonotonicClock>()),
        capture_(std::make_shared<FakeCaptureSource>()),
        onboarding_(std::make_shared<OnboardingWindow>(onboarding_options())) {
    // A copy, so the replacements below change this fixture's services and not the object they
    // were taken from.
    services_ = std::make_shared<CommandServices>(*tovrane::testing::program_command_services_for_test());
    services_->analytics = [this](std::string_view name, nlohmann::json properties) {
      std::lock_guard lock(mutex_);
      analytics_.push_back({std::string(name), std::move(properties)});
    };
    services_->monotonic_clock = mono_;
    services_->show_mini_panel = [this](const AppHandle&, const settings::AppSettings& s) {
      record("mini_panel " + std::string(s.mini_panel_enabled ? "on" : "off"));
    };
    services_->reregister_shortcuts = [this](const AppHandle&, const settings::AppSettings& s) {
      // An unset shortcut is written as a dash: with only pause set to "Ctrl+P", the entry reads
      // "shortcuts Ctrl+P -".
      record("shortcuts " + s.shortcut_pause_resume.value_or("-") + " " + s.shortcut_skip_break.value_or("-"));
    };
    services_->update_tray_status = [this](const AppHandle&) {
      record("tray_status");
      // Read when the command runs, so a test can set a failure beforehand and see how the command
      // handles it.
      return tray_status_;
    };
    services_->wellness_breadcrumb = [this](std::string_view message, const settings::AppSettings&,
                                            const WellnessNudgePayload& nudge, std::optional<std::string_view> reason,
                                            bool warning) {
      // The entry reads "breadcrumb", message, nudge id, then the reason if there is one, and
      // finally "warning" if that flag is set.
      record("breadcrumb " + std::string(message) + " " + nudge.id + (reason ? " " + std::string(*reason) : "") +
             (warning ? " warning" : ""));
    };
    services_->onboarding = onboarding_;
    services_->capture_devices = [this] { return std::static_pointer_cast<CaptureDeviceSource>(capture_); };
    // Looks up the member on each call, so a test may choose the desktop after the fixture is
    // built.
    services_->current_desktop = [this] { return desktop_; };

    // Start at sign-in writes its entry inside the temporary home.
    autostart_entry_ = home_.root() / "config/autostart/app.tovrane.tovrane.desktop";
    ShellServices shell_services = tovrane::testing::with_surface_environments();
    shell_services.autostart = std::make_shared<shell::Autostart>(autostart_entry_, "Tovrane", "/usr/bin/tovrane",
                                                                  std::vector<std::string>{"--minimized"});
    // Replaces the handle from the initialiser list, which had no shell services. make_state()
    // must come after this, because it attaches the state to the handle that is current at that
    // point.
    app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(build_app_context()), shell_services);
    make_state();
  }

  ~CommandFixture() override {
    // A watchdog at a closed gate keeps polling every 5 milliseconds, so the gate is opened before
    // the executor stops.
    watchdog_gate_->release();
    executor_->stop();
  }

  // The application state on the fresh data directory, as set-up builds it.
  void make_state() {
    state_ = std::make_shared<AppState>();
    auto store = std::make_shared<settings::GuardedSettingsStore>(settings::init_settings_manager(home_.data_dir()));
    // One snapshot feeds the scheduler, the meeting detector and the idle monitor, so all three
    // start from the same settings.
    const settings::AppSettings current = settings::current_settings(*store);
    SchedulerEnvironment env;
    // The scheduler's own events are dropped, so analytics_ holds only what arrives through the
    // command services.
    env.analytics = [](std::string_view, nlohmann::json) {};
    state_->scheduler = BreakScheduler::create(scheduler_config_from(current, custom_), current.working_hours, env).scheduler;
    state_->advanced_customization = std::make_shared<advanced_customization::AdvancedCustomizationResult>(custom_);
    state_->settings = store;
    auto loaded = statistics::load_statistics(home_.data_dir(), tovrane::testing::program_statistics_context());
    // A failed load leaves the statistics null and does not stop the set-up, which is the case a
    // test meets after damaging the file.
    state_->statistics = loaded ? loaded.value() : nullptr;
    // The detector and the capture_devices service share this one source, so a change to it
    // reaches both.
    state_->meeting_detector = std::make_shared<MeetingDetector>(meeting_config_from(current), capture_);
    // Takes the scheduler made above, so the scheduler has to be created first.
    state_->idle_monitor = std::make_shared<IdleMonitor>(state_->scheduler, std::make_unique<FakeIdleSource>(),
                                                         idle_config_from(current));
    app_.set_state(state_);
  }

  OnboardingWindow::Options onboarding_options() {
    return {
        // The load watchdog waits until a test lets it go on.
        .sleep = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
          record("watchdog sleeps " + std::to_string(d.count()));
          // The waiting coroutine holds its own share of the gate, so the loop below does not go
          // through the fixture each time.
          auto gate = watchdog_gate_;
          while (!gate->is_open()) co_await runtime::sleep_for(std::chrono::milliseconds(5));
        },
        .flush_crash_reports = [this](std::chrono::milliseconds d) { record("flush " + std::to_string(d.count())); },
        .request_shutdown = [this](const AppHandle&, std::string_view reason) {
          record("shutdown " + std::string(reason));
        },
    };
  }

  // Built on first use and then kept. Assigning a different services_ object after the first call
  // therefore has no effect on the table.
  const CommandTable& table() {
    if (!table_) table_ = std::make_unique<CommandTable>(build_command_table(services_));
    return *table_;
  }

  // Dispatches one page call and waits for its answer.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              const std::string& label = "settings") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell::PageCall c;
    c.label = label;
    c.name = name;
    c.args.value = std::move(args);
    c.responder = std::make_shared<shell::Responder>([promise](bool ok, std::string text) {
      // Results and failures both arrive as JSON and are parsed alike; the raw text is kept next
      // to the value, because parsing sorts the keys.
      promise->set_value(Answer{ok, nlohmann::json::parse(text), text});
    });
    const bool handled = invoke_dispatcher(table(), app_, std::move(c));
    EXPECT_TRUE(handled) << name;
    // Returns at once for an unknown command, since no answer could be expected and the wait would
    // only run out.
    if (!handled) return Answer{false, "not handled"};
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      // Returns without touching the future, because get() would block until an answer came.
      return Answer{false, "no answer"};
    }
    return future.get();
  }

  settings::AppSettings stored() { return settings::current_settings(*state_->settings); }
  nlohmann::json stored_json() { return nlohmann::json::parse(settings::write_settings_compact(stored())); }
  // Reads the file on disk, while stored() asks the store in memory; comparing the two shows
  // whether a change was really saved.
  nlohmann::json file_json() {
    std::ifstream in(home_.data_dir() / "settings.json");
    return nlohmann::json::parse(in);
  }

  void record(std::string entry) {
    std::lock_guard lock(mutex_);
    recorded_.push_back(std::move(entry));
  }
  std::vector<std::string> recorded() {
    // Returns a copy made under the lock, so a test can look at the entries while work on the
    // executor adds more.
    std::lock_guard lock(mutex_);
    return recorded_;
  }
  std::vector<Analytic> analytics() {
    std::lock_guard lock(mutex_);
    return analytics_;
  }
  std::vector<std::string> analytics_names() {
    std::vector<std::string> out;
    for (const auto& a : analytics()) out.push_back(a.name);
    return out;
  }
  std::optional<nlohmann::json> analytic(std::string_view name) {
    for (const auto& a : analytics()) {
      // The first event of that name wins, whereas emitted_payload() returns the last one.
      if (a.name == name) return a.properties;
    }
    return std::nullopt;
  }
  std::vector<std::string> emitted() {
    std::vector<std::string> out;
    for (const auto& c : host_->calls()) {
      // The five characters of "emit " are removed, leaving the event name and its payload.
      if (c.rfind("emit ", 0) == 0) out.push_back(c.substr(5));
    }
    return out;
  }
  // The events sent to the pages, by name only.
  std::vector<std::string> emitted_names() {
    std::vector<std::string> out;
    for (const auto& e : emitted()) out.push_back(e.substr(0, e.find(' ')));
    return out;
  }
  // The payload of the last event of that name.
  std::optional<nlohmann::json> emitted_payload(std::string_view name) {
    std::optional<nlohmann::json> found;
    for (const auto& e : emitted()) {
      const auto space = e.find(' ');
      // Only the first space separates name and payload, so spaces inside the JSON do no harm. The
      // loop runs to the end and overwrites earlier matches.
      if (e.substr(0, space) == name) found = nlohmann::json::parse(e.substr(space + 1));
    }
    return found;
  }
  std::optional<log::testing::CapturedEvent> find_log(std::string_view message) {
    for (auto& e : logs_.events()) {
      // Returns the first event with exactly this text, whatever its level or target.
      if (e.message == message) return e;
    }
    return std::nullopt;
  }

  // Lets every waiting load watchdog go on.
  struct Gate {
    // Atomic because the test opens it while watchdogs poll it from the executor. It is never
    // closed again, so later watchdogs pass straight through.
    std::atomic<bool> open{false};
    bool is_open() const { return open.load(); }
    void release() { open = true; }
  };

  log::testing::CaptureSink logs_;
  // Placed near the top so that it is destroyed after the state and the executor, which may still
  // use files in it.
  TempHome home_;
  advanced_customization::AdvancedCustomizationResult custom_;
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  std::shared_ptr<runtime::testing::FakeMonotonicClock> mono_;
  std::shared_ptr<FakeCaptureSource> capture_;
  std::shared_ptr<Gate> watchdog_gate_ = std::make_shared<Gate>();
  std::shared_ptr<OnboardingWindow> onboarding_;
  std::shared_ptr<CommandServices> services_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandTable> table_;
  std::optional<std::string> desktop_;
  std::filesystem::path autostart_entry_;
  shell::Status tray_status_ = shell::success();

  // Guards the two lists below, which the recording services fill and the accessors copy.
  std::mutex mutex_;
  std::vector<Analytic> analytics_;
  std::vector<std::string> recorded_;
};

}  // namespace tovrane::commands::testing
