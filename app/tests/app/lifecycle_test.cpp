// Window events, exit events and the shutdown sequence, against the recording shell.
#include "surfaces/break_windows_services.h"
#include "context/app_state.h"
#include "diagnostics/shell_breadcrumbs.h"
#include "app/lifecycle.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <mutex>
#include <thread>

namespace tovrane {
namespace {

using Kind = shell::WindowEvent::Kind;

// Runs the real Lifecycle against a host that records calls, and puts recorders in place of what
// would wait, end the process or finish the disk work. Tests then compare three traces: the host's
// calls, the breadcrumbs and the exit steps. No AppState is set unless a test calls add_state, so
// the same fixture also covers the time before the state exists.
class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments()) {
    // The sink outlives this object unless it is taken out, and it holds the fixture's address, so
    // the destructor resets it. Breadcrumbs may arrive from executor threads, hence the lock.
    set_breadcrumb_sink([this](const Breadcrumb& b) {
      std::lock_guard lock(mutex_);
      crumbs_.push_back(b.category + " | " + b.message);
    });
    Lifecycle::Options options = Lifecycle::program_options();
    // Returns at once and keeps the last duration only, so a test can check the length of the wait
    // without sitting through it.
    options.sleep = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
      slept_ = d;
      co_return;
    };
    options.end_process = [this](int code) {
      ended_.push_back(code);
      exit_steps_.push_back("end " + std::to_string(code));
    };
    // Writes to the same list as end_process, so a test can see which of the two came first.
    options.finish_disk_work = [this](const AppHandle&) { exit_steps_.push_back("finish disk work"); };
    lifecycle_ = std::make_unique<Lifecycle>(app_, std::move(options));
  }
  // The executor stops before the sink is reset and before the members are destroyed, since a task
  // still running could use both.
  ~LifecycleTest() override {
    executor_->stop();
    set_breadcrumb_sink(nullptr);
  }

  // The caller gets the same object the app holds, so a test can still set flags or add stores
  // after set_state.
  std::shared_ptr<AppState> add_state() {
    auto state = std::make_shared<AppState>();
    state->scheduler = BreakScheduler::create(SchedulerConfig{}, settings::WorkingHoursConfig{}).scheduler;
    app_.set_state(state);
    return state;
  }
  std::vector<std::string> crumbs() {
    std::lock_guard lock(mutex_);
    return crumbs_;
  }
  // Waits until the host has recorded a call.
  bool wait_for_call(const std::string& entry) {
    // Host calls can come after the event handler has returned, so the list is polled: 500 rounds
    // of 2 ms, about a second, before giving up.
    for (int i = 0; i < 500; ++i) {
      auto calls = host_->calls();
      if (std::find(calls.begin(), calls.end(), entry) != calls.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Blocks the test thread until the coroutine has finished on the executor, so the checks after
  // it see the complete trace. A cleanup that hangs fails the test after five seconds.
  void run_cleanup(const std::string& reason) {
    std::promise<void> done;
    executor_->spawn([&]() -> runtime::Task<void> {
      co_await lifecycle_->shutdown_cleanup(reason);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }

  // Declaration order is construction order: app_ needs host_ and executor_, and lifecycle_ needs
  // app_.
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  std::unique_ptr<Lifecycle> lifecycle_;
  std::mutex mutex_;
  std::vector<std::string> crumbs_;
  std::chrono::milliseconds slept_{0};
  std::vector<int> ended_;
  std::vector<std::string> exit_steps_;
};

// "overlay-" and "posture-" work as prefixes, and "posture-" with nothing after it still counts.
// "mini-panel" must match whole, so "mini-panel-2" does not. For these labels the Windows answer
// on concealing is the same as the surface answer, while on Linux none of them is concealed.
TEST(WindowLabels, BreakSurfaceLabels) {
  struct Case {
    const char* label;
    bool surface;
  };
  for (const Case& c : {Case{"overlay-0", true}, Case{"overlay-preview-1", true}, Case{"posture-2", true},
                        Case{"mini-panel", true}, Case{"mini-panel-2", false}, Case{"overlay", false},
                        Case{"posture-", true}, Case{"posture", false}, Case{"settings", false}, Case{"", false}}) {
    EXPECT_EQ(is_break_surface_label(c.label), c.surface) << c.label;
    EXPECT_EQ(is_concealable_label("windows", c.label), c.surface) << c.label;
    EXPECT_FALSE(is_concealable_label("linux", c.label)) << c.label;
  }
}

TEST_F(LifecycleTest, SettingsCloseRequestIsHiddenWithoutBreadcrumbs) {
  host_->add_window("settings", true);
  shell::WindowEvent first{Kind::CloseRequested};
  lifecycle_->handle_transient_window_event("settings", first);
  shell::WindowEvent e = first;
  lifecycle_->handle_persistent_window_event("settings", e);
  EXPECT_TRUE(e.close_prevented);
  // The hide can come after the handler has returned, so it has to be seen before the visibility
  // is checked below.
  ASSERT_TRUE(wait_for_call("hide settings"));
  EXPECT_TRUE(crumbs().empty());
  EXPECT_FALSE(host_->window("settings")->visible);
}

TEST_F(LifecycleTest, MiniPanelCloseIsConcealedTwiceWithBreadcrumbs) {
  host_->add_window("mini-panel", true);
  shell::WindowEvent e{Kind::CloseRequested};
  lifecycle_->handle_transient_window_event("mini-panel", e);
  lifecycle_->handle_persistent_window_event("mini-panel", e);
  EXPECT_TRUE(e.close_prevented);
  for (int i = 0; i < 500; ++i) {
    auto calls = host_->calls();
    // Two hides are expected, and wait_for_call would already return at the first one, so the loop
    // counts them itself.
    if (std::count(calls.begin(), calls.end(), "hide mini-panel") == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto calls = host_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide mini-panel"), 2);
  EXPECT_EQ(crumbs(), (std::vector<std::string>{"window_event | mini-panel CloseRequested",
                                                "window_action | mini-panel hide (close_requested_conceal)"}));
}

TEST_F(LifecycleTest, DestroyedOverlayLeavesOnlyItsBreadcrumb) {
  shell::WindowEvent e{Kind::Destroyed};
  lifecycle_->handle_transient_window_event("overlay-0", e);
  lifecycle_->handle_persistent_window_event("overlay-0", e);
  EXPECT_FALSE(e.close_prevented);
  EXPECT_EQ(crumbs(), (std::vector<std::string>{"window_event | overlay-0 Destroyed"}));
}

TEST_F(LifecycleTest, AfterShutdownClosesGoThroughWithShutdownBreadcrumbs) {
  auto state = add_state();
  // Setting the flag directly goes around request_shutdown, whose own breadcrumbs would otherwise
  // stand in front of the two expected here.
  state->shutdown_requested->store(true);
  for (Kind k : {Kind::CloseRequested, Kind::Destroyed}) {
    shell::WindowEvent e{k};
    lifecycle_->handle_transient_window_event("settings", e);
    lifecycle_->handle_persistent_window_event("settings", e);
    // A close of the settings window is otherwise prevented and turned into a hide; once shutdown
    // is requested it goes through. Each event leaves one breadcrumb, although both handlers see
    // it.
    EXPECT_FALSE(e.close_prevented);
  }
  EXPECT_EQ(crumbs(), (std::vector<std::string>{"shutdown.window_event | shutdown window settings CloseRequested",
                                                "shutdown.window_event | shutdown window settings Destroyed"}));
}

TEST_F(LifecycleTest, OnlyTheFirstShutdownRequestStartsIt) {
  add_state();
  host_->add_window("settings");
  host_->add_window("overlay-1");
  host_->add_window("mini-panel");
  // True tells the caller that it started the shutdown. The repeat gets false and adds a
  // duplicate_request breadcrumb, with no second inventory. The inventory is sorted by label:
  // windows added as settings, overlay-1, mini-panel are listed as mini-panel, overlay-1,
  // settings.
  EXPECT_TRUE(lifecycle_->request_shutdown("tray_quit", false));
  EXPECT_FALSE(lifecycle_->request_shutdown("tray_quit", false));
  EXPECT_EQ(crumbs(), (std::vector<std::string>{
                          "shutdown | shutdown start (tray_quit)",
                          "shutdown.window_inventory | shutdown windows shutdown_mark: mini-panel,overlay-1,settings",
                          "shutdown | shutdown duplicate_request (tray_quit)"}));
}

TEST_F(LifecycleTest, CleanupRunsEveryStepInOrderAndExitsWithZero) {
  auto state = add_state();
  state->scheduler->start_working(true);
  host_->add_window("settings", true);
  host_->add_window("mini-panel", true);
  host_->add_window("overlay-0", true);
  host_->add_window("light-break", true);
  // One refused hide must not stop the cleanup: the calls after it, up to "exit 0", are expected
  // all the same.
  host_->fail_next("hide", "mini-panel", "no display");
  state->overlay_route->set(std::string("/overlay"));

  run_cleanup("tray_quit");

  EXPECT_EQ(state->scheduler->get_state().state, TimerPhase::Idle);
  EXPECT_EQ(slept_, std::chrono::milliseconds(120));
  // "light-break" is closed while the other three are only hidden, which is why it alone is gone
  // from the before_exit inventory below.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"hide settings", "hide mini-panel", "hide overlay-0",
                                                      "close light-break", "exit 0"}));
  EXPECT_FALSE(state->overlay_route->get().has_value());
  // Steps leave their breadcrumb even when they have no window to act on, as with the wellness
  // nudge, so the list pins the order of the whole sequence. The refused hide of the mini panel
  // leaves the same HideRequested entry as the successful one of the settings window.
  EXPECT_EQ(crumbs(), (std::vector<std::string>{
                          "shutdown | shutdown cleanup_start (tray_quit)",
                          "shutdown.window_inventory | shutdown windows before_cleanup: light-break,mini-panel,overlay-0,settings",
                          "shutdown | shutdown scheduler_stop (tray_quit)",
                          "shutdown | shutdown hide_persistent_windows (tray_quit)",
                          "shutdown.window_event | shutdown window settings HideRequested",
                          "shutdown.window_event | shutdown window mini-panel HideRequested",
                          "shutdown | shutdown hide_break_overlays (tray_quit)",
                          "window_action | overlay-0 hide (conceal_transient_window)",
                          "shutdown | shutdown hide_break_overlay_preview (tray_quit)",
                          "shutdown | shutdown hide_light_break_notification (tray_quit)",
                          "shutdown | shutdown hide_wellness_nudge (tray_quit)",
                          "shutdown | shutdown hide_light_break_preview (tray_quit)",
                          "shutdown | shutdown hide_prebreak_ui (tray_quit)",
                          "shutdown.window_inventory | shutdown windows before_exit: mini-panel,overlay-0,settings",
                          "shutdown | shutdown exit_after_drain (tray_quit)"}));
}

TEST_F(LifecycleTest, HidePersistentWindowsReportsEveryFailure) {
  host_->add_window("settings");
  host_->add_window("mini-panel");
  host_->fail_next("hide", "settings", "gone");
  host_->fail_next("hide", "mini-panel", "no display");
  // The second hide is tried even though the first fails, and the messages are joined as "label:
  // reason" with "; " between them.
  auto s = lifecycle_->hide_persistent_windows();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "settings: gone; mini-panel: no display");
}

TEST_F(LifecycleTest, CleanupWithoutStateSkipsTheSchedulerStep) {
  // With no AppState set the first request is still accepted, and its breadcrumb says
  // before_state_init instead of start.
  EXPECT_TRUE(lifecycle_->request_shutdown("onboarding_closed_without_frontend", false));
  run_cleanup("onboarding_closed_without_frontend");
  auto c = crumbs();
  EXPECT_EQ(c.front(), "shutdown | shutdown before_state_init (onboarding_closed_without_frontend)");
  EXPECT_EQ(std::count_if(c.begin(), c.end(), [](const std::string& s) { return s.find("scheduler_stop") != std::string::npos; }), 0);
  EXPECT_EQ(host_->exit_codes(), std::vector<int>{0});
}

TEST_F(LifecycleTest, ExitRequestIsPreventedOnceThenAllowed) {
  add_state();
  shell::RunEvent request{shell::RunEvent::Kind::ExitRequested};
  lifecycle_->handle_run_event(request);
  EXPECT_TRUE(request.exit_prevented);
  // The test itself sends the follow-up events below, and waits first so that the cleanup has got
  // as far as its exit call.
  ASSERT_TRUE(wait_for_call("exit 0"));

  shell::RunEvent again{shell::RunEvent::Kind::ExitRequested, 0};
  lifecycle_->handle_run_event(again);
  EXPECT_FALSE(again.exit_prevented);
  shell::RunEvent exit_event{shell::RunEvent::Kind::Exit, 0};
  lifecycle_->handle_run_event(exit_event);
  EXPECT_TRUE(ended_.empty()) << "the shell finishes a regular exit itself";
  EXPECT_EQ(exit_steps_, std::vector<std::string>{"finish disk work"});
  EXPECT_EQ(host_->exit_codes(), std::vector<int>{0});
  auto c = crumbs();
  EXPECT_NE(std::find(c.begin(), c.end(), "shutdown | shutdown allow_exit (run_event_exit_requested)"), c.end());
  EXPECT_EQ(c.back(), "shutdown | shutdown duplicate_request (run_event_exit)");
}

TEST_F(LifecycleTest, ExitWithoutAnEarlierRequestEndsAtOnce) {
  auto state = add_state();
  host_->add_window("settings");
  shell::RunEvent exit_event{shell::RunEvent::Kind::Exit};
  // An Exit with no request before it gets no cleanup: no window is hidden and no inventory is
  // taken. Shutdown is marked, the disk work is finished and the process is ended with 0. The disk
  // work has to come before the end, as nothing can be written afterwards.
  lifecycle_->handle_run_event(exit_event);
  EXPECT_EQ(ended_, std::vector<int>{0});
  EXPECT_EQ(exit_steps_, (std::vector<std::string>{"finish disk work", "end 0"}));
  EXPECT_TRUE(state->is_shutdown_requested());
  EXPECT_EQ(crumbs(), (std::vector<std::string>{"shutdown | shutdown start (run_event_exit)"}));
  EXPECT_TRUE(host_->calls().empty());
}

// No state is added here, so the second request is let through without an AppState flag to
// consult.
TEST_F(LifecycleTest, EarlyExitRequestCleansUpOnceAndThenLetsTheExitThrough) {
  shell::RunEvent request{shell::RunEvent::Kind::ExitRequested};
  lifecycle_->handle_run_event(request);
  EXPECT_TRUE(request.exit_prevented);
  ASSERT_TRUE(wait_for_call("exit 0"));
  shell::RunEvent again{shell::RunEvent::Kind::ExitRequested, 0};
  lifecycle_->handle_run_event(again);
  EXPECT_FALSE(again.exit_prevented);
}

// A quit writes the statistics the blocking pool has not got to (it is not waited for) and
// waits for a settings save under way, before the process ends.
TEST_F(LifecycleTest, TheProgramsDiskWorkAtTheExitWritesWhatStillWaits) {
  std::string folder = (std::filesystem::temp_directory_path() / "tovrane-exit-XXXXXX").string();
  // mkdtemp writes the name it picked over the X's, so it needs the string's own writable buffer.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path dir = folder;
  auto state = add_state();
  state->settings = std::make_shared<settings::GuardedSettingsStore>(settings::init_settings_manager(dir));
  // This runner drops each job it is given, which leaves the recorded break waiting in memory as
  // if the pool had not got to it.
  statistics::StatisticsContext never_run = tovrane::testing::program_statistics_context([](std::function<void()>) {});
  state->statistics = statistics::load_statistics(dir, never_run).value();
  state->statistics->record_break(BreakType::Short, statistics::BreakOutcome::Completed);
  // 99 stands for a failed read, so that a failure cannot be taken for the expected 0 or 1.
  const auto written = [&] {
    auto read = statistics::read_statistics_file(dir / "statistics.json");
    return read ? read.value().breaks.history.size() : 99;
  };
  EXPECT_EQ(written(), 0u);

  // Calls the program's own function and not the recorder that the fixture put in its options.
  Lifecycle::finish_disk_work(app_);
  EXPECT_EQ(written(), 1u);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(AppStateCells, SurfaceRequestIdsCountFromOne) {
  AppState s;
  EXPECT_EQ(s.next_surface_request_id(), 1u);
  EXPECT_EQ(s.next_surface_request_id(), 2u);
  EXPECT_EQ(s.next_surface_request_id(), 3u);
}

// Copies of the handle share one state cell: a state set through the first handle is seen by a
// copy made before it. A second set_state returns false and leaves the first state in place.
TEST(AppStateCells, TheStateIsSetOnceAndSeenByEveryCopyOfTheHandle) {
  auto host = std::make_shared<shell::FakeShellHost>();
  AppHandle app(host, std::make_shared<runtime::Executor>(), std::make_shared<AppContext>(build_app_context()));
  const AppHandle copy = app;
  EXPECT_EQ(app.state(), nullptr);
  auto first = std::make_shared<AppState>();
  EXPECT_TRUE(app.set_state(first));
  EXPECT_FALSE(copy.set_state(std::make_shared<AppState>()));
  EXPECT_EQ(copy.state(), first);
  app.executor().stop();
}

}  // namespace
}  // namespace tovrane
