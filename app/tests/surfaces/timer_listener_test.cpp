// The timer listener against the real scheduler and its one-second loop on hand-driven clocks:
// which break windows it asks for and in which order, which events, sounds and analytics go
// out, and what the statistics record, for whole scripted stretches of a working day.
#include "break_life_support.h"

#include "logging/logging_testing.h"
#include "surfaces/guided_breaks.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

using log::Level;
using testing::BreakLife;
using Calls = std::vector<std::string>;
// Log target of the listener's own messages. The lag warning is logged under a different target,
// so the test for it spells that one out.
constexpr std::string_view kTimerListenerTarget = "tovrane_lib::event_listeners";

// A started day: the listener runs and the first work session has begun; what that start
// asked for is forgotten so each case sees only its own script.
void begin(BreakLife& h) {
  // The listener must run before work starts so that it sees the first message. The second counted
  // for that message is not cleared below, which is why later totals of worked seconds carry an
  // extra 1.
  h.start_listener();
  h.op([](BreakScheduler& s) { s.start_working(true); });
  h.surfaces->clear();
  h.host->clear_calls();
}

std::size_t completed(const BreakLife& h) {
  std::size_t n = 0;
  // The comparison adds 0 or 1, so skipped breaks are in the list but not in the count.
  for (const auto& b : h.breaks()) n += b.outcome == statistics::BreakOutcome::Completed;
  return n;
}

// One row of the table: the settings change and statistics prepare the day, the script drives it,
// and the remaining fields are the exact results. An empty settings function leaves the defaults
// in place.
struct Case {
  std::string name;
  std::function<void(settings::AppSettings&)> settings;
  statistics::UserStatistics stats;
  std::function<void(BreakLife&)> script;
  Calls windows;                  // asked of the break windows, in order
  std::vector<std::string> sounds;  // theme sound @ volume
  std::vector<std::string> analytics;  // the listener's own events
  std::size_t completed_breaks;
};

statistics::UserStatistics worked_today(std::uint64_t seconds) {
  statistics::UserStatistics s;
  // The date has to be the day on the harness clock, otherwise these seconds would not count
  // towards today's limit.
  s.daily_work.push_back(statistics::DailyWorkSummary{"2025-01-06", {}, seconds});
  return s;
}

// With the one-minute configuration a work session and a short break last 60 s each, so tick(120)
// runs through both. The countdown first shows at the 51st tick with 9 s left. Sounds play at 70
// unless the settings say otherwise.
std::vector<Case> cases() {
  return {
      {"CompletedBreak", {}, {},
       [](BreakLife& h) { h.tick(120); },
       {"show_prebreak_warning 9", "show_automatic_break_surface short", "hide_prebreak_ui", "clear_intent",
        "conceal_overlay_windows", "close_light_break_window"},
       {"complete@70", "message-new-instant@70"},
       {"guided_break_shown", "guided_break_category_completed"},
       1},
      {"SkippedBreak", {}, {},
       [](BreakLife& h) {
         // 60 s of work and 5 s of break. Skipping takes the windows down just as a natural end
         // does, but the end sound is missing and the guided break is reported as dismissed.
         h.tick(65);
         h.op([](BreakScheduler& s) { s.skip_remaining_break(SkipSource::Unknown); });
       },
       {"show_prebreak_warning 9", "show_automatic_break_surface short", "hide_prebreak_ui", "clear_intent",
        "conceal_overlay_windows", "close_light_break_window"},
       {"complete@70"},
       {"guided_break_shown", "guided_break_dismissed"},
       0},
      // The countdown window is taken down when its own deadline passes; the break comes 30 s
      // later than planned.
      {"PostponedBreak", {}, {},
       [](BreakLife& h) {
         // The countdown is already on screen when the break is postponed by 30 s, which moves its
         // start from tick 60 to tick 90. After 51 + 38 = 89 ticks it is still work; the next tick
         // starts the break. The first hide belongs to the old deadline, the second to the break's
         // start.
         h.tick(51);
         h.op([](BreakScheduler& s) { (void)s.postpone(30); });
         h.tick(38);
         EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::Working);
         h.tick(1);
       },
       {"show_prebreak_warning 9", "hide_prebreak_ui", "show_automatic_break_surface short", "hide_prebreak_ui"},
       {"complete@70"},
       {"guided_break_shown"},
       0},
      {"ManualPauseDuringPrebreak", {}, {},
       [](BreakLife& h) {
         // One second after the countdown appeared. The expected list ends with a single hide, so
         // neither the paused ticks nor the resume may bring the window back.
         h.tick(52);
         h.op([](BreakScheduler& s) { s.pause_manually(); });
         h.tick(5);
         h.op([](BreakScheduler& s) { s.resume_from_pause(); });
       },
       {"show_prebreak_warning 9", "hide_prebreak_ui"},
       {},
       {},
       0},
      {"ManualPauseDuringBreak", {}, {},
       [](BreakLife& h) {
         // Three seconds into the break. The pause clears the intent and takes the windows down,
         // and the resume asks for them again. The start sound and guided_break_shown are expected
         // once, so a resumed break is not treated as a new one.
         h.tick(63);
         h.op([](BreakScheduler& s) { s.pause_manually(); });
         h.tick(5);
         h.op([](BreakScheduler& s) { s.resume_from_pause(); });
       },
       {"show_prebreak_warning 9", "show_automatic_break_surface short", "hide_prebreak_ui", "hide_prebreak_ui",
        "clear_intent", "conceal_overlay_windows", "close_light_break_window", "show_automatic_break_surface short"},
       {"complete@70"},
       {"guided_break_shown"},
       0},
      // Without a countdown the break's windows get ready ten seconds ahead, once.
      {"NoCountdownPreparesTheBreakAhead",
       [](settings::AppSettings& s) { s.pre_break_notification_enabled = false; },
       {},
       [](BreakLife& h) {
         // 49 ticks leave 11 s, one too many for the preparation. The 50th tick brings it, and the
         // rest of the 71 ticks run to the end of the break at 120.
         h.tick(49);
         EXPECT_TRUE(h.surfaces->calls().empty());
         h.tick(71);
       },
       {"prepare_break_windows", "show_automatic_break_surface short", "hide_prebreak_ui", "clear_intent",
        "conceal_overlay_windows", "close_light_break_window"},
       {"complete@70", "message-new-instant@70"},
       {"guided_break_shown", "guided_break_category_completed"},
       1},
      // 3,590 s worked earlier today and a one-hour limit: ten more working seconds reach it.
      {"DailyLimitReached",
       [](settings::AppSettings& s) {
         s.daily_work_limit_enabled = true;
         s.daily_work_limit_hours = 1.0f;
       },
       worked_today(3590),
       [](BreakLife& h) {
         // Two ticks more than the ten needed, yet one overlay call is expected: ticks after the
         // limit must not repeat it.
         h.tick(12);
         EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::DailyLimitReached);
       },
       {"show_clock_out_overlay"},
       {"message-new-instant@70"},
       {},
       0},
      {"MeetingEndingForcesBreak",
       [](settings::AppSettings& s) { s.force_break_on_meeting_end = true; },
       {},
       [](BreakLife& h) {
         // The break comes at the 11th tick of a 60 s session, so the work time cannot have caused
         // it. That is also why no countdown appears in the expected calls.
         h.tick(5);
         h.set_meeting(true);
         h.tick(5);
         h.set_meeting(false);
         h.tick(1);
         EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::ShortBreak);
       },
       {"show_automatic_break_surface short", "hide_prebreak_ui"},
       {"complete@70"},
       {"guided_break_shown"},
       0},
      // A break that starts during a meeting is held back, and shown with the first message
      // after the meeting.
      {"BreakHeldBackUntilMeetingEnds", {}, {},
       [](BreakLife& h) {
         // The meeting covers ticks 31 to 65, which takes in both the countdown at 51 and the
         // break's start at 60. No countdown is shown, the intent is recorded as suppressed, and
         // the break is 5 s old when the meeting ends.
         h.tick(30);
         h.set_meeting(true);
         h.tick(35);
         h.set_meeting(false);
         h.tick(1);
       },
       {"record_intent short", "set_intent_status suppressed-pending meeting", "hide_prebreak_ui",
        "show_break_surface short"},
       {"complete@70"},
       {"guided_break_shown"},
       0},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each row runs as its own test with its own BreakLife, so no state carries over from one script
// to the next.
class BreakLifeTable : public ::testing::TestWithParam<Case> {};

TEST_P(BreakLifeTable, AsksTheWindowsAndCountsAsExpected) {
  const Case& c = GetParam();
  BreakLife h(testing::one_minute_config(), c.settings, c.stats);
  begin(h);
  c.script(h);
  // The lists are compared whole, so an additional, missing or reordered call fails the row.
  EXPECT_EQ(h.surfaces->calls(), c.windows);
  EXPECT_EQ(h.sounds->played(), c.sounds);
  EXPECT_EQ(h.analytics.names(), c.analytics);
  EXPECT_EQ(completed(h), c.completed_breaks);
  // Every handled message reached the pages and the tray.
  EXPECT_FALSE(h.emitted("timer-update").empty());
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, BreakLifeTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(TimerListener, CompletedBreakIsRecordedWithTheDaysWorkAndTheExperienceComesAndGoes) {
  BreakLife h;
  begin(h);
  h.tick(120);
  const auto records = h.breaks();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].break_type, BreakType::Short);
  // The first session: its start and 59 counted ticks; the second: its first state.
  const auto stats = h.state->statistics->get_statistics();
  ASSERT_EQ(stats.daily_work.size(), 1u);
  EXPECT_EQ(stats.daily_work[0].total_seconds, 60u);
  EXPECT_EQ(h.session_seconds(), 1u);
  const auto experience = h.emitted("break-experience-updated");
  // Two events for one break: the first carries the experience, and the second is null to tell the
  // pages that it is over.
  ASSERT_EQ(experience.size(), 2u);
  EXPECT_EQ(experience[0]["experienceId"], "breathing_box_60");
  EXPECT_EQ(experience[0]["durationBucket"], "micro");
  EXPECT_TRUE(experience[1].is_null());
  const auto end = h.analytics.named("guided_break_category_completed");
  ASSERT_EQ(end.size(), 1u);
  // Tells a break that ran out by itself from one ended by the user.
  EXPECT_EQ(end[0].properties["source"], "natural_end");
}

// The scheduler sends a break's last state and the next session's first in one step, so when
// the listener looks the latest state is already working. The break still counts as completed.
TEST(TimerListener, BreakThatRanOutIsCompletedAlthoughWorkResumedBeforeTheListenerLooked) {
  BreakLife h;
  begin(h);
  h.tick(119);
  ASSERT_EQ(h.state->scheduler->get_state().remaining_seconds, 1u);
  // The false argument moves the clocks without letting the listener run, so its messages wait
  // until settle(). By then the scheduler is already working, and the listener has to recognise
  // the completed break from the queued messages.
  h.tick(1, false);
  ASSERT_EQ(h.state->scheduler->get_state().state, TimerPhase::Working);
  h.settle();
  EXPECT_EQ(completed(h), 1u);
}

TEST(TimerListener, PrebreakCountdownIsSentEverySecondUntilItsDeadline) {
  BreakLife h;
  begin(h);
  h.tick(55);
  const auto warnings = h.emitted("pre-break-warning");
  // The signal's message and each state since: 9 (twice: signal, then its state), 8, ... 5.
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_EQ(warnings.front(), (nlohmann::json{{"kind", "short"}, {"remainingSeconds", 9}}));
  EXPECT_EQ(warnings.back()["remainingSeconds"], 5);
}

TEST(TimerListener, ManualPauseStopsThePrebreakCountdownForGood) {
  BreakLife h;
  begin(h);
  h.tick(52);
  const std::size_t before = h.emitted("pre-break-warning").size();
  h.op([](BreakScheduler& s) { s.pause_manually(); });
  h.op([](BreakScheduler& s) { s.resume_from_pause(); });
  // These ticks fall where the countdown would have gone on, since 8 s were left at the pause. An
  // unchanged count therefore shows that it was stopped, not that it had run out.
  h.tick(3);
  EXPECT_EQ(h.emitted("pre-break-warning").size(), before);
}

TEST(TimerListener, ManualPauseDuringABreakKeepsTheGuidedBreakAndClearsTheIntent) {
  BreakLife h;
  begin(h);
  h.tick(62);
  // Checked before the pause, since the later check would mean nothing if no experience had been
  // started.
  ASSERT_TRUE(current_break_experience(*h.state));
  h.op([](BreakScheduler& s) { s.pause_manually(); });
  EXPECT_TRUE(current_break_experience(*h.state));
  // The intent and the deferred surface go because the break's windows are taken down. The
  // experience stays, so a resume carries on with the same guided break.
  EXPECT_FALSE(current_break_surface_intent(*h.state));
  EXPECT_FALSE(h.state->deferred_break_surface->get());
}

TEST(TimerListener, LagBurstCarriesOnFromTheNewestState) {
  BreakLife h;
  begin(h);
  log::testing::CaptureSink logs;
  h.tick(200, false);  // far more than the channel holds
  h.settle();
  EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::timer_transient",
                            "Timer event listener lagged; continuing from latest retained scheduler state"));
  // Work 60 s, break 60 s, work 60 s, then 20 s into the second break.
  const auto updates = h.emitted("timer-update");
  // One update for 200 ticks: the queued states are given up and the newest is handled once.
  ASSERT_EQ(updates.size(), 1u);
  // As the pages read it: the keys in the record's order.
  EXPECT_EQ(h.emitted_text("timer-update").front(),
            R"({"state":"shortBreak","remainingSeconds":40,"totalSeconds":60,"breaksCompleted":1,"isPaused":false,)"
            R"("pauseReason":null})");
  EXPECT_EQ(updates[0]["state"], "shortBreak");
  EXPECT_EQ(updates[0]["remainingSeconds"], 40);
  // The listener last saw working and now sees a break, so it asks for the break's window
  // directly. The countdowns and the end of the first break fell into the gap. The scheduler's
  // breaksCompleted is 1 all the same, as it does not depend on the listener.
  EXPECT_EQ(h.surfaces->calls(), (Calls{"show_automatic_break_surface short", "hide_prebreak_ui"}));
  // The lost seconds are not counted and the lost break end is not recorded.
  EXPECT_EQ(completed(h), 0u);
  // The listener goes on with the next message.
  h.tick(1);
  EXPECT_EQ(h.emitted("timer-update").size(), 2u);
}

// A tick that raises a posture or pre-break signal sends two messages; its second is counted
// once.
TEST(TimerListener, ActiveSecondsAreCountedOncePerSchedulerSecond) {
  // Two minutes of work leave room for both signals: posture at 60 s, and the countdown at 120 - 9
  // = 111 s.
  SchedulerConfig c = testing::one_minute_config();
  c.work_minutes = 2;
  c.posture_enabled = true;
  c.posture_minutes = 1;
  BreakLife h(c);
  begin(h);
  h.tick(115);  // a posture signal at the 60th tick, the pre-break signal at the 111th
  EXPECT_EQ(h.surfaces->calls(), (Calls{"show_posture_flash_overlays", "show_prebreak_warning 9"}));
  // One second for the start and one for each tick. Counting messages instead would give 118, as
  // two of the ticks send a second one.
  EXPECT_EQ(h.session_seconds(), 1u + 115u);
}

TEST(TimerListener, DailyLimitTriggersOncePerDayAndAfterDismissalWorkGoesOn) {
  BreakLife h(testing::one_minute_config(),
              [](settings::AppSettings& s) {
                s.daily_work_limit_enabled = true;
                s.daily_work_limit_hours = 1.0f;
              },
              [] {
                // The lambda is called on the spot, so the statistics are built before BreakLife
                // is constructed with them.
                statistics::UserStatistics s;
                s.daily_work.push_back(statistics::DailyWorkSummary{"2025-01-06", {}, 3590});
                return s;
              }());
  begin(h);
  log::testing::CaptureSink logs;
  h.tick(12);
  // Other events share this target, so the loop picks the right one by its message before it reads
  // the fields.
  const auto reached = logs.events_for(kTimerListenerTarget);
  bool found = false;
  for (const auto& e : reached) {
    if (e.message == "Daily work limit reached, triggering notification") {
      found = true;
      EXPECT_EQ(*e.field("limit_secs"), 3600);
      // 3590 from earlier plus the ten seconds that reach the limit. The value equals the limit,
      // so the listener acted on the very second it was reached.
      EXPECT_EQ(*e.field("work_today_secs"), 3600);
    }
  }
  EXPECT_TRUE(found);
  // The stored date marks the limit as handled for today, which is why work past it brings no
  // second overlay.
  EXPECT_EQ(h.state->daily_limit_date->get(), std::optional<std::string>("2025-01-06"));
  // The dismissal starts work again while the day's total is still at the limit. The next 30 ticks
  // would trigger it again if the total alone decided.
  h.op([](BreakScheduler& s) { s.start_working(true); });  // the clock-out screen's dismissal
  h.tick(30);
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::Working);
  std::size_t shown = 0;
  for (const auto& call : h.surfaces->calls()) shown += call == "show_clock_out_overlay";
  EXPECT_EQ(shown, 1u);
}

TEST(TimerListener, DailyLimitDuringAMeetingWaitsForItsEnd) {
  BreakLife h(testing::one_minute_config(), [](settings::AppSettings& s) {
    s.daily_work_limit_enabled = true;
    s.daily_work_limit_hours = 1.0f;
  }, [] {
    statistics::UserStatistics s;
    // Five seconds short of the limit, so the ten ticks below cross it while the meeting is on.
    s.daily_work.push_back(statistics::DailyWorkSummary{"2025-01-06", {}, 3595});
    return s;
  }());
  begin(h);
  h.set_meeting(true);
  h.tick(10);
  // The limit was reached but is held in this flag: the phase stays working and no overlay is
  // asked for until the meeting ends.
  EXPECT_TRUE(h.state->clock_out_deferred->load());
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::Working);
  const auto held = h.surfaces->calls();
  EXPECT_EQ(std::count(held.begin(), held.end(), "show_clock_out_overlay"), 0);
  h.set_meeting(false);
  h.tick(2);
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::DailyLimitReached);
  const auto calls = h.surfaces->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show_clock_out_overlay"), 1);
  // The flag must be cleared once the overlay has been shown, otherwise the same limit would still
  // count as waiting.
  EXPECT_FALSE(h.state->clock_out_deferred->load());
}

TEST(TimerListener, FullBreakCommandsBreakIsNotShownTwice) {
  BreakLife h;
  begin(h);
  h.tick(55);
  // Must be set before the break starts. The listener takes the mark when the break's message
  // arrives and leaves showing the windows to the command that set it.
  set_pending_manual_break(*h.state, BreakType::Short);
  h.op([](BreakScheduler& s) { (void)s.start_break_now(); });
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::ShortBreak);
  // The countdown was open at tick 55 and is hidden, but no show call follows. The start sound
  // still plays, since the mark concerns the windows alone.
  EXPECT_EQ(h.surfaces->calls(), (Calls{"show_prebreak_warning 9", "hide_prebreak_ui"}));
  EXPECT_FALSE(h.state->pending_manual_break->get());
  EXPECT_FALSE(h.state->deferred_break_surface->get());
  EXPECT_EQ(h.sounds->played(), (std::vector<std::string>{"complete@70"}));
}

TEST(TimerListener, SoundsFollowTheSoundSwitchAndVolume) {
  BreakLife h(testing::one_minute_config(), [](settings::AppSettings& s) { s.sound_volume = 40; });
  begin(h);
  h.tick(60);
  // Switched off during the break, so the end sound that would come after the next 60 ticks is
  // left out. The settings are read when a sound is due and not when the break begins.
  h.change_settings([](settings::AppSettings& s) { s.sound_enabled = false; });
  h.tick(60);
  EXPECT_EQ(h.sounds->played(), (std::vector<std::string>{"complete@40"}));
}

TEST(TimerListener, StaleWorkingMessageWhileABreakIsCurrentIsDropped) {
  BreakLife h;
  begin(h);
  h.tick(60);
  // A second listener that is called directly instead of through its loop. It has seen no message
  // yet, so its previous state is empty at the start.
  TimerEventListener listener(h.app, h.state->statistics, h.deps());
  TimerState stale = h.state->scheduler->get_state();
  // The message claims to be working while the scheduler is still in the break; that disagreement
  // is what makes it stale.
  stale.state = TimerPhase::Working;
  h.host->clear_calls();
  asio::io_context io;
  TimerEventListener::Step step{};
  asio::co_spawn(io, listener.handle(stale), [&](std::exception_ptr, TimerEventListener::Step s) { step = s; });
  // run() returns once the coroutine has finished, so step holds its result before the checks
  // below.
  io.run();
  EXPECT_EQ(step, TimerEventListener::Step::Continue);
  EXPECT_TRUE(h.emitted("timer-update").empty());
  // A dropped message must leave no trace here, or the next real one would be compared with a
  // state that was out of date.
  EXPECT_FALSE(listener.previous_state());
}

TEST(TimerListener, StopsOnceShutdownIsRequested) {
  BreakLife h;
  begin(h);
  // The flag does not wake the listener by itself in this script. It is set first, and the message
  // from the next tick is where the listener stops, without passing that message on.
  h.state->shutdown_requested->store(true);
  log::testing::CaptureSink logs;
  h.tick(1);
  EXPECT_TRUE(logs.contains(Level::Debug, kTimerListenerTarget, "Timer listener stopping due to shutdown"));
  EXPECT_TRUE(logs.contains(Level::Debug, kTimerListenerTarget, "Timer event listener exited"));
  EXPECT_TRUE(h.emitted("timer-update").empty());
}

TEST(TimerListener, FirstMessageStartsAWorkSessionAndGoingIdleEndsIt) {
  BreakLife h;
  // Does the first two steps of begin() by hand, because the effect of that first message on the
  // statistics is what is tested.
  h.start_listener();
  h.op([](BreakScheduler& s) { s.start_working(true); });
  EXPECT_TRUE(h.state->statistics->get_statistics().active_session);
  h.tick(5);
  h.op([](BreakScheduler& s) { s.stop_and_reset(); });
  const auto stats = h.state->statistics->get_statistics();
  EXPECT_FALSE(stats.active_session);
  ASSERT_EQ(stats.daily_work.size(), 1u);
  // One second for the start and five ticks. Going idle closes the session and moves its seconds
  // into the day's total.
  EXPECT_EQ(stats.daily_work[0].total_seconds, 6u);
}

TEST(TimerListener, BreakSurfaceFailureIsLoggedAndTheBreakRunsOn) {
  BreakLife h;
  begin(h);
  // Makes the fake windows refuse to show the break, with this text as the error.
  h.surfaces->fail_show = "no monitors";
  log::testing::CaptureSink logs;
  h.tick(61);
  EXPECT_TRUE(logs.contains(Level::Warn, kTimerListenerTarget, "Failed to show break reminder"));
  // The scheduler does not depend on the windows: 61 ticks are one second into the break, and it
  // is still running after the failed show.
  EXPECT_EQ(h.state->scheduler->get_state().state, TimerPhase::ShortBreak);
}

// --- the pure rules ------------------------------------------------------------------------

TimerState make(TimerPhase phase, bool paused = false, std::optional<PauseReason> reason = std::nullopt,
                std::uint32_t completed = 0, std::uint32_t total = 300) {
  TimerState s;
  s.state = phase;
  s.is_paused = paused;
  s.pause_reason = reason;
  s.breaks_completed = completed;
  s.total_seconds = total;
  // Half the time is left, so a break built here looks under way: 150 s of the default 300.
  s.remaining_seconds = total / 2;
  return s;
}

TEST(ClassifyManualPause, Table) {
  using A = ManualPauseAction;
  const auto manual = PauseReason::Manual;
  const auto idle = PauseReason::IdleAuto;
  struct Row {
    const char* name;
    std::optional<TimerState> previous;
    TimerState presented;
    A action;
    bool phase_changed;
  };
  // Only a pause with the manual reason acts on the windows; an idle pause or one without a reason
  // does not. Leaving a manual pause restores the break if it is still the same one, even when an
  // idle pause takes over. In "another break" the completed count went from 1 to 2, so nothing is
  // restored.
  const std::vector<Row> rows{
      {"first message", std::nullopt, make(TimerPhase::Working, true, manual), A::NoAction, true},
      {"pause at work", make(TimerPhase::Working), make(TimerPhase::Working, true, manual), A::HidePrebreak, false},
      {"pause on break", make(TimerPhase::ShortBreak), make(TimerPhase::ShortBreak, true, manual),
       A::HidePrebreakAndBreakSurfaces, false},
      {"still paused", make(TimerPhase::ShortBreak, true, manual), make(TimerPhase::ShortBreak, true, manual),
       A::NoAction, false},
      {"idle pause", make(TimerPhase::ShortBreak), make(TimerPhase::ShortBreak, true, idle), A::NoAction, false},
      {"resume short", make(TimerPhase::ShortBreak, true, manual), make(TimerPhase::ShortBreak), A::RestoreShortBreak,
       false},
      {"resume long", make(TimerPhase::LongBreak, true, manual), make(TimerPhase::LongBreak), A::RestoreLongBreak,
       false},
      {"resume into idle pause", make(TimerPhase::LongBreak, true, manual), make(TimerPhase::LongBreak, true, idle),
       A::RestoreLongBreak, false},
      {"another break", make(TimerPhase::ShortBreak, true, manual, 1), make(TimerPhase::ShortBreak, false, {}, 2),
       A::NoAction, false},
      {"skipped meanwhile", make(TimerPhase::ShortBreak, true, manual), make(TimerPhase::Working), A::NoAction, true},
      {"working hours", make(TimerPhase::Working), make(TimerPhase::Working, true, std::nullopt), A::NoAction, false},
  };
  for (const auto& r : rows) {
    const TimerTransition t = classify_manual_pause_transition(r.previous, r.presented, r.presented);
    EXPECT_EQ(t.action, r.action) << r.name;
    EXPECT_EQ(t.phase_changed, r.phase_changed) << r.name;
    EXPECT_FALSE(t.signal) << r.name;
  }
  // The pre-break warning is presented as a phase while the state passed as third argument is
  // still working. The transition must be marked as a signal, unlike the rows above, where both
  // states are the same.
  TimerState signal = make(TimerPhase::PreBreakWarning);
  EXPECT_TRUE(classify_manual_pause_transition(make(TimerPhase::Working), signal, make(TimerPhase::Working)).signal);
}

TEST(DailyLimitSeconds, SinglePrecisionAndSaturation) {
  EXPECT_EQ(daily_limit_seconds(8.0f), 28800u);
  EXPECT_EQ(daily_limit_seconds(1.5f), 5400u);
  EXPECT_EQ(daily_limit_seconds(-1.0f), 0u);
  EXPECT_EQ(daily_limit_seconds(std::nanf("")), 0u);
  // 1e20 hours times 3600 is far above the 64-bit maximum of about 1.8e19. Converting such a value
  // or a NaN straight to an integer is undefined in C++, so both need an answer of their own: the
  // maximum here and 0 for NaN.
  EXPECT_EQ(daily_limit_seconds(1e20f), std::numeric_limits<std::uint64_t>::max());
}

TEST(PendingManualBreak, TakeEmptiesTheCellWhateverItHeld) {
  AppState state;
  set_pending_manual_break(state, BreakType::Long);
  // Asking for the wrong kind returns false and still empties the cell, so an unused mark cannot
  // hide the windows of a later break.
  EXPECT_FALSE(take_pending_manual_break(state, BreakType::Short));
  EXPECT_FALSE(state.pending_manual_break->get());
  set_pending_manual_break(state, BreakType::Long);
  EXPECT_TRUE(take_pending_manual_break(state, BreakType::Long));
  clear_pending_manual_break(state);
  EXPECT_FALSE(take_pending_manual_break(state, BreakType::Long));
}

// The program's listener refreshes the tray and reports with what start-up gives it, and reaches
// the break windows and this desktop's sounds without any left to fill in.
TEST(TimerListenerWiring, TheProgramsDepsCarryTheGivenTrayRefreshAndEveryOtherPart) {
  int refreshes = 0;
  std::vector<std::string> reported;
  // Both lambdas refer to the counters above, which are declared first and so outlive the deps
  // that hold them.
  const TimerListenerDeps deps = program_timer_listener_deps(
      [&refreshes](const AppHandle&) {
        ++refreshes;
        return shell::success();
      },
      [&reported](std::string_view name, nlohmann::json) { reported.emplace_back(name); });
  EXPECT_NE(deps.surfaces, nullptr);
  EXPECT_NE(deps.sounds, nullptr);
  // Checked before the call because calling an empty std::function throws. The same goes for the
  // tray refresh below.
  ASSERT_TRUE(deps.analytics);
  deps.analytics("break_completed", nlohmann::json::object());
  EXPECT_EQ(reported, std::vector<std::string>{"break_completed"});
  ASSERT_TRUE(deps.update_tray_status);
  // A handle made of null pointers is enough, as the refresh given above ignores its argument.
  EXPECT_TRUE(deps.update_tray_status(AppHandle(nullptr, nullptr, nullptr)));
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace tovrane
