// The tray's status refresh: the texts for the timer's states, the places of the lines that come
// and go, the exchange of the pause submenu and the resume item, and what failures leave behind.
#include "surfaces/break_windows_services.h"
#include "tray_support.h"

#include "logging/logging_testing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace tovrane {
namespace {

using log::Level;
using testing::TrayWorld;

// Sets the four fields the status texts are tested with here; the rest of the state keeps its
// defaults.
TimerState timer(TimerPhase phase, std::uint32_t remaining, std::uint32_t breaks_completed = 0, bool paused = false) {
  TimerState t;
  t.state = phase;
  t.remaining_seconds = remaining;
  t.breaks_completed = breaks_completed;
  t.is_paused = paused;
  return t;
}

struct StatusCase {
  std::string name;
  TrayStatusInputs in;
  std::string timer_short;
  std::string timer_long;
  std::string timer_posture;
  std::string work_today;
  // Empty when no daily limit is enabled.
  std::string clock_out;
};

TEST(TrayStatusTexts, TableOfTimerStates) {
  const SchedulerConfig config = testing::tray_config();  // 25 / 5 / 15, long every 4th
  // Fills in the timer, the config and the posture countdown. Everything else stays at its
  // default, which is why most rows expect "Worked today 0h 0m" and no clock-out text.
  const auto in = [&](TimerState t, std::optional<std::uint32_t> posture = std::nullopt) {
    TrayStatusInputs i;
    i.timer = t;
    i.config = config;
    i.posture_seconds = posture;
    return i;
  };
  std::vector<StatusCase> cases;
  cases.push_back({"idle", in(timer(TimerPhase::Idle, 0)), "Short break --:--", "Long break --:--",
                   "Posture reminder --:--", "Worked today 0h 0m", ""});
  // Working, 299 s left before the first break (short); the long one comes after three short
  // breaks and three more sessions.
  cases.push_back({"working", in(timer(TimerPhase::Working, 299), 581), "Short break 04:59", "Long break 94:59",
                   "Posture reminder 09:41", "Worked today 0h 0m", ""});
  // Pausing does not blank the countdowns: the texts equal those of the running timer. The long
  // break is 299 s plus three rounds of 5 + 25 minutes, 299 + 5400 = 5699 s, or 94:59.
  cases.push_back({"working, paused", in(timer(TimerPhase::Working, 299, 0, true), 581), "Short break 04:59",
                   "Long break 94:59", "Posture reminder 09:41", "Worked today 0h 0m", ""});
  // Two breaks are done, so the coming one is the third and short. The fourth is long and comes
  // one short break and one session later: 20 s + 5 min + 25 min = 30:20.
  cases.push_back({"pre-break counts as working", in(timer(TimerPhase::PreBreakWarning, 20, 2)), "Short break 00:20",
                   "Long break 30:20", "Posture reminder --:--", "Worked today 0h 0m", ""});
  // During a break its own line shows the time left of it. This break is the first of the four, so
  // the long one is 2 minutes, three sessions and two short breaks away: 2 + 75 + 10 = 87 minutes.
  cases.push_back({"short break", in(timer(TimerPhase::ShortBreak, 120)), "Short break 02:00", "Long break 87:00",
                   "Posture reminder --:--", "Worked today 0h 0m", ""});
  // The next short break comes after the 10 minutes left here and one full session of 25, so
  // 35:00.
  cases.push_back({"long break", in(timer(TimerPhase::LongBreak, 600, 3)), "Short break 35:00", "Long break 10:00",
                   "Posture reminder --:--", "Worked today 0h 0m", ""});
  cases.push_back({"daily limit reached", in(timer(TimerPhase::DailyLimitReached, 0, 5)), "Short break --:--",
                   "Long break --:--", "Posture reminder --:--", "Worked today 0h 0m", ""});
  {
    // With 0 there is no long break to count towards, so its line shows dashes while the short one
    // counts down as usual.
    TrayStatusInputs never_long = in(timer(TimerPhase::Working, 60));
    never_long.config.breaks_until_long = 0;
    cases.push_back({"no long breaks", never_long, "Short break 01:00", "Long break --:--", "Posture reminder --:--",
                     "Worked today 0h 0m", ""});
    // With 1 the next break is already the long one and takes the 60 s; no short break is ahead,
    // hence the dashes.
    TrayStatusInputs always_long = in(timer(TimerPhase::Working, 60));
    always_long.config.breaks_until_long = 1;
    cases.push_back({"every break long", always_long, "Short break --:--", "Long break 01:00",
                     "Posture reminder --:--", "Worked today 0h 0m", ""});
  }
  {
    // Minutes run past 99 and do not turn into hours. A posture countdown of 0 shows 00:00, while
    // a missing one shows dashes. 3599 s worked are 59 full minutes; the seconds are dropped.
    TrayStatusInputs worked = in(timer(TimerPhase::Working, 6000), 0);
    worked.worked_today_seconds = 3599;
    cases.push_back({"a countdown of 100 minutes", worked, "Short break 100:00", "Long break 190:00",
                     "Posture reminder 00:00", "Worked today 0h 59m", ""});
    TrayStatusInputs limit = in(timer(TimerPhase::Working, 59));
    // 7620 s are 2 h 7 min. The clock-out line shows what is left of the limit: 28800 - 7620 =
    // 21180 s, or 5 h 53 min.
    limit.worked_today_seconds = 7620;
    limit.daily_limit_enabled = true;
    limit.daily_limit_hours = 8.0f;
    cases.push_back({"clock-out line", limit, "Short break 00:59", "Long break 90:59", "Posture reminder --:--",
                     "Worked today 2h 7m", "Clock out 5h 53m"});
    // 118861 s in total. Hours are not folded into days, so this reads 33h 1m, and the time left
    // stops at zero instead of wrapping round below it.
    limit.worked_today_seconds = 28800 + 90061;
    cases.push_back({"worked past the limit", limit, "Short break 00:59", "Long break 90:59", "Posture reminder --:--",
                     "Worked today 33h 1m", "Clock out 0h 0m"});
    limit.worked_today_seconds = 0;
    // The limit is a float in hours, so a half counts: 7.5 * 3600 = 27000 s, or 7h 30m.
    limit.daily_limit_hours = 7.5f;
    cases.push_back({"half hours", limit, "Short break 00:59", "Long break 90:59", "Posture reminder --:--",
                     "Worked today 0h 0m", "Clock out 7h 30m"});
  }
  {
    TrayStatusInputs custom = in(timer(TimerPhase::Working, 3725), 3725);
    // The override replaces the label only; the countdown is still appended. 3725 s are 62 min 5
    // s.
    custom.posture_label_override = "Sit tall";
    cases.push_back({"posture label from the customization", custom, "Short break 62:05", "Long break 152:05",
                     "Sit tall 62:05", "Worked today 0h 0m", ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatusTexts t = tray_status_texts(c.in);
    EXPECT_EQ(t.timer_short, c.timer_short);
    EXPECT_EQ(t.timer_long, c.timer_long);
    EXPECT_EQ(t.timer_posture, c.timer_posture);
    EXPECT_EQ(t.timer_work_today, c.work_today);
    EXPECT_EQ(t.clock_out, c.clock_out);
  }
}

TEST(TrayStatusTexts, SummaryMeetingAndNoInterruptionsInBothLanguages) {
  TrayStatusInputs in;
  in.current_break_streak = 3;
  in.best_break_streak = 7;
  in.weekly_completion_rate = 85;
  in.in_meeting = true;
  TrayStatusTexts en = tray_status_texts(in);
  EXPECT_EQ(en.gamification_summary, "Streak: 3 \xC2\xB7 Best: 7 \xC2\xB7 Week: 85%");
  EXPECT_EQ(en.meeting, "In Meeting - Overlays paused");
  EXPECT_EQ(en.no_interruptions, "Enable No Interruptions");
  // A regional tag is enough to select the Spanish texts.
  in.locale = "es-MX";
  // The label turns with the flag: it offered to enable the mode above and offers to disable it
  // here.
  in.no_interruptions = true;
  in.timer = timer(TimerPhase::Working, 299);
  in.daily_limit_enabled = true;
  in.daily_limit_hours = 1.0f;
  TrayStatusTexts es = tray_status_texts(in);
  EXPECT_EQ(es.gamification_summary, "Racha: 3 \xC2\xB7 Mejor: 7 \xC2\xB7 Semana: 85%");
  EXPECT_EQ(es.meeting, "En reunión - Overlays pausados");
  EXPECT_EQ(es.no_interruptions, "Desactivar Sin Interrupciones");
  EXPECT_EQ(es.timer_short, "Descanso corto 04:59");
  EXPECT_EQ(es.timer_posture, "Recordatorio de postura --:--");
  EXPECT_EQ(es.clock_out, "Fin de jornada 1h 0m");
}

TEST(TrayStatusTexts, DailyLimitArithmetic) {
  // A limit that is reached, negative or not a number gives 0 seconds left. One too large for 32
  // bits gives the largest value, since converting such a float to an integer directly is
  // undefined in C++.
  EXPECT_EQ(seconds_to_daily_limit(8.0f, 0), 28800u);
  EXPECT_EQ(seconds_to_daily_limit(8.0f, 28800), 0u);
  EXPECT_EQ(seconds_to_daily_limit(-1.0f, 0), 0u);
  EXPECT_EQ(seconds_to_daily_limit(std::numeric_limits<float>::quiet_NaN(), 0), 0u);
  EXPECT_EQ(seconds_to_daily_limit(1e30f, 5), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(format_duration(0), "0h 0m");
  EXPECT_EQ(format_duration(3600), "1h 0m");
  EXPECT_EQ(format_duration(90061), "25h 1m");
  EXPECT_EQ(format_countdown(0), "00:00");
  // No value and a value of zero read differently: dashes mean that there is nothing to count down
  // to.
  EXPECT_EQ(format_countdown(std::nullopt), "--:--");
}

// --- the live menu ---------------------------------------------------------------------------

struct MenuCase {
  bool meeting = false;
  bool daily_limit = false;
  bool paused = false;
  // The expected root entries from top to bottom, with "-" for a separator.
  std::vector<std::string> ids;
};

TEST(TrayMenu, IdsInOrderForEachCombinationOfTheLinesThatComeAndGo) {
  const std::vector<std::string> tail = {"no-interruptions", "-", "settings", "-", "quit"};
  // Takes the head by value and appends the entries that stay the same in each combination, so a
  // row spells out just the part that changes.
  const auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<MenuCase> cases = {
      {false, false, false, testing::kFirstMenu},
      {false, false, true, with({"timer-short", "timer-long", "timer-posture", "timer-work-today", "gamification-summary", "-",
                                 "resume"})},
      {true, false, false, with({"meeting-status", "timer-short", "timer-long", "timer-posture", "timer-work-today",
                                 "gamification-summary", "-", "pause-submenu"})},
      {false, true, true, with({"timer-short", "timer-long", "timer-posture", "timer-work-today", "timer-clock-out",
                                "gamification-summary", "-", "resume"})},
      {true, true, true, with({"meeting-status", "timer-short", "timer-long", "timer-posture", "timer-work-today",
                               "timer-clock-out", "gamification-summary", "-", "resume"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "meeting " << c.meeting << ", limit " << c.daily_limit << ", paused " << c.paused);
    // The limit is set before the menu is created, so the clock-out line is part of the menu from
    // the start. The meeting line and the resume item come in through the refresh below.
    TrayWorld w([&](settings::AppSettings& s) { s.daily_work_limit_enabled = c.daily_limit; });
    ASSERT_TRUE(w.create());
    w.life.state->scheduler->start_working(true);
    w.life.set_meeting(c.meeting);
    if (c.paused) w.life.state->scheduler->pause_manually();
    ASSERT_TRUE(update_tray_status(w.app));
    EXPECT_EQ(w.root(), c.ids);
    // And back: every line leaves, the pause submenu returns to its slot.
    w.life.set_meeting(false);
    w.life.change_settings([](settings::AppSettings& s) { s.daily_work_limit_enabled = false; });
    w.life.state->scheduler->resume_from_pause();
    ASSERT_TRUE(update_tray_status(w.app));
    EXPECT_EQ(w.root(), testing::kFirstMenu);
    // The flags must agree with the menu, because the places of later insertions depend on which
    // optional lines are showing.
    EXPECT_FALSE(w.state()->meeting_item_shown.load());
    EXPECT_FALSE(w.state()->clock_out_item_shown.load());
    EXPECT_TRUE(w.state()->pause_submenu_shown.load());
  }
}

// What the pause slot holds for each kind of pause. A break that stands still because the user is
// at the mouse (the case of everyone who opens the menu during a break, and of a break held back
// by No Interruptions or a meeting) keeps the pause submenu: nobody paused anything there, and a
// resume would be undone by the next poll.
TEST(TrayMenu, ThePauseSlotFollowsWhoPausedTheTimer) {
  struct Case {
    std::string name;
    // Runs on a scheduler that is already working, before the refresh whose result is checked.
    std::function<void(BreakScheduler&)> act;
    std::string slot;
  };
  const std::vector<Case> cases = {
      {"working", [](BreakScheduler&) {}, "pause-submenu"},
      {"paused by hand", [](BreakScheduler& s) { s.pause_manually(); }, "resume"},
      {"paused for 30 minutes during a break",
       [](BreakScheduler& s) {
         s.start_break(BreakType::Short);
         s.pause_for(std::chrono::minutes(30));
       },
       "resume"},
      {"idle pause", [](BreakScheduler& s) { s.pause_with_reason(PauseReason::IdleAuto); }, "resume"},
      {"a short break standing still for the user's activity",
       [](BreakScheduler& s) {
         s.start_break(BreakType::Short);
         s.pause_with_reason(PauseReason::BreakActivity);
       },
       "pause-submenu"},
      {"a long break standing still for the user's activity",
       [](BreakScheduler& s) {
         s.start_break(BreakType::Long);
         s.pause_with_reason(PauseReason::BreakActivity);
       },
       "pause-submenu"},
      {"the user pauses a break that stood still for activity",
       [](BreakScheduler& s) {
         // The manual pause takes over from the activity pause, so there is now something for the
         // user to resume.
         s.start_break(BreakType::Short);
         s.pause_with_reason(PauseReason::BreakActivity);
         s.pause_manually();
       },
       "resume"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayWorld w;
    ASSERT_TRUE(w.create());
    w.life.state->scheduler->start_working(true);
    c.act(*w.life.state->scheduler);
    ASSERT_TRUE(update_tray_status(w.app));
    // No meeting or limit is set in these worlds, so the pause slot stays at index 6.
    EXPECT_EQ(w.root()[6], c.slot);
    EXPECT_EQ(w.state()->pause_submenu_shown.load(), c.slot == "pause-submenu");
  }
}

// Activity during a break that the menu already showed paused by hand brings the pause submenu
// back only when the user's pause has ended.
TEST(TrayMenu, ABreakPausedForActivityAfterAResumeGetsThePauseSubmenuBack) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  BreakScheduler& s = *w.life.state->scheduler;
  s.start_working(true);
  s.start_break(BreakType::Short);
  s.pause_manually();
  ASSERT_TRUE(update_tray_status(w.app));
  EXPECT_EQ(w.root()[6], "resume");
  // The click also refreshes the menu, so the pause submenu is already back when the activity
  // pause begins. The refresh after that must leave it there.
  w.click("resume");
  s.pause_with_reason(PauseReason::BreakActivity);
  ASSERT_TRUE(update_tray_status(w.app));
  EXPECT_EQ(w.root()[6], "pause-submenu");
  // Pausing by hand during the activity pause changes the reason to Manual, and with it the slot
  // to the resume item.
  w.click("pause-30min");
  EXPECT_EQ(s.get_state().pause_reason, PauseReason::Manual);
  EXPECT_EQ(w.root()[6], "resume");
}

TEST(TrayMenu, AMeetingBeginningWhileTheClockOutLineShowsPushesItDown) {
  TrayWorld w([](settings::AppSettings& s) { s.daily_work_limit_enabled = true; });
  ASSERT_TRUE(w.create());
  // Without a meeting the clock-out line comes right after the four timer lines, at index 4. The
  // meeting line goes in at the top and moves it to 5.
  EXPECT_EQ(w.root()[4], "timer-clock-out");
  w.life.set_meeting(true);
  ASSERT_TRUE(update_tray_status(w.app));
  EXPECT_EQ(w.root()[0], "meeting-status");
  EXPECT_EQ(w.root()[5], "timer-clock-out");
  // The live line puts a symbol in front of the plain text that tray_status_texts gives for a
  // meeting.
  EXPECT_EQ(w.text("meeting-status"), "\xF0\x9F\x8E\xA5 In Meeting - Overlays paused");
  EXPECT_FALSE(w.enabled("meeting-status"));
}

TEST(TrayMenu, AFailedInsertionLeavesItsFlagClearSoLaterPlacesStayRight) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  w.life.change_settings([](settings::AppSettings& s) { s.daily_work_limit_enabled = true; });
  w.life.state->scheduler->pause_manually();
  // The failure applies to one call, so the next refresh can succeed at the same step.
  w.tray->fail_next("insert", "timer-clock-out", "menu busy");
  ASSERT_TRUE(update_tray_status(w.app)) << "the line's failure is not the refresh's";
  EXPECT_FALSE(w.state()->clock_out_item_shown.load());
  // The resume item took the pause slot of a menu without the clock-out line.
  EXPECT_EQ(w.root()[6], "resume");

  ASSERT_TRUE(update_tray_status(w.app));
  EXPECT_TRUE(w.state()->clock_out_item_shown.load());
  EXPECT_EQ(w.root()[4], "timer-clock-out");
  // The retried clock-out line goes in at index 4 and pushes the resume item already in the menu
  // from 6 to 7.
  EXPECT_EQ(w.root()[7], "resume");
}

TEST(TrayMenu, AFailedRemovalKeepsItsFlagAndIsTriedAgain) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  w.life.set_meeting(true);
  ASSERT_TRUE(update_tray_status(w.app));
  w.life.set_meeting(false);
  w.tray->fail_next("remove", "meeting-status", "menu busy");
  ASSERT_TRUE(update_tray_status(w.app));
  // The line is still in the menu, so its flag stays set. That keeps the later places right and
  // makes the next refresh try the removal again.
  EXPECT_TRUE(w.state()->meeting_item_shown.load());
  EXPECT_EQ(w.root()[0], "meeting-status");
  ASSERT_TRUE(update_tray_status(w.app));
  EXPECT_FALSE(w.state()->meeting_item_shown.load());
  EXPECT_EQ(w.root(), testing::kFirstMenu);
}

TEST(TrayMenu, AFailedResumeInsertPutsThePauseSubmenuBackAndTriesAgainLater) {
  log::testing::CaptureSink logs;
  TrayWorld w;
  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  w.life.state->scheduler->pause_manually();
  w.tray->fail_next("insert", "resume", "menu busy");
  ASSERT_TRUE(update_tray_status(w.app));
  // The submenu returns to its old place, so the user is not left without a pause entry when the
  // resume item cannot be inserted.
  EXPECT_EQ(w.root(), testing::kFirstMenu);
  // The flag is set again, so the next refresh sees a swap still to be done and makes it.
  EXPECT_TRUE(w.state()->pause_submenu_shown.load());
  EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::tray", "Failed to insert resume item during swap"));

  ASSERT_TRUE(update_tray_status(w.app));
  EXPECT_EQ(w.root()[6], "resume");
  EXPECT_FALSE(w.state()->pause_submenu_shown.load());
}

TEST(TrayMenu, AFailedPauseSubmenuRemovalLeavesBothEntriesAndTheFlagSet) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  w.life.state->scheduler->pause_manually();
  w.tray->fail_next("remove", "pause-submenu", "menu busy");
  ASSERT_TRUE(update_tray_status(w.app));
  // The resume item is inserted at the slot although the old entry could not be removed, which
  // pushes the submenu down to 7. The flag stays set because the submenu is still there.
  EXPECT_EQ(w.root()[6], "resume");
  EXPECT_EQ(w.root()[7], "pause-submenu");
  EXPECT_TRUE(w.state()->pause_submenu_shown.load());
}

TEST(TrayMenu, ATextThatCannotBeSetEndsTheRefreshWithItsError) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  w.life.set_meeting(true);
  w.tray->fail_next("set_text", "timer-long", "text refused");
  const shell::Status s = update_tray_status(w.app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "text refused");
  // The optional lines are placed before the texts are set, so the meeting line is in although the
  // refresh then stopped.
  EXPECT_EQ(w.root()[0], "meeting-status");
  // The texts are set in menu order. The short break line precedes the failing one and already has
  // its new text; the posture line comes after it and keeps the one from the creation.
  EXPECT_EQ(w.text("timer-short"), "Short break 25:00");
  EXPECT_EQ(w.text("timer-posture"), "Posture reminder --:--") << "items after the failure keep their texts";
}

TEST(TrayMenu, WithoutTheApplicationStateTheLinesShowDashesAndTheExtrasLeave) {
  TrayWorld w([](settings::AppSettings& s) { s.daily_work_limit_enabled = true; });
  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  w.life.set_meeting(true);
  w.life.state->scheduler->pause_manually();
  // Turns the label to "Disable", so that the last check can tell a kept text from a reset one.
  w.click("no-interruptions");
  ASSERT_NE(w.root(), testing::kFirstMenu);

  // The same tray, seen through a handle without the state.
  ShellServices services = tovrane::testing::with_surface_environments();
  services.tray = w.tray;
  // This handle shares the tray and its flags with the first one but gets no set_state call.
  // Through the shared flags the refresh knows which extra lines are in the menu and have to
  // leave.
  AppHandle handle(w.life.host, w.life.executor, std::make_shared<AppContext>(build_app_context()), services);
  (void)handle.set_tray_state(w.state());
  ASSERT_TRUE(update_tray_status(handle));
  EXPECT_EQ(w.root(), testing::kFirstMenu);
  for (const char* id : {"timer-short", "timer-long", "timer-posture", "timer-work-today", "gamification-summary"}) {
    EXPECT_EQ(w.text(id), "-") << id;
  }
  EXPECT_EQ(w.text("no-interruptions"), "Disable No Interruptions") << "kept as it was";
}

TEST(TrayMenu, WithoutATrayTheRefreshDoesNothing) {
  TrayWorld w;
  // The menu was not created, so there is nothing to refresh. That counts as success and makes no
  // tray call.
  EXPECT_TRUE(update_tray_status(w.app));
  EXPECT_TRUE(w.tray->calls().empty());
}

// A shell whose main thread is a thread of its own, as in the running program.
class ThreadedHost : public shell::FakeShellHost {
 public:
  ThreadedHost() : thread_([this] { run(); }) {}
  // Setting the flag under the lock keeps the thread from missing the wake-up between its check
  // and its wait. The join has to end before the members the thread uses are destroyed.
  ~ThreadedHost() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        // An empty queue after the wait means that the end was asked for. Work still queued at
        // that point is run first, since the loop returns only once the queue is empty.
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the lock released, so the work may itself post to this host without a deadlock.
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
  // Declared last: the thread starts in the constructor and uses the mutex, the condition
  // variable, the queue and the flag at once, so they must exist before it.
  std::thread thread_;
};

TEST(TrayMenu, RefreshesFromManyThreadsRunOneAfterTheOtherOnTheMainThread) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  auto host = std::make_shared<ThreadedHost>();
  ShellServices services = tovrane::testing::with_surface_environments();
  services.tray = w.tray;
  // The menu was created through the world's own handle. This second one shares its tray, flags
  // and application state but has the threaded host, so refreshes from the callers are off the
  // main thread.
  AppHandle app(host, w.life.executor, std::make_shared<AppContext>(build_app_context()), services);
  app.set_state(w.life.state);
  (void)app.set_tray_state(w.state());

  // Every menu call notes its thread and whether another refresh's call came in between: the
  // calls of one refresh begin with the meeting line's enabled state and end with the
  // No Interruptions text.
  std::mutex mu;
  std::vector<std::thread::id> threads;
  int open = 0;
  bool overlapped = false;
  w.tray->on_call([&](const std::string& call) {
    std::lock_guard lock(mu);
    threads.push_back(std::this_thread::get_id());
    // A count above one means that a refresh began before the previous one had set its last text.
    if (call.rfind("set_enabled meeting-status", 0) == 0 && ++open > 1) overlapped = true;
    if (call.rfind("set_text no-interruptions", 0) == 0) --open;
  });
  std::vector<std::thread> callers;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The offset by t has the threads pause and resume at different rounds, so refreshes meet
        // the timer in changing states.
        if ((t + i) % 3 == 0) {
          w.life.state->scheduler->pause_manually();
        } else {
          w.life.state->scheduler->resume_from_pause();
        }
        // Success here tells that the refresh was handed over. It may not have run yet.
        if (!update_tray_status(app)) ++failed;
      }
    });
  }
  for (auto& c : callers) c.join();
  // Nobody waited for them: the refreshes handed over are all run once what was queued before
  // this has run.
  host->post_and_wait([] {});
  // The hook refers to locals of this test. It is taken off once the queue has run empty, and
  // before the final refresh adds more calls.
  w.tray->on_call({});
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(overlapped);
  ASSERT_FALSE(threads.empty());
  for (const auto& id : threads) ASSERT_EQ(id, host->id());
  // The flags still describe the menu.
  const bool paused = w.life.state->scheduler->get_state().is_paused;
  ASSERT_TRUE(update_tray_status(app));
  host->post_and_wait([] {});
  EXPECT_EQ(w.root()[6], paused ? "resume" : "pause-submenu");
  // An equal size shows that the many swaps neither doubled the pause entry nor lost it.
  EXPECT_EQ(w.root().size(), testing::kFirstMenu.size());
}


// A shell seen from a worker: work for the main thread waits in its queue until the test runs it.
class QueuedMainThread final : public shell::FakeShellHost {
 public:
  // Every caller counts as off the main thread, even the test's own, so a refresh is queued and
  // not run on the spot.
  bool is_main_thread() const override { return false; }
  void post(std::function<void()> fn) override { queued.push_back(std::move(fn)); }
  void run_queued() {
    // The queue is moved out before it runs. Work that posts more then adds to a fresh queue for
    // the next call and does not disturb the loop.
    auto now = std::move(queued);
    queued.clear();
    for (auto& fn : now) fn();
  }
  std::vector<std::function<void()>> queued;
};

TEST(TrayMenu, TheListenersRefreshGoesToTheMainThreadWithoutWaitingAndOnlyWithATray) {
  TrayWorld w;
  auto main_thread = std::make_shared<QueuedMainThread>();
  const auto handle = [&](bool with_tray) {
    ShellServices services;
    services.tray = w.tray;
    AppHandle a(main_thread, w.life.executor, std::make_shared<AppContext>(build_app_context()), services);
    a.set_state(w.life.state);
    // Both handles carry the tray service; the tray state alone decides whether a tray counts as
    // present.
    if (with_tray) (void)a.set_tray_state(w.state());
    return a;
  };

  ASSERT_TRUE(request_tray_status_update(handle(false), "test"));
  EXPECT_TRUE(main_thread->queued.empty()) << "no tray, nothing for the main thread to do";

  ASSERT_TRUE(w.create());
  w.life.state->scheduler->start_working(true);
  // Creating the menu has already made calls, so the check below compares against this count and
  // not against zero.
  const std::size_t before = w.tray->calls().size();
  ASSERT_TRUE(request_tray_status_update(handle(true), "test"));
  EXPECT_EQ(w.tray->calls().size(), before) << "the menu is changed on the main thread only";
  ASSERT_EQ(main_thread->queued.size(), 1u);
  EXPECT_NE(w.text("timer-short"), "Short break 25:00");
  main_thread->run_queued();
  EXPECT_EQ(w.text("timer-short"), "Short break 25:00");
}

// A command on the runtime's worker refreshes the tray without waiting for a main thread that a
// busy desktop holds up: the refresh runs when the main thread gets to it, and a failure is told
// there, in the tray's log.
TEST(TrayMenu, ARefreshAskedForOffTheMainThreadDoesNotWaitForIt) {
  log::testing::CaptureSink logs;
  TrayWorld w;
  auto main_thread = std::make_shared<QueuedMainThread>();
  ShellServices services;
  services.tray = w.tray;
  AppHandle app(main_thread, w.life.executor, std::make_shared<AppContext>(build_app_context()), services);
  app.set_state(w.life.state);
  ASSERT_TRUE(w.create());
  (void)app.set_tray_state(w.state());
  w.life.state->scheduler->start_working(true);

  // Returns success with the work merely queued. The label check below shows that the menu is
  // unchanged until run_queued().
  ASSERT_TRUE(update_tray_status(app));
  ASSERT_EQ(main_thread->queued.size(), 1u);
  EXPECT_NE(w.text("timer-short"), "Short break 25:00");
  main_thread->run_queued();
  EXPECT_EQ(w.text("timer-short"), "Short break 25:00");

  w.tray->fail_next("set_text", "timer-long", "text refused");
  ASSERT_TRUE(update_tray_status(app)) << "the caller has gone on before the refresh runs";
  main_thread->run_queued();
  std::vector<log::testing::CapturedEvent> failures;
  // Picks the failure out by its message, since the tray may log other lines under the same
  // target. Exactly one is expected, because the first refresh succeeded.
  for (const auto& e : logs.events_for(kTrayLogTarget)) {
    if (e.message == "Failed to refresh tray status") failures.push_back(e);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, log::Level::Warn);
  EXPECT_EQ(failures[0].field("error"), "text refused");
}

}  // namespace
}  // namespace tovrane
