// The update checks and the update reminder on their schedule, driven in virtual time: the
// first check 5 s after start and one every 24 hours, what a check leaves in the reminder state,
// the tray and the pages, and the reminder with its 30 s wait behind a window it must not cover.
#include "commands/command_fixture.h"
#include "files/held_disk.h"
#include "commands/update_schedule.h"
#include "settings/settings_update_reminder.h"
#include "updates/update_tray_item.h"

#include <deque>

namespace tovrane::commands::testing {
namespace {

using namespace std::chrono_literals;
using Clock = runtime::MonotonicClock;

struct TrayMenu : updates::UpdateMenu {
  std::vector<std::string> ids = {"settings", "quit"};
  std::string update_label(std::string_view, std::string_view v) override { return "Update " + std::string(v); }
  runtime::Status set_update_item_text(const std::string&) override { return runtime::success(); }
  runtime::Result<std::vector<std::string>> top_level_ids() override { return ids; }
  runtime::Status insert_update_item(std::size_t i) override {
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(i), "update-available");
    return runtime::success();
  }
  runtime::Status remove_update_item() override {
    ids.erase(std::find(ids.begin(), ids.end(), "update-available"));
    return runtime::success();
  }
};

class UpdateScheduleTest : public CommandFixture {
 protected:
  UpdateScheduleTest() {
    ShellServices s = app_.services();
    s.updater = true;
    app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(app_.context()), s);
    app_.set_state(state_);
    item_ = std::make_shared<updates::UpdateTrayItem>(menu_);
    app_.services().update_tray_item->set(item_);
  }

  std::shared_ptr<UpdateSchedule> schedule() {
    const UpdateSchedule::Options o{
        .check = [this]() -> runtime::Task<updates::UpdateCheckResponse> {
          updates::UpdateCheckResponse r;
          r.current_version = "1.0.0";
          {
            std::lock_guard lock(mutex_);
            ++checks_;
            if (!answers_.empty()) {
              r = answers_.front();
              answers_.pop_front();
            }
          }
          co_return r;
        },
        .open_settings_route = [this](const AppHandle&, const std::string& route) { opened_.push_back(route); },
    };
    return std::make_shared<UpdateSchedule>(app_, services_, o);
  }

  void answer_update(std::string version) {
    updates::UpdateCheckResponse r;
    r.available = true;
    r.current_version = "1.0.0";
    r.latest_version = std::move(version);
    answers_.push_back(r);
  }
  void answer_nothing() { answers_.push_back(updates::UpdateCheckResponse{}); }
  void answer_error(std::string text) {
    updates::UpdateCheckResponse r;
    r.error = std::move(text);
    answers_.push_back(r);
  }

  // Runs a step of the schedule on the runtime and waits for it.
  void run(runtime::Task<void> step) {
    std::promise<void> done;
    auto future = done.get_future();
    executor_->spawn([&done, step = std::move(step)]() mutable -> runtime::Task<void> {
      co_await std::move(step);
      done.set_value();
    });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }

  // A pending update first seen `days` ago, never prompted.
  void pending_for(int days) {
    const auto since = runtime::system_wall_clock()->now() - runtime::from_unix_seconds(std::int64_t{days} * 86'400);
    settings::AppSettings s = stored();
    s.update_reminder_pending_since = settings::format_rfc3339_utc(since);
    s.update_reminder_latest_seen_version = "2.0.0";
    auto guard = state_->settings->lock();
    guard.store().replace(s);
  }

  int checks() {
    std::lock_guard lock(mutex_);
    return checks_;
  }

  std::shared_ptr<TrayMenu> menu_ = std::make_shared<TrayMenu>();
  std::shared_ptr<updates::UpdateTrayItem> item_;
  std::deque<updates::UpdateCheckResponse> answers_;
  std::vector<std::string> opened_;
  int checks_ = 0;
  const Clock::time_point t0_ = Clock::time_point(std::chrono::hours(1000));
};

// The running program's schedule checks as the page's command does (here: an updater whose
// settings were never registered) and brings the settings window up as a page would.
TEST_F(UpdateScheduleTest, TheProgramsOptionsCheckAsTheCommandAndOpenTheSettingsWindow) {
  const UpdateSchedule::Options o = UpdateSchedule::program_options(app_, services_);
  updates::UpdateCheckResponse r;
  run([&]() -> runtime::Task<void> { r = co_await o.check(); }());
  EXPECT_EQ(r.current_version, app_.context().version);
  EXPECT_EQ(r.error, std::optional<std::string>("Failed to get updater: the updater service is not registered"));
  host_->add_window("settings");
  o.open_settings_route(app_, std::string(kUpdateReminderRoute) + "startup_check");
  EXPECT_TRUE(host_->window("settings")->visible);
  EXPECT_NE(host_->window("settings")->url.find("updateReminderSource=startup_check"), std::string::npos)
      << host_->window("settings")->url;
}

TEST_F(UpdateScheduleTest, ChecksFiveSecondsAfterStartThenEveryDayWithoutAnyPage) {
  auto s = schedule();
  answer_nothing();
  answer_update("2.0.0");
  run(s->start(t0_));
  EXPECT_EQ(s->next_wake(), t0_ + 5s);
  run(s->wake(t0_ + 4s));
  EXPECT_EQ(checks(), 0);
  run(s->wake(t0_ + 5s));
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(s->next_wake(), t0_ + 24h);
  run(s->wake(t0_ + 24h));
  EXPECT_EQ(checks(), 2);
  EXPECT_EQ(s->next_wake(), t0_ + 48h);
  // No window was ever made for it.
  EXPECT_FALSE(host_->has_window("settings"));
  // A wake three days late checks once and keeps to the daily rhythm.
  run(s->wake(t0_ + 48h + 72h + 1s));
  EXPECT_EQ(checks(), 3);
  EXPECT_EQ(s->next_wake(), t0_ + 24h * 6);
}

TEST_F(UpdateScheduleTest, ACheckUpdatesTheReminderStateTheTrayAndThePages) {
  auto s = schedule();
  answer_update("2.0.0");
  answer_error("offline");
  answer_nothing();
  run(s->start(t0_));
  run(s->wake(t0_ + 5s));
  EXPECT_TRUE(s->update_known());
  EXPECT_EQ(stored().update_reminder_latest_seen_version, "2.0.0");
  EXPECT_TRUE(stored().update_reminder_pending_since);
  EXPECT_EQ(menu_->ids, (std::vector<std::string>{"update-available", "settings", "quit"}));
  EXPECT_EQ(emitted(), std::vector<std::string>{R"(update-status-changed {"enabled":true,"available":true,"version":"2.0.0"})"});
  EXPECT_EQ(analytics_names(), (std::vector<std::string>{"update_pending_started", "update_available_shown"}));

  // A failed check changes nothing and tells nobody.
  run(s->wake(t0_ + 24h));
  EXPECT_TRUE(s->update_known());
  EXPECT_EQ(menu_->ids.size(), 3u);
  EXPECT_EQ(emitted().size(), 1u);

  // No update any more: the pending record and the tray entry go.
  run(s->wake(t0_ + 48h));
  EXPECT_FALSE(s->update_known());
  EXPECT_FALSE(stored().update_reminder_pending_since);
  EXPECT_EQ(menu_->ids, (std::vector<std::string>{"settings", "quit"}));
  EXPECT_EQ(emitted().back(), R"(update-status-changed {"enabled":true,"available":false,"version":null})");
}

// The reminder's record of a check is written on the blocking pool: with the disk stuck, the
// worker the schedule runs on goes on with the timer's work.
TEST_F(UpdateScheduleTest, ACheckWaitsForTheDiskOffTheWorker) {
  auto s = schedule();
  answer_update("2.0.0");
  run(s->start(t0_));
  tovrane::testing::HeldDisk disk;
  auto checked = std::make_shared<std::promise<void>>();
  auto check_done = checked->get_future();
  executor_->spawn([s, checked, t = t0_ + 5s]() -> runtime::Task<void> {
    co_await s->wake(t);
    checked->set_value();
  });
  ASSERT_TRUE(disk.wait_until_held());
  auto other = std::make_shared<std::promise<void>>();
  auto other_done = other->get_future();
  executor_->post([other] { other->set_value(); });
  const bool went_on = other_done.wait_for(20s) == std::future_status::ready;
  disk.release();
  EXPECT_TRUE(went_on) << "the worker waited for the disk";
  ASSERT_EQ(check_done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(file_json()["updateReminderLatestSeenVersion"], "2.0.0");
}

TEST_F(UpdateScheduleTest, TheReminderOpensTheSettingsWindowWhenNothingCoversIt) {
  pending_for(9);
  auto s = schedule();
  answer_update("2.0.0");
  run(s->start(t0_));
  run(s->wake(t0_ + 5s));
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(kUpdateReminderRoute) + "periodic_check"});
  const auto eligible = analytic("update_reminder_eligible");
  ASSERT_TRUE(eligible);
  EXPECT_EQ(*eligible, (nlohmann::json{{"latest_version", "2.0.0"}, {"pending_days", 9},
                                       {"days_since_first_detection", 9}, {"source", "periodic_check"}}));
  EXPECT_FALSE(s->reminder_waiting());
}

TEST_F(UpdateScheduleTest, WithoutATrayThePagesStillLearnWhatTheCheckFound) {
  app_.services().update_tray_item->set(nullptr);
  auto s = schedule();
  answer_update("2.0.0");
  run(s->start(t0_));
  run(s->wake(t0_ + 5s));
  EXPECT_EQ(emitted(), std::vector<std::string>{R"(update-status-changed {"enabled":true,"available":true,"version":"2.0.0"})"});
  EXPECT_EQ(call("get_update_status").text, R"({"enabled":true,"available":true,"version":"2.0.0"})");
}

TEST_F(UpdateScheduleTest, ABlockedReminderWaitsAndAsksAgainEveryThirtySeconds) {
  pending_for(9);
  host_->add_window("prebreak", true);
  auto s = schedule();
  answer_update("2.0.0");
  run(s->start(t0_));
  run(s->wake(t0_ + 5s));
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(s->reminder_waiting());
  EXPECT_EQ(s->next_wake(), t0_ + 35s);
  // Still blocked for the same reason: reported once.
  run(s->wake(t0_ + 35s));
  EXPECT_EQ(s->next_wake(), t0_ + 65s);
  // Another reason is reported again.
  host_->add_window("overlay-0", true);
  (void)host_->hide("prebreak");
  run(s->wake(t0_ + 65s));
  std::vector<std::string> reasons;
  for (const auto& a : analytics()) {
    if (a.name == "update_reminder_blocked_context") reasons.push_back(a.properties["blocked_reason"]);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"prebreak", "overlay"}));
  const auto names = analytics_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "update_reminder_eligible"), 1);
  // The window goes: the reminder shows at the next poll and the poll ends.
  (void)host_->hide("overlay-0");
  run(s->wake(t0_ + 95s));
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(kUpdateReminderRoute) + "periodic_check"});
  EXPECT_FALSE(s->reminder_waiting());
  EXPECT_EQ(s->next_wake(), t0_ + 24h);
}

TEST_F(UpdateScheduleTest, AWaitEndsOnceTheStateNoLongerAsksForAPromptToday) {
  pending_for(9);
  host_->add_window("onboarding", true);
  auto s = schedule();
  answer_update("2.0.0");
  run(s->start(t0_));
  run(s->wake(t0_ + 5s));
  ASSERT_TRUE(s->reminder_waiting());
  {
    auto guard = state_->settings->lock();
    ASSERT_TRUE(settings::stamp_update_reminder_prompted(guard.store()));
  }
  run(s->wake(t0_ + 35s));
  EXPECT_FALSE(s->reminder_waiting());
  EXPECT_EQ(s->next_wake(), t0_ + 24h);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateScheduleTest, AnUpdateTheBackEndKnowsAtStartIsConsideredAtOnce) {
  pending_for(8);
  ASSERT_TRUE(item_->report(true, "2.0.0", "en-US", {}));
  auto s = schedule();
  run(s->start(t0_));
  EXPECT_EQ(checks(), 0);
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(kUpdateReminderRoute) + "startup_check"});
}

TEST_F(UpdateScheduleTest, NoUpdateOrNoUpdaterNoReminder) {
  pending_for(9);
  auto s = schedule();
  answer_nothing();
  run(s->start(t0_));
  run(s->wake(t0_ + 5s));
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(analytic("update_reminder_eligible"));

  // A build without an updater never checks.
  ShellServices off = app_.services();
  off.updater = false;
  app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(app_.context()), off);
  app_.set_state(state_);
  auto quiet = schedule();
  answer_update("2.0.0");
  run(quiet->start(t0_));
  run(quiet->wake(t0_ + 5s));
  EXPECT_EQ(checks(), 1);
  EXPECT_TRUE(opened_.empty());
}

// The loop itself: it sleeps until the next thing is due and runs it, with nothing else.
TEST_F(UpdateScheduleTest, TheLoopSleepsUntilTheNextCheck) {
  auto s = schedule();
  answer_nothing();
  answer_nothing();
  auto clock = std::make_shared<runtime::testing::FakeMonotonicClock>(t0_);
  auto slept = std::make_shared<std::vector<std::chrono::nanoseconds>>();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  executor_->spawn(run_update_schedule(s, clock, [clock, slept, gate](std::chrono::nanoseconds d) -> runtime::Task<void> {
    if (slept->size() == 2) {
      gate->store(true);
      for (;;) co_await runtime::sleep_for(std::chrono::hours(1));  // parked for the rest of the test
    }
    slept->push_back(d);
    clock->advance(d);
    co_return;
  }));
  for (int i = 0; i < 1000 && !gate->load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(gate->load());
  EXPECT_EQ(*slept, (std::vector<std::chrono::nanoseconds>{5s, 24h - 5s}));
  EXPECT_EQ(checks(), 2);
}

}  // namespace
}  // namespace tovrane::commands::testing
