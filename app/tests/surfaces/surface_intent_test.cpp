// The active break surface intent: tokens, request ids, the re-recording and status rules, and
// the acknowledgement's filters.
#include "surfaces/break_windows_support.h"

namespace tovrane {
namespace {

using testing::BreakWindowsTest;
using S = BreakSurfaceStatus;
using Src = BreakSurfaceSource;

// Fixture for the life of one surface intent: record() creates or re-records it from the
// scheduler's present state and configuration, set() moves its status, and the tests then read it
// back or acknowledge it. Because record() uses the live scheduler, a test has to start a break
// first for the token to describe that break. A request is identified by token and request id
// together, and re-recording raises the id.
class IntentTest : public BreakWindowsTest {
 protected:
  ActiveBreakSurfaceIntent record(Src source, BreakType kind = BreakType::Short) {
    return record_active_break_surface_intent(app, *state, state->scheduler->get_state(),
                                              state->scheduler->get_config(), kind, source);
  }
  void set(S status, std::optional<std::string> reason = std::nullopt) {
    // Call record() before this. The token and request id are taken from the recorded intent, so
    // the change is addressed to the newest request.
    const auto i = current_break_surface_intent(*state);
    set_break_surface_intent_status(app, *state, i->token, i->request_id, status, std::move(reason));
  }
};

TEST(SurfaceToken, NamesTheBreakNotTheRequest) {
  TimerState t;
  t.state = TimerPhase::LongBreak;
  t.breaks_completed = 7;
  t.total_seconds = 900;
  // The token is the break's kind, the number of breaks completed and the total seconds: a long
  // break after 7 others lasting 900 s gives "long:7:900".
  EXPECT_EQ(timer_surface_token(t), "long:7:900");
  t.is_paused = true;
  // A pause caused by activity during the break keeps the token, because the break is still the
  // current one. A manual pause, like the working phase, has no token at all.
  t.pause_reason = PauseReason::BreakActivity;
  EXPECT_EQ(timer_surface_token(t), "long:7:900");
  t.pause_reason = PauseReason::Manual;
  EXPECT_FALSE(timer_surface_token(t).has_value());
  t = {};
  t.state = TimerPhase::Working;
  EXPECT_FALSE(timer_surface_token(t).has_value());
}

TEST_F(IntentTest, ReRecordingTheSameBreak) {
  struct Step {
    const char* name;
    std::function<void()> arrange;  // on the intent recorded first (automatic)
    Src again;
    S status;
    Src source;
    std::optional<std::string> reason;
  };
  const std::vector<Step> steps = {
      {"requested again", [] {}, Src::Automatic, S::Requested, Src::Automatic, std::nullopt},
      {"acknowledged stays", [&] { set(S::AcknowledgedVisible); }, Src::Automatic, S::AcknowledgedVisible,
       Src::Automatic, std::nullopt},
      {"a user's request after an automatic acknowledged surface", [&] { set(S::AcknowledgedVisible); }, Src::Manual,
       S::Requested, Src::Manual, std::nullopt},
      {"held back, then shown", [&] { set(S::SuppressedPending, "meeting"); }, Src::Automatic, S::Retrying,
       Src::Automatic, std::nullopt},
      {"failed, then tried again", [&] { set(S::Failed, "x"); }, Src::Automatic, S::Retrying, Src::Automatic,
       std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // All steps share one state, so each begins with a reset scheduler, a new break and no intent.
    // Otherwise the first record would itself count as a repeat of the step before. Request ids
    // are compared relative to the first for the same reason.
    state->scheduler->full_reset();
    start_break(BreakType::Short);
    clear_active_break_surface_intent(app, *state);
    const auto first = record(Src::Automatic);
    step.arrange();
    const auto again = record(step.again);
    EXPECT_EQ(again.token, first.token);
    EXPECT_EQ(again.request_id, first.request_id + 1);
    EXPECT_EQ(again.attempts, 2u);
    // Comparing the names instead of the enum values makes a mismatch readable in the test output.
    EXPECT_EQ(intent_status_name(again.status), intent_status_name(step.status));
    EXPECT_EQ(again.source, step.source);
    EXPECT_EQ(again.suppression_reason, step.reason);
  }
  // A manual source is kept when the timer's own request comes later.
  const auto manual = record(Src::Manual);
  EXPECT_EQ(record(Src::Automatic).source, Src::Manual);
  // No break completed yet and a five-minute break: 0 and 5 * 60 = 300.
  EXPECT_EQ(manual.token, "short:0:300");
}

TEST_F(IntentTest, RequestIdsStartAtOneAndAnotherBreakStartsAFreshIntent) {
  start_break(BreakType::Short);
  EXPECT_EQ(record(Src::Automatic).request_id, 1u);
  // The skipped break still raises the scheduler's count, so the next token holds 1. The new token
  // restarts attempts at 1, while the request id runs on to 2.
  state->scheduler->skip_phase(SkipSource::Unknown);
  state->scheduler->start_break(BreakType::Long);
  const auto next = record(Src::Automatic, BreakType::Long);
  EXPECT_EQ(next.request_id, 2u);
  EXPECT_EQ(next.attempts, 1u);
  EXPECT_EQ(next.token, "long:1:900");
  // Comparing the dumped text also fixes the key order and requires an absent reason to appear as
  // null instead of being left out.
  EXPECT_EQ(intent_json(next).dump(),
            R"({"token":"long:1:900","requestId":2,"kind":"long","source":"automatic","status":"requested",)"
            R"("suppressionReason":null,"attempts":1})");
}

TEST_F(IntentTest, AttemptsSaturate) {
  start_break(BreakType::Short);
  record(Src::Automatic);
  // This is the largest 32-bit unsigned value. One more attempt would wrap to 0, so the count has
  // to stay where it is.
  state->active_break_surface_intent->with([](auto& i) { i->attempts = 4294967295u; });
  EXPECT_EQ(record(Src::Automatic).attempts, 4294967295u);
}

TEST_F(IntentTest, OnceSettledOnlyAnotherSettlementChangesTheStatus) {
  start_break(BreakType::Short);
  record(Src::Automatic);
  set(S::AcknowledgedVisible);
  host->clear_calls();
  set(S::Retrying, "late");
  // Retrying is not a settlement, so the acknowledged status stands. FallbackNotified is one, so
  // below it replaces both the status and the reason.
  EXPECT_EQ(current_break_surface_intent(*state)->status, S::AcknowledgedVisible);
  set(S::FallbackNotified, "card");
  EXPECT_EQ(current_break_surface_intent(*state)->status, S::FallbackNotified);
  EXPECT_EQ(current_break_surface_intent(*state)->suppression_reason, "card");

  // Nothing recorded: nothing to change, and nothing is made up.
  clear_active_break_surface_intent(app, *state);
  // Token and id are those of the intent just cleared, so the empty result comes from the missing
  // record and not from a mismatch.
  EXPECT_FALSE(set_break_surface_intent_status(app, *state, "short:0:300", 1, S::Failed, "x").has_value());
  EXPECT_FALSE(current_break_surface_intent(*state).has_value());
}

TEST_F(IntentTest, AcknowledgementFilters) {
  start_break(BreakType::Short);
  const auto intent = record(Src::Automatic);
  struct Case {
    const char* name;
    std::string label;
    std::string token;
    std::uint64_t request_id;
    S expected;
  };
  // Each row differs from an acceptable call in one argument: three wrong window labels, one wrong
  // token and one outdated id.
  const std::vector<Case> rejected = {
      {"a preview", "overlay-preview-0", intent.token, intent.request_id, S::Requested},
      {"the settings window", "settings", intent.token, intent.request_id, S::Requested},
      {"the pre-break window", "prebreak", intent.token, intent.request_id, S::Requested},
      {"another break's token", "overlay-0", "short:9:300", intent.request_id, S::Requested},
      {"an older request", "overlay-0", intent.token, intent.request_id - 1, S::Requested},
  };
  for (const auto& c : rejected) {
    auto answer = acknowledge_active_break_surface_visible(app, *state, c.label, c.token, c.request_id);
    // A filtered acknowledgement still answers with the unchanged intent. An empty answer is kept
    // for the case where no intent is recorded.
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->status, c.expected) << c.name;
  }
  // Any overlay index speaks for every monitor.
  auto accepted = acknowledge_active_break_surface_visible(app, *state, "overlay-3", intent.token, intent.request_id);
  EXPECT_EQ(accepted->status, S::AcknowledgedVisible);

  // Paused by hand: outside an active break.
  record(Src::Automatic);
  // Read back because re-recording raised the request id. With the old id the call would be turned
  // away as an older request, and the pause would not be tested.
  const auto again = current_break_surface_intent(*state);
  state->scheduler->pause_manually();
  auto paused = acknowledge_active_break_surface_visible(app, *state, "overlay-0", again->token, again->request_id);
  EXPECT_EQ(paused->status, again->status);

  // Resuming after the clear removes the pause as a possible cause, so the empty answer below can
  // only come from the missing intent.
  clear_active_break_surface_intent(app, *state);
  state->scheduler->resume_from_pause();
  EXPECT_FALSE(
      acknowledge_active_break_surface_visible(app, *state, "overlay-0", again->token, again->request_id).has_value());
}

// A window manager that places windows itself (sway centres them on the focused output) leaves
// an overlay off the monitor it was made for: that monitor shows nothing of the break.
TEST_F(IntentTest, AnOverlayOffItsMonitorIsNotCountedAsVisible) {
  // The monitors touch at x = 1280, and the overlay's number is the index of its monitor, so
  // overlay-1 belongs to the right-hand one.
  host->set_monitors({testing::monitor("left", 0, 0, 1280, 1024), testing::monitor("right", 1280, 0, 1920, 1080, 1.0, true)});
  start_break(BreakType::Short);
  const auto intent = record(Src::Automatic);
  shell::WindowConfig config;
  config.label = "overlay-1";
  config.url = "/overlay";
  ASSERT_TRUE(host->create_window(config));
  // Made for the right-hand monitor, placed over the left one.
  ASSERT_TRUE(host->set_physical_bounds("overlay-1", {0, 0, 1920, 1080}));
  // At x = 0 and 1920 wide, the window still overlaps the first 640 pixels of its own monitor.
  // Such a partial overlap is not enough to count as visible.
  auto answer = acknowledge_active_break_surface_visible(app, *state, "overlay-1", intent.token, intent.request_id);
  EXPECT_EQ(answer->status, S::Requested);
  // On its monitor it counts.
  ASSERT_TRUE(host->set_physical_bounds("overlay-1", {1280, 0, 1920, 1080}));
  // The same token and request id work now: the rejected attempt did not use up the request.
  answer = acknowledge_active_break_surface_visible(app, *state, "overlay-1", intent.token, intent.request_id);
  EXPECT_EQ(answer->status, S::AcknowledgedVisible);
}

TEST_F(IntentTest, ATokenFromAnotherBreakLengthIsNeverPending) {
  start_break(BreakType::Short);
  SchedulerConfig changed = state->scheduler->get_config();
  // Changes just this copy; the running break in the scheduler keeps its 300 s.
  changed.short_break_minutes = 10;  // the settings changed after the break began
  const auto intent = record_active_break_surface_intent(app, *state, state->scheduler->get_state(), changed, BreakType::Short,
                                                         Src::Automatic);
  // 10 * 60 = 600 from the changed configuration, while the running break's token ends in 300. The
  // intent therefore matches itself but not the break, so it is not pending and its
  // acknowledgement leaves the status at requested.
  EXPECT_EQ(intent.token, "short:0:600");
  EXPECT_FALSE(is_surface_request_pending(app, intent.token, intent.request_id, BreakType::Short));
  auto answer = acknowledge_active_break_surface_visible(app, *state, "overlay-0", intent.token, intent.request_id);
  EXPECT_EQ(answer->status, S::Requested);
}

}  // namespace
}  // namespace tovrane
