// The timer commands: their names and kinds in the table, the break discipline, the surfaces
// each break action takes down, what is recorded as skipped, and the stale requests that only
// tidy up.
#include "commands/timer_commands.h"

#include "commands/groups.h"
#include "commands/program_services.h"
#include "commands/skip_break.h"
#include "surfaces/break_life_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tovrane::commands {
namespace {

using settings::BreakDiscipline;
using tovrane::testing::BreakLife;
using Calls = std::vector<std::string>;

class TimerCommandsTest : public ::testing::Test {
 protected:
  TimerCommandsTest() {
    deps.surfaces = h.surfaces;
    deps.analytics = analytics.sink();
    h.op([](BreakScheduler& s) { s.start_working(true); });
  }
  void discipline(BreakDiscipline d) {
    h.change_settings([d](settings::AppSettings& s) { s.break_discipline = d; });
  }
  void to_break() {
    h.op([](BreakScheduler& s) { s.start_break(BreakType::Short); });
  }
  TimerPhase phase() const { return h.state->scheduler->get_state().state; }
  std::size_t skipped() const {
    std::size_t n = 0;
    for (const auto& b : h.breaks()) n += b.outcome == statistics::BreakOutcome::Skipped;
    return n;
  }

  BreakLife h;
  tovrane::testing::Recorder analytics;
  TimerCommandDeps deps;
};

TEST_F(TimerCommandsTest, DisciplineDecidesWhichBreakActionsAreAllowed) {
  struct Row {
    BreakDiscipline discipline;
    const char* skip;
    const char* postpone;
    const char* snooze;
  };
  const std::vector<Row> rows{
      {BreakDiscipline::Relaxed, nullptr, nullptr, nullptr},
      {BreakDiscipline::Balanced, "Skip not allowed in current discipline mode", nullptr, nullptr},
      {BreakDiscipline::Strict, "Skip not allowed in current discipline mode",
       "Postpone not allowed in current discipline mode", "Snooze not allowed in current discipline mode"},
  };
  auto error_of = [](const Outcome<void>& r) -> std::string { return r ? "" : r.error(); };
  for (const auto& r : rows) {
    discipline(r.discipline);
    h.op([](BreakScheduler& s) { s.start_working(true); });
    EXPECT_EQ(error_of(postpone_break(h.app, *h.state, 30, deps)), r.postpone ? r.postpone : "");
    to_break();
    EXPECT_EQ(error_of(snooze_break(h.app, *h.state, 60, deps)), r.snooze ? r.snooze : "");
    to_break();
    EXPECT_EQ(error_of(snooze_light_break(h.app, *h.state, deps)), r.snooze ? r.snooze : "");
    to_break();
    EXPECT_EQ(error_of(skip_active_break(h.app, *h.state, deps)), r.skip ? r.skip : "");
    const shell::Status skip = skip_break_body(h.app, *h.state);
    EXPECT_EQ(skip ? std::string() : skip.error(), r.skip ? r.skip : "");
  }
}

TEST_F(TimerCommandsTest, StrictSnoozeWhileWorkingIsRefusedBeforeAnyTidying) {
  discipline(BreakDiscipline::Strict);
  EXPECT_EQ(snooze_break(h.app, *h.state, 60, deps).error(), "Snooze not allowed in current discipline mode");
  EXPECT_TRUE(h.surfaces->calls().empty());
}

TEST_F(TimerCommandsTest, PostponeAddsTimeAndClosesThePrebreakWindow) {
  const auto before = h.state->scheduler->get_state();
  ASSERT_TRUE(postpone_break(h.app, *h.state, 300, deps));
  EXPECT_EQ(h.state->scheduler->get_state().remaining_seconds, before.remaining_seconds + 300);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"hide_prebreak_ui"}));
  h.surfaces->clear();
  to_break();
  auto refused = postpone_break(h.app, *h.state, 300, deps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Can only postpone during working state");
  EXPECT_TRUE(h.surfaces->calls().empty());
}

TEST_F(TimerCommandsTest, SkipActiveBreakRecordsTheSkipOnceAndThenOnlyTidies) {
  to_break();
  ASSERT_TRUE(skip_active_break(h.app, *h.state, deps));
  EXPECT_EQ(phase(), TimerPhase::Working);
  ASSERT_EQ(h.breaks().size(), 1u);
  EXPECT_EQ(h.breaks()[0].break_type, BreakType::Short);
  EXPECT_EQ(h.breaks()[0].outcome, statistics::BreakOutcome::Skipped);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"hide_prebreak_ui", "conceal_overlay_windows", "close_light_break_window"}));
  h.surfaces->clear();
  ASSERT_TRUE(skip_active_break(h.app, *h.state, deps));
  EXPECT_EQ(h.breaks().size(), 1u);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"conceal_overlay_windows", "close_light_break_window"}));
}

TEST_F(TimerCommandsTest, SnoozeBreakHidesTheOverlaysAndReplacesTheBreak) {
  to_break();
  ASSERT_TRUE(snooze_break(h.app, *h.state, 60, deps));
  const auto s = h.state->scheduler->get_state();
  EXPECT_EQ(s.state, TimerPhase::Working);
  EXPECT_EQ(s.remaining_seconds, 60u);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"conceal_overlay_windows"}));
  EXPECT_TRUE(h.breaks().empty());
  // While working it only hides the overlays; the timer is left alone.
  h.surfaces->clear();
  const auto working = h.state->scheduler->get_state();
  ASSERT_TRUE(snooze_break(h.app, *h.state, 60, deps));
  EXPECT_EQ(h.state->scheduler->get_state(), working);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"conceal_overlay_windows"}));
}

TEST_F(TimerCommandsTest, LightBreakSnoozeLength) {
  h.change_settings([](settings::AppSettings& s) { s.snooze_duration_minutes = 2; });
  EXPECT_EQ(light_break_snooze_seconds(*h.state), 120u);
  to_break();
  ASSERT_TRUE(snooze_light_break(h.app, *h.state, deps));
  EXPECT_EQ(h.state->scheduler->get_state().remaining_seconds, 120u);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"close_light_break_window"}));

  auto custom = std::make_shared<advanced_customization::AdvancedCustomizationResult>();
  custom->timers.light_break_snooze_duration_minutes = 3;
  h.state->advanced_customization = custom;
  EXPECT_EQ(light_break_snooze_seconds(*h.state), 180u);
}

TEST_F(TimerCommandsTest, DismissDailyLimitStartsWorkHidesTheScreenAndRecordsIt) {
  h.op([](BreakScheduler& s) { s.enter_daily_limit(); });
  ASSERT_EQ(phase(), TimerPhase::DailyLimitReached);
  h.state->daily_limit_notified->store(true);
  h.state->daily_limit_date->set("2025-01-06");
  ASSERT_TRUE(dismiss_daily_limit(h.app, *h.state, deps));
  EXPECT_EQ(phase(), TimerPhase::Working);
  EXPECT_EQ(h.surfaces->calls(), (Calls{"conceal_overlay_windows"}));
  ASSERT_EQ(analytics.events().size(), 1u);
  EXPECT_EQ(analytics.events()[0].name, "daily_limit_dismissed");
  EXPECT_EQ(analytics.events()[0].properties, (nlohmann::json{{"action", "continue_working"}}));
  // The day's trigger stays, so the limit is not enforced again today.
  EXPECT_TRUE(h.state->daily_limit_notified->load());
  EXPECT_EQ(h.state->daily_limit_date->get(), std::optional<std::string>("2025-01-06"));
}

// --- through the table ------------------------------------------------------------------------

struct TableAnswers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> got;
  std::shared_ptr<shell::Responder> responder() {
    return std::make_shared<shell::Responder>([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
      cv.notify_all();
    });
  }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); });
    return got.empty() ? std::pair<bool, std::string>{false, "no answer"} : got.back();
  }
};

TEST(TimerCommandTable, NamesAndKinds) {
  CommandTable table;
  register_timer_commands(table, tovrane::testing::program_command_services_for_test());
  const std::vector<std::pair<std::string, Kind>> rows{
      {"get_timer_state", Kind::Sync},     {"start_timer", Kind::Sync},        {"pause_timer", Kind::Sync},
      {"resume_timer", Kind::Sync},        {"stop_timer", Kind::Sync},         {"skip_break", Kind::Blocking},
      {"postpone_break", Kind::Sync},      {"skip_active_break", Kind::Async}, {"snooze_break", Kind::Async},
      {"snooze_light_break", Kind::Async}, {"dismiss_daily_limit", Kind::Async}};
  EXPECT_EQ(table.size(), rows.size());
  for (const auto& [name, kind] : rows) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, kind) << name;
  }
}

TEST(TimerCommandTable, PlainControlsAndArguments) {
  BreakLife h;
  CommandTable table;
  register_timer_commands(table, tovrane::testing::program_command_services_for_test());
  auto call = [&](std::string name, nlohmann::json args = nlohmann::json::object()) {
    TableAnswers answers;
    EXPECT_TRUE(invoke_dispatcher(table, h.app, shell::PageCall{"settings", name, shell::PageArgs{args, false, {}}, answers.responder()}));
    return answers.wait();
  };
  EXPECT_EQ(call("start_timer"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("pause_timer").first, true);
  auto state = nlohmann::json::parse(call("get_timer_state").second);
  EXPECT_EQ(state["state"], "working");
  EXPECT_EQ(state["isPaused"], true);
  EXPECT_EQ(state["pauseReason"], "manual");
  call("resume_timer");
  EXPECT_FALSE(h.state->scheduler->get_state().is_paused);
  // A break ended by start_timer is not recorded.
  h.op([](BreakScheduler& s) { s.start_break(BreakType::Long); });
  call("start_timer");
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::Working);
  EXPECT_TRUE(h.breaks().empty());
  auto missing = call("postpone_break");
  EXPECT_FALSE(missing.first);
  EXPECT_NE(missing.second.find("seconds"), std::string::npos);
  h.op([](BreakScheduler& s) { s.start_break(BreakType::Short); });
  EXPECT_EQ(call("snooze_break", {{"seconds", 60}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::Working);
  call("stop_timer");
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::Idle);
}

}  // namespace
}  // namespace tovrane::commands
