// The skip command records the break that the scheduler's skip really skipped.
#include "surfaces/break_windows_services.h"
#include "commands/skip_break.h"
#include "shell/fake_host.h"
#include "statistics/statistics.h"
#include "timer/scheduler_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tovrane::commands {
namespace {

using namespace std::chrono_literals;
using tovrane::testing::SchedulerHarness;

class SkipBreakTest : public ::testing::Test {
 protected:
  SkipBreakTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrane-skip-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~SkipBreakTest() override {
    executor_->stop();
    std::filesystem::remove_all(dir_);
  }

  // An application state around the harness's scheduler, in the relaxed discipline, with a
  // fresh statistics store of its own.
  std::shared_ptr<AppState> state_on(SchedulerHarness& h, const std::string& name) {
    auto state = std::make_shared<AppState>();
    state->scheduler = h.scheduler;
    settings::AppSettings s;
    s.break_discipline = settings::BreakDiscipline::Relaxed;
    state->settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager("/nonexistent/settings.json", s, false));
    std::filesystem::create_directories(dir_ / name);
    state->statistics = statistics::load_statistics(dir_ / name, tovrane::testing::program_statistics_context()).value();
    return state;
  }

  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  std::filesystem::path dir_;
};

TEST_F(SkipBreakTest, RecordsTheKindOfWhatWasSkipped) {
  struct Case {
    const char* name;
    std::function<void(BreakScheduler&)> enter;
    std::optional<BreakType> recorded;
  };
  auto three_skipped = [](BreakScheduler& s) {
    s.start_working(true);
    for (int i = 0; i < 3; ++i) s.skip_phase(SkipSource::Unknown);
  };
  const Case cases[] = {
      {"working, a long break due", three_skipped, BreakType::Long},
      {"a short break", [&](BreakScheduler& s) { three_skipped(s); s.start_break(BreakType::Short); },
       BreakType::Short},
      {"a long break", [](BreakScheduler& s) { s.start_break(BreakType::Long); }, BreakType::Long},
      {"idle", [](BreakScheduler&) {}, std::nullopt},
      {"the daily limit", [](BreakScheduler& s) { s.start_working(true); s.enter_daily_limit(); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerHarness h;
    c.enter(*h.scheduler);
    auto state = state_on(h, c.name);
    ASSERT_TRUE(skip_break_body(app_, *state).ok());
    const auto recent = state->statistics->get_recent_breaks(5);
    if (!c.recorded) {
      EXPECT_TRUE(recent.empty());
      continue;
    }
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].break_type, *c.recorded);
    EXPECT_EQ(recent[0].outcome, statistics::BreakOutcome::Skipped);
  }
}

// The one-second step ends the running long break at the first moment the command lets go of
// the scheduler. Whatever the skip then finds, the statistics hold the break it skipped, not
// the one that ran out by itself.
TEST_F(SkipBreakTest, ATickDuringTheCommandNeverRecordsTheWrongBreak) {
  SchedulerHarness h;
  h.scheduler->start_working(true);
  for (int i = 0; i < 3; ++i) h.scheduler->skip_phase(SkipSource::Unknown);
  h.scheduler->start_break(BreakType::Long);
  SchedulerLoop loop(h.scheduler);
  loop.start();
  for (int i = 0; i < 899; ++i) {
    h.clock->advance(1s);
    loop.tick();
  }
  ASSERT_EQ(h.scheduler->get_state().remaining_seconds, 1u);
  auto state = state_on(h, "race");
  h.analytics.clear();

  h.at_next_unlock([&] {
    h.clock->advance(1s);
    loop.tick();
  });
  ASSERT_TRUE(skip_break_body(app_, *state).ok());

  const auto recent = state->statistics->get_recent_breaks(5);
  ASSERT_EQ(recent.size(), 1u);
  const auto interrupted = h.analytics.named("break_interrupted");
  const auto upcoming = h.analytics.named("upcoming_break_skipped");
  ASSERT_EQ(interrupted.size() + upcoming.size(), 1u) << "one skip";
  const std::string skipped = interrupted.empty() ? upcoming[0].properties["skipped_break_type"]
                                                  : interrupted[0].properties["break_type"];
  EXPECT_EQ(recent[0].break_type,
            skipped == "long" ? BreakType::Long : BreakType::Short);
  EXPECT_EQ(h.scheduler->get_state().breaks_completed, 4u) << "the long break, counted once";
}

}  // namespace
}  // namespace tovrane::commands
