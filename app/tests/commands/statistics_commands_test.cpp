// The statistics command bodies answer compact JSON texts; from a page they run off the UI
// thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "surfaces/break_windows_services.h"
#include "commands/dispatcher.h"
#include "commands/statistics_commands.h"
#include "files/files.h"
#include "shell/fake_host.h"
#include "statistics/support.h"

namespace tovrane::statistics {
namespace {

using namespace testing;

const Instant kNow = utc(2025, 3, 12, 10);

// A page is told when what it asked to keep was not kept.
TEST(StatisticsCommands, ARefusalOrAFailedWriteIsAnsweredAsAFailure) {
  Harness h(kNow);
  auto store = h.load();
  const auto too_long = commands::acknowledge_gamification_summary(*store, {std::string(65, 'x')}, std::nullopt, 0);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "Achievement ids must be at most 64 bytes long");

  files::testing::set_sync_function([](int) -> int {
    errno = EIO;
    return -1;
  });
  const auto acknowledged = commands::acknowledge_gamification_summary(*store, {"firstBreak"}, "firstBreak", 1);
  const auto reset = commands::reset_statistics(*store);
  files::testing::set_sync_function(nullptr);
  ASSERT_FALSE(acknowledged.ok());
  EXPECT_EQ(acknowledged.error(), std::strerror(EIO));
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), std::strerror(EIO));
}

TEST(StatisticsCommands, AnswerTheRecordsAsCompactJson) {
  Harness h(kNow);
  UserStatistics s;
  s.breaks = {{completed_at(utc(2025, 3, 12, 8)), skipped_at(utc(2025, 3, 12, 9, 0, 0, 500'000'000))}, 0, 1};
  s.daily_work = {{"2025-03-01", {}, 5},
                  {"2025-03-12", {WorkSession{utc(2025, 3, 12, 7), utc(2025, 3, 12, 8), 3000}}, 3000}};
  s.gamification.initialized = true;
  s.gamification.earned_achievement_ids = {"firstBreak"};
  auto store = h.store_with(s);

  auto stats = commands::get_statistics(*store);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats.value(), to_result_text(s));
  EXPECT_EQ(stats.value().find(' '), std::string::npos);

  EXPECT_EQ(commands::get_recent_breaks(*store, 1).value(),
            R"([{"timestamp":"2025-03-12T09:00:00.500Z","breakType":"short","outcome":"skipped"}])");
  EXPECT_EQ(commands::get_recent_breaks(*store, 0).value(), "[]");

  EXPECT_EQ(commands::get_work_history(*store, 3).value(),
            R"([{"date":"2025-03-12","sessions":[{"startTime":"2025-03-12T07:00:00Z",)"
            R"("endTime":"2025-03-12T08:00:00Z","durationSeconds":3000}],"totalSeconds":3000}])");
  EXPECT_EQ(commands::get_work_history(*store, 4'000'000'000u).value(), to_result_text(s.daily_work));

  EXPECT_EQ(commands::get_today_work_summary(*store).value(),
            R"({"date":"2025-03-12","sessions":[{"startTime":"2025-03-12T07:00:00Z",)"
            R"("endTime":"2025-03-12T08:00:00Z","durationSeconds":3000}],"totalSeconds":3000})");

  EXPECT_EQ(commands::get_daily_work_progress(*store, true, 1.0f).value(),
            R"({"workedSeconds":3000,"limitSeconds":3600,"remainingSeconds":600,)"
            R"("progressPercentage":83.33333333333334,"limitEnabled":true,"limitHours":1.0})");

  const auto summary = commands::get_gamification_summary(*store);
  EXPECT_EQ(summary.value(),
            R"({"currentBreakStreak":0,"bestBreakStreak":1,"weeklyCompletionRate":50,"weeklyCompletedBreaks":1,)"
            R"("weeklyTotalBreaks":2,"todayCompletedBreaks":1,"todaySkippedBreaks":1,"todayCompletionRate":50,)"
            R"("unlockedAchievementIds":["firstBreak"],"newlyUnlockedAchievementIds":["firstBreak"],)"
            R"("milestoneReached":"firstBreak"})");

  const auto ack = commands::acknowledge_gamification_summary(*store, {"firstBreak"}, "firstBreak", 1);
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(ack.value(), "null");
  EXPECT_EQ(store->get_statistics().gamification.seen_achievement_ids, std::vector<std::string>{"firstBreak"});

  const auto reset = commands::reset_statistics(*store);
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(reset.value(), "null");
  EXPECT_TRUE(store->get_statistics().breaks.history.empty());

  // Nothing left to celebrate: the milestone is there, as null.
  EXPECT_EQ(commands::get_gamification_summary(*store).value(),
            R"({"currentBreakStreak":0,"bestBreakStreak":0,"weeklyCompletionRate":0,"weeklyCompletedBreaks":0,)"
            R"("weeklyTotalBreaks":0,"todayCompletedBreaks":0,"todaySkippedBreaks":0,"todayCompletionRate":0,)"
            R"("unlockedAchievementIds":[],"newlyUnlockedAchievementIds":[],"milestoneReached":null})");
}

// The answers one page call gets.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> got;

  shell::PageCall call(std::string name, nlohmann::json args) {
    shell::PageCall c;
    c.label = "settings";
    c.name = std::move(name);
    c.args.value = std::move(args);
    c.responder = std::make_shared<shell::Responder>([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
      cv.notify_all();
    });
    return c;
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

class StatisticsCommandsFromPages : public ::testing::Test {
 protected:
  StatisticsCommandsFromPages()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context()), tovrane::testing::with_surface_environments()) {
    UserStatistics s;
    s.breaks = {{completed_at(utc(2025, 3, 12, 8)), skipped_at(utc(2025, 3, 12, 9))}, 0, 1};
    s.daily_work = {{"2025-03-12", {WorkSession{utc(2025, 3, 12, 7), utc(2025, 3, 12, 8), 3000}}, 3000}};
    s.gamification.initialized = true;
    s.gamification.earned_achievement_ids = {"firstBreak"};
    auto state = std::make_shared<AppState>();
    state->statistics = store_ = h_.store_with(s);
    settings::AppSettings settings;
    settings.daily_work_limit_enabled = true;
    settings.daily_work_limit_hours = 1.0f;
    state->settings = std::make_shared<settings::GuardedSettingsStore>(
        settings::SettingsManager(h_.dir() / "settings.json", std::move(settings), false));
    app_.set_state(state);
    commands::register_commands(table_);
  }
  ~StatisticsCommandsFromPages() override { executor_->stop(); }

  std::pair<bool, std::string> send(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    Answers answers;
    EXPECT_TRUE(tovrane::commands::invoke_dispatcher(table_, app_, answers.call(name, std::move(args)))) << name;
    EXPECT_TRUE(answers.wait()) << name;
    std::lock_guard lock(answers.mutex);
    return answers.got.empty() ? std::make_pair(false, std::string("no answer")) : answers.got.front();
  }

  Harness h_{kNow};
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  SharedStatisticsStore store_;
  tovrane::commands::CommandTable table_;
};

TEST_F(StatisticsCommandsFromPages, EachAnswersWhatItsBodyAnswers) {
  using tovrane::commands::invalid_arg_text;
  using tovrane::commands::missing_key_text;
  struct Case {
    const char* name;
    nlohmann::json args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"get_statistics", nlohmann::json::object(), true, commands::get_statistics(*store_).value()},
      {"get_recent_breaks", {{"count", 1}}, true, commands::get_recent_breaks(*store_, 1).value()},
      {"get_recent_breaks", nlohmann::json::object(), false, missing_key_text("get_recent_breaks", "count")},
      {"get_today_work_summary", nlohmann::json::object(), true, commands::get_today_work_summary(*store_).value()},
      {"get_work_history", {{"days", 3}}, true, commands::get_work_history(*store_, 3).value()},
      {"get_work_history", {{"days", -1}}, false, ""},
      {"get_daily_work_progress", nlohmann::json::object(), true,
       commands::get_daily_work_progress(*store_, true, 1.0f).value()},
      {"get_gamification_summary", nlohmann::json::object(), true, commands::get_gamification_summary(*store_).value()},
      {"acknowledge_gamification_summary", {{"achievementIds", {"firstBreak"}}, {"bestBreakStreak", 1}}, true, "null"},
      {"acknowledge_gamification_summary", {{"achievementIds", "firstBreak"}, {"bestBreakStreak", 1}}, false, ""},
      {"reset_statistics", nlohmann::json::object(), true, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const auto [ok, text] = send(c.name, c.args);
    EXPECT_EQ(ok, c.ok) << text;
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.ok ? c.text : nlohmann::json(c.text).dump());
    }
    // A rejection is the dispatcher's own text for the argument.
    if (!ok && c.text.empty()) {
      EXPECT_NE(text.find("invalid args `"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(store_->get_statistics().gamification.seen_achievement_ids, std::vector<std::string>{});
  EXPECT_TRUE(store_->get_statistics().breaks.history.empty());
  EXPECT_EQ(read_bytes(h_.primary()), to_file_text(store_->get_statistics()));
}

// Fault mended: these commands used to read, back up and flush "statistics.json" on the UI
// thread. The page's call now returns at once; the file is written on the blocking pool.
TEST_F(StatisticsCommandsFromPages, FileWorkRunsOffTheUiThread) {
  std::promise<std::thread::id> writer;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  std::atomic<bool> on_worker{true};
  files::testing::set_write_function([&](int fd, const void* data, std::size_t size) -> std::ptrdiff_t {
    if (first.exchange(false)) {
      on_worker = executor_->in_worker_thread();
      writer.set_value(std::this_thread::get_id());
      released.wait_for(std::chrono::seconds(10));  // bounded, should the write come on the UI thread
    }
    return ::write(fd, data, size);
  });
  struct Restore {
    ~Restore() { files::testing::set_write_function(nullptr); }
  } restore;

  const std::thread::id ui = std::this_thread::get_id();
  Answers answers;
  ASSERT_TRUE(tovrane::commands::invoke_dispatcher(table_, app_, answers.call("reset_statistics", nlohmann::json::object())));
  auto written_on = writer.get_future();
  ASSERT_EQ(written_on.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(written_on.get(), ui);
  EXPECT_FALSE(on_worker) << "the blocking pool, not the workers that run the timer's loop";
  EXPECT_EQ(answers.count(), 0u) << "answered only once the file is written";

  release.set_value();
  ASSERT_TRUE(answers.wait());
  EXPECT_EQ(answers.got.front(), std::make_pair(true, std::string("null")));
  EXPECT_EQ(read_bytes(h_.primary()), to_file_text(store_->get_statistics()));
}

}  // namespace
}  // namespace tovrane::statistics
