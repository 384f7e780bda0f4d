// Global shortcuts in the running application: registering the settings' shortcuts with the
// shortcut service, and what a fired shortcut does (debounce, analytics, the four actions), with
// hand-driven clocks. Also the skip-break body the shortcut shares with the page command.
#include "surfaces/break_windows_services.h"
#include "commands/skip_break.h"
#include "commands/shortcut_actions.h"
#include "logging/logging_testing.h"
#include "runtime/testing_clocks.h"
#include "shell/fake_host.h"
#include "shell/global_shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <unistd.h>

namespace tovrane {
namespace {

using log::Level;
using nlohmann::json;

// Records registrations; a combination listed in `taken` is refused as another program's.
class FakeShortcutService : public shell::GlobalShortcutService {
 public:
  // The lookup uses the parsed accelerator's own text, so entries in taken must be written that
  // way: a setting of "CmdOrCtrl+Shift+R" is refused by the entry "Ctrl+Shift+R". A refused
  // combination leaves registered untouched.
  shell::Status register_shortcut(const shortcuts::Accelerator& a, Handler handler) override {
    if (taken.count(a.text())) return shell::Status::failure(a.text() + " is already taken by another application");
    registered.emplace_back(a.text(), std::move(handler));
    return shell::success();
  }
  // The list is emptied before the failure is reported, so even after an error a following
  // registration starts from nothing and the counts in the tests cover new entries only.
  shell::Status unregister_all() override {
    ++unregister_calls;
    registered.clear();
    if (unregister_error) return shell::Status::failure(*unregister_error);
    return shell::success();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& [text, handler] : registered) out.push_back(text);
    return out;
  }
  // Runs the first handler with exactly this text, on the calling thread, so its effects can be
  // checked on the next line. FAIL ends only this helper; the calling test is marked failed but
  // carries on.
  void fire(const std::string& text) {
    for (auto& [t, handler] : registered) {
      if (t == text) return handler();
    }
    FAIL() << "not registered: " << text;
  }

  // Kept in order of registration, which lets texts() check the order as well as the content.
  std::vector<std::pair<std::string, Handler>> registered;
  std::set<std::string> taken;
  std::optional<std::string> unregister_error;
  int unregister_calls = 0;
};

// Binds an AppHandle to the fake host and the fake service, and replaces the effects of a shortcut
// with counters and lists. No AppState is set here; a test that needs one calls add_state first.
class ShortcutsTest : public ::testing::Test {
 protected:
  ShortcutsTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context())),
        service_(std::make_shared<FakeShortcutService>()),
        wall_(std::make_shared<runtime::testing::FakeWallClock>()),
        mono_(std::make_shared<runtime::testing::FakeMonotonicClock>()) {
    // The handle from the initializer list has no services, because service_ is declared after
    // app_ and is not yet built there. It is replaced here by one that carries the fake service.
    ShellServices services = tovrane::testing::with_surface_environments();
    services.global_shortcuts = service_;
    app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(build_app_context()), services);
    // The callbacks capture this, so the environment must not be used after the fixture is gone.
    // They read the members when called, which lets a test change skip_result_ between two
    // presses.
    env_ = std::make_shared<ShortcutEnvironment>(ShortcutEnvironment{
        .wall_clock = wall_,
        .monotonic_clock = mono_,
        .debounce = std::make_shared<shortcuts::Debounce>(),
        .analytics = [this](std::string_view name, json properties) {
          analytics_.push_back({std::string(name), std::move(properties)});
        },
        .skip_break = [this](const AppHandle&, AppState&) {
          ++skips_;
          return skip_result_;
        },
        .open_settings_window = [this](const AppHandle&, std::optional<std::string> route, std::string source) {
          opened_.push_back(route.value_or("-") + " " + source);
        },
        .update_tray_status = [this](const AppHandle&) {
          ++tray_updates_;
          return shell::Status::failure("no tray");  // ignored without a word
        },
    });
  }
  // Stops the executor while the members are still alive, since they are destroyed only after this
  // body.
  ~ShortcutsTest() override { executor_->stop(); }

  // Builds a state with a default scheduler and the given discipline, then hands it to app_. The
  // returned pointer is the same object, so tests can inspect what the handlers changed.
  std::shared_ptr<AppState> add_state(settings::BreakDiscipline discipline = settings::BreakDiscipline::Relaxed) {
    auto state = std::make_shared<AppState>();
    state->scheduler = BreakScheduler::create(SchedulerConfig{}, settings::WorkingHoursConfig{}).scheduler;
    settings::AppSettings s;
    s.break_discipline = discipline;
    // The settings object is passed in directly, so the discipline comes from s and not from a
    // file at this path.
    state->settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager("/nonexistent/settings.json", s, false));
    app_.set_state(state);
    return state;
  }
  std::vector<std::string> analytics_names() const {
    std::vector<std::string> out;
    for (const auto& [name, props] : analytics_) out.push_back(name);
    return out;
  }
  // Returns the first match, or nothing. When a message was logged several times, the tests see
  // the earliest event, such as the registration of pause_resume ahead of the later ones.
  std::optional<log::testing::CapturedEvent> find_log(std::string_view message) const {
    for (auto& e : logs_.events_for("tovrane_lib")) {
      if (e.message == message) return e;
    }
    return std::nullopt;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  log::testing::CaptureSink logs_;
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  std::shared_ptr<FakeShortcutService> service_;
  std::shared_ptr<ShortcutEnvironment> env_;
  std::shared_ptr<runtime::testing::FakeWallClock> wall_;
  std::shared_ptr<runtime::testing::FakeMonotonicClock> mono_;
  std::vector<std::pair<std::string, json>> analytics_;
  int skips_ = 0;
  // The default value counts as success; a test assigns a failure to make the skip callback report
  // one.
  shell::Status skip_result_;
  std::vector<std::string> opened_;
  int tray_updates_ = 0;
};

TEST_F(ShortcutsTest, DisabledShortcutsRegisterNothingEvenWithTextsPresent) {
  settings::AppSettings s;  // shortcuts off, three default texts
  // Plays the part of a shortcut left from an earlier registration, to show that switching off
  // also removes what is already there.
  service_->registered.emplace_back("Ctrl+Shift+X", [] {});
  reregister_shortcuts(app_, s, env_);
  EXPECT_EQ(service_->unregister_calls, 1);
  EXPECT_TRUE(service_->registered.empty());
}

TEST_F(ShortcutsTest, EnabledShortcutsRegisterInActionOrderAndProblemsOnlySkipTheirOwn) {
  settings::AppSettings s;
  s.shortcuts_enabled = true;
  // Each of the three changed settings takes another path: this one does not parse, the next
  // parses but is in taken, and the last registers. pause_resume keeps its default.
  s.shortcut_skip_break = "Ctrl+Nope";
  s.shortcut_open_settings = "CmdOrCtrl+Shift+R";
  s.shortcut_no_interruptions = "Ctrl+Alt+N";
  service_->taken = {"Ctrl+Shift+R"};
  reregister_shortcuts(app_, s, env_);
  EXPECT_EQ(service_->texts(), (std::vector<std::string>{"Ctrl+Shift+P", "Ctrl+Alt+N"}));

  const auto invalid = find_log("Invalid shortcut format");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->level, Level::Warn);
  EXPECT_EQ(invalid->field("shortcut"), json("Ctrl+Nope"));
  const auto refused = find_log("Failed to register shortcut");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("action"), json("open_settings"));
  EXPECT_EQ(refused->field("error"), json("Ctrl+Shift+R is already taken by another application"));
  // Two registrations succeeded and this is the first. The log carries the text as written in the
  // settings, "CmdOrCtrl+Shift+P", while the service received "Ctrl+Shift+P".
  const auto registered = find_log("Registered global shortcut");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->field("shortcut"), json("CmdOrCtrl+Shift+P"));
  EXPECT_EQ(registered->field("action"), json("pause_resume"));
}

TEST_F(ShortcutsTest, UnregisterFailureIsLoggedAccordingToTheSwitch) {
  service_->unregister_error = "connection lost";
  settings::AppSettings s;
  s.shortcuts_enabled = true;
  reregister_shortcuts(app_, s, env_);
  // With shortcuts enabled the message speaks of existing shortcuts; with them disabled, below, of
  // all shortcuts.
  EXPECT_TRUE(logs_.contains(Level::Warn, "tovrane_lib", "Failed to unregister existing shortcuts"));
  EXPECT_EQ(service_->registered.size(), 3u) << "registration goes on";
  s.shortcuts_enabled = false;
  reregister_shortcuts(app_, s, env_);
  EXPECT_TRUE(logs_.contains(Level::Warn, "tovrane_lib", "Failed to unregister all shortcuts"));
}

TEST_F(ShortcutsTest, PauseResumeTogglesAndA150MsRepeatIsDebounced) {
  auto state = add_state();
  state->scheduler->start_working(true);
  settings::AppSettings s;
  s.shortcuts_enabled = true;
  reregister_shortcuts(app_, s, env_);

  service_->fire("Ctrl+Shift+P");
  EXPECT_TRUE(state->scheduler->get_state().is_paused);
  // Read before the clock moves, so it is the time of the accepted press that the debounce log
  // must name.
  const std::uint64_t first_ms = shortcuts::unix_millis(wall_->now());

  wall_->advance(std::chrono::milliseconds(150));
  service_->fire("Ctrl+Shift+P");
  EXPECT_TRUE(state->scheduler->get_state().is_paused) << "debounced: still paused";
  const auto debounced = find_log("Shortcut debounced (called too soon)");
  ASSERT_TRUE(debounced);
  EXPECT_EQ(debounced->field("action"), json("pause_resume"));
  EXPECT_EQ(debounced->field("last_time_ms"), json(first_ms));
  EXPECT_EQ(debounced->field("now_ms"), json(first_ms + 150));

  // The refused press at 150 ms must not become the new reference time. If it did, this press
  // would be only 50 ms after it and would be refused too; measured from the accepted press it is
  // 200 ms and passes.
  wall_->advance(std::chrono::milliseconds(50));  // 200 ms after the accepted one
  service_->fire("Ctrl+Shift+P");
  EXPECT_FALSE(state->scheduler->get_state().is_paused);
  // Three presses give two entries, because a debounced press returns before anything is recorded.
  EXPECT_EQ(analytics_names(), (std::vector<std::string>{"shortcut_used", "shortcut_used"}));
  EXPECT_EQ(analytics_[0].second, (json{{"shortcut_action", "pause_resume"}}));
}

TEST_F(ShortcutsTest, SkipBreakHonoursTheDiscipline) {
  add_state(settings::BreakDiscipline::Balanced);
  // Calls the handler directly, without a registration; the debounce and the analytics still
  // apply.
  handle_global_shortcut("skip_break", app_, *env_);
  EXPECT_EQ(skips_, 0);
  EXPECT_TRUE(logs_.contains(Level::Debug, "tovrane_lib", "Skip shortcut ignored - discipline mode does not allow skipping"));
  EXPECT_EQ(analytics_names(), (std::vector<std::string>{"shortcut_used"})) << "recorded also when refused";
}

TEST_F(ShortcutsTest, SkipBreakUnderRelaxedRunsTheCommandStepsAndLogsTheirFailure) {
  add_state(settings::BreakDiscipline::Relaxed);
  handle_global_shortcut("skip_break", app_, *env_);
  EXPECT_EQ(skips_, 1);
  skip_result_ = shell::Status::failure("surface trouble");
  // Moves past the debounce interval; without this the second call would be dropped and skips_
  // would stay at 1.
  wall_->advance(std::chrono::seconds(1));
  handle_global_shortcut("skip_break", app_, *env_);
  EXPECT_EQ(skips_, 2);
  const auto failed = find_log("Skip shortcut failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("error"), json("surface trouble"));
}

TEST_F(ShortcutsTest, NoInterruptionsOnAndOffNinetySecondsApart) {
  auto state = add_state();
  handle_global_shortcut("no_interruptions", app_, *env_);
  EXPECT_TRUE(state->no_interruptions->load());
  // The wall clock step gets the second press past the debounce. The monotonic clock moves by the
  // same amount, so both agree on the 90 seconds expected as the duration below.
  wall_->advance(std::chrono::seconds(90));
  mono_->advance(std::chrono::seconds(90));
  handle_global_shortcut("no_interruptions", app_, *env_);
  EXPECT_FALSE(state->no_interruptions->load());
  EXPECT_FALSE(state->no_interruptions_since->get().has_value());

  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"emit no-interruptions-changed true",
                                                      "emit no-interruptions-changed false"}));
  // The tray callback fails both times, yet the flag, the event and the analytics all go through.
  EXPECT_EQ(tray_updates_, 2);
  // Each press records shortcut_used and then the toggle, so the toggles sit at indexes 1 and 3.
  // Only switching off carries a duration.
  ASSERT_EQ(analytics_.size(), 4u);
  EXPECT_EQ(analytics_[1].first, "no_interruptions_mode_toggled");
  EXPECT_EQ(analytics_[1].second, (json{{"enabled", true}, {"source", "shortcut"}}));
  EXPECT_EQ(analytics_[3].second, (json{{"enabled", false}, {"source", "shortcut"}, {"duration_seconds", 90}}));
  const auto toggled = find_log("No Interruptions Mode toggled from shortcut");
  ASSERT_TRUE(toggled);
  EXPECT_EQ(toggled->level, Level::Info);
}

TEST_F(ShortcutsTest, BeforeTheStateExistsOnlyOpenSettingsActs) {
  // The clock stands still across these five calls and all are accepted, so the debounce keeps a
  // separate time for each action name.
  handle_global_shortcut("pause_resume", app_, *env_);
  handle_global_shortcut("skip_break", app_, *env_);
  handle_global_shortcut("no_interruptions", app_, *env_);
  handle_global_shortcut("open_settings", app_, *env_);
  handle_global_shortcut("other", app_, *env_);
  EXPECT_EQ(opened_, (std::vector<std::string>{"/settings shortcut"}));
  EXPECT_EQ(skips_, 0);
  EXPECT_TRUE(host_->calls().empty());
  EXPECT_EQ(analytics_.size(), 5u) << "every accepted event records shortcut_used";
  EXPECT_EQ(analytics_[4].second, (json{{"shortcut_action", "other"}}));
}

// The body shared with the page command, on a real statistics store.
class SkipBreakBodyTest : public ShortcutsTest {
 protected:
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of pattern. Each
  // test gets its own directory.
  SkipBreakBodyTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrane-skip-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~SkipBreakBodyTest() override { std::filesystem::remove_all(dir_); }
  // Swaps the default scheduler from add_state for one with the given count, and loads the
  // statistics from dir_. States made within one test share that directory.
  std::shared_ptr<AppState> state_with(settings::BreakDiscipline discipline, std::uint32_t breaks_until_long) {
    auto state = add_state(discipline);
    SchedulerConfig config;
    config.breaks_until_long = breaks_until_long;
    state->scheduler = BreakScheduler::create(config, settings::WorkingHoursConfig{}).scheduler;
    state->statistics = statistics::load_statistics(dir_, tovrane::testing::program_statistics_context()).value();
    return state;
  }
  std::filesystem::path dir_;
};

TEST_F(SkipBreakBodyTest, RecordsTheBreakThatWasDueAndTakesThePreBreakSurfacesDown) {
  struct Case {
    std::uint32_t breaks_until_long;
    BreakType expected;
  };
  // With 4 the first break is still a short one, with 1 the very first is already long, and 0
  // gives a short one rather than a long break every time.
  for (const Case c : {Case{4, BreakType::Short}, Case{1, BreakType::Long},
                       Case{0, BreakType::Short}}) {
    auto kept = state_with(settings::BreakDiscipline::Relaxed, c.breaks_until_long);
    AppState& state = *kept;
    state.scheduler->start_working(true);
    // Added again in each round, because the body closes both windows.
    host_->add_window("prebreak", true);
    host_->add_window("light-break", true);
    ASSERT_TRUE(commands::skip_break_body(app_, state).ok());
    // The limit of one keeps the size check valid even if the store holds records from an earlier
    // case in the same directory.
    auto recent = state.statistics->get_recent_breaks(1);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].break_type, c.expected) << c.breaks_until_long;
    EXPECT_EQ(recent[0].outcome, statistics::BreakOutcome::Skipped);
    EXPECT_FALSE(host_->has_window("prebreak"));
    EXPECT_FALSE(host_->has_window("light-break"));
  }
}

TEST_F(SkipBreakBodyTest, RefusedOutsideRelaxedAndNothingRecordedWhileIdle) {
  auto kept_strict = state_with(settings::BreakDiscipline::Strict, 4);
  AppState& strict = *kept_strict;
  // Started so that a break is due; the refusal then has something to leave alone, and the phase
  // must still be Working afterwards.
  strict.scheduler->start_working(true);
  auto refused = commands::skip_break_body(app_, strict);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Skip not allowed in current discipline mode");
  EXPECT_EQ(strict.scheduler->get_state().state, TimerPhase::Working);
  EXPECT_TRUE(strict.statistics->get_recent_breaks(5).empty());

  auto kept_idle = state_with(settings::BreakDiscipline::Relaxed, 4);
  AppState& idle = *kept_idle;
  // This scheduler was never started, so no break is due: the call succeeds but writes no record.
  ASSERT_TRUE(commands::skip_break_body(app_, idle).ok());
  EXPECT_TRUE(idle.statistics->get_recent_breaks(5).empty());
}

}  // namespace
}  // namespace tovrane
