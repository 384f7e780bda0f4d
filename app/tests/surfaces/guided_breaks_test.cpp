// Guided breaks: the catalogue's buckets, the selection rule and its rotation, the move to the
// next suggestion, the active experience with its event and analytics, and what a settings
// change does to it.
#include "surfaces/guided_breaks.h"

#include "break_life_support.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

using settings::GuidedBreakCategory;
using Ids = std::vector<std::string>;

// An empty category list means no filter, not nothing allowed. The two flags are separate
// switches: with the first one false a selection gives no pick, and with the second one false a
// cycle hands back the current pick.
GuidedBreakInputs all_categories() { return GuidedBreakInputs{{}, true, true}; }

TEST(GuidedBreakBuckets, BreakLengthDecidesTheBucket) {
  // Each pair sits on either side of a limit, and the limits are inclusive: 90 seconds is still
  // Micro and 91 is Short, 300 is still Short and 301 is Long. Zero counts as Micro.
  const std::vector<std::pair<std::uint32_t, GuidedBreakDurationBucket>> rows{
      {0, GuidedBreakDurationBucket::Micro},   {90, GuidedBreakDurationBucket::Micro},
      {91, GuidedBreakDurationBucket::Short},  {300, GuidedBreakDurationBucket::Short},
      {301, GuidedBreakDurationBucket::Long},  {900, GuidedBreakDurationBucket::Long}};
  for (const auto& [seconds, bucket] : rows) EXPECT_EQ(duration_bucket_for(seconds), bucket) << seconds;
}

TEST(GuidedBreakSelection, FiveShortBreaksRotateAwayFromTheLastPick) {
  GuidedBreakState state;
  // The full candidate list, in the order every pick must report it. The last pick stays in the
  // list, so rotation affects only which entry is chosen.
  const Ids candidates{"breathing_box_60",  "vision_202020",          "neck_release_60",
                       "shoulder_rolls_60", "posture_tip_open_chest", "posture_tip_feet_grounded"};
  // The rotation is not a plain walk down the candidates. The fourth pick passes over
  // shoulder_rolls_60, and the fifth returns to breathing_box_60 although
  // posture_tip_feet_grounded has not been picked yet.
  const Ids expected{"breathing_box_60", "vision_202020", "neck_release_60", "posture_tip_open_chest",
                     "breathing_box_60"};
  // One state serves all five rounds, because the rotation depends on what earlier calls left in
  // it. A fresh state in each round would start over.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto pick = select_guided_break(state, BreakType::Short, 300, all_categories());
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->experience_id, expected[i]) << i;
    // The nonce counts picks made on this state and starts at 1, so round 0 gives 1 and round 4
    // gives 5.
    EXPECT_EQ(pick->selection_nonce, i + 1);
    EXPECT_EQ(pick->candidate_ids, candidates);
    EXPECT_EQ(state.current, pick);
  }
}

TEST(GuidedBreakSelection, CandidatesByBucketAndCategory) {
  struct Row {
    std::uint32_t seconds;
    std::vector<GuidedBreakCategory> allowed;
    Ids candidates;
  };
  // Candidates keep one fixed order whatever the order of the allowed list: the last row allows
  // Posture before Breathing, yet breathing_box_60 still comes first.
  const std::vector<Row> rows{
      {900, {}, {"vision_202020", "shoulder_rolls_60", "spine_reset_90"}},
      // No movement exercise fits a micro break: every micro exercise is a candidate.
      {60,
       {GuidedBreakCategory::Movement},
       {"breathing_box_60", "breathing_reset_30", "vision_202020", "posture_tip_open_chest",
        "posture_tip_feet_grounded"}},
      {300, {GuidedBreakCategory::Vision}, {"vision_202020"}},
      {300,
       {GuidedBreakCategory::Posture, GuidedBreakCategory::Breathing},
       {"breathing_box_60", "posture_tip_open_chest", "posture_tip_feet_grounded"}},
  };
  for (const auto& r : rows) {
    GuidedBreakState state;
    // The kind is Long even in the 60 second row, which still yields micro candidates. The length
    // decides the bucket, and the kind is only carried into the payload.
    auto pick = select_guided_break(state, BreakType::Long, r.seconds, GuidedBreakInputs{r.allowed, true, true});
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->candidate_ids, r.candidates) << r.seconds;
    EXPECT_EQ(pick->break_kind, BreakType::Long);
  }
}

TEST(GuidedBreakSelection, OneCandidateGivesItWithANewNonceEveryTime) {
  GuidedBreakState state;
  // With a single candidate, turning away from the last pick has to give way, or the second call
  // would have nothing to return. The growing nonce is then the only thing that tells the picks
  // apart.
  const GuidedBreakInputs vision{{GuidedBreakCategory::Vision}, true, true};
  EXPECT_EQ(select_guided_break(state, BreakType::Short, 300, vision)->experience_id, "vision_202020");
  EXPECT_EQ(select_guided_break(state, BreakType::Short, 300, vision)->selection_nonce, 2u);
  // Cycling draws on the same counter as selecting, so after two selections it gives nonce 3.
  auto next = cycle_guided_break_experience(state, vision);
  EXPECT_EQ(next->experience_id, "vision_202020");
  EXPECT_EQ(next->selection_nonce, 3u);
}

TEST(GuidedBreakSelection, SwitchedOffClearsTheActivePickButKeepsTheRotation) {
  GuidedBreakState state;
  (void)select_guided_break(state, BreakType::Short, 300, all_categories());
  EXPECT_FALSE(select_guided_break(state, BreakType::Short, 300, GuidedBreakInputs{{}, false, true}));
  EXPECT_FALSE(state.current);
  // Only the active pick is dropped. The counter stays at 1 because the refused call made no pick,
  // and the last id remains for a later selection to rotate away from.
  EXPECT_EQ(state.last_experience_id, std::optional<std::string>("breathing_box_60"));
  EXPECT_EQ(state.selection_counter, 1u);
}

TEST(GuidedBreakCycle, WrapsAndHonoursTheSwitch) {
  GuidedBreakState state;
  // Cycling needs an active pick to move on from. On a fresh state it returns nothing, even with
  // both switches on.
  EXPECT_FALSE(cycle_guided_break_experience(state, all_categories()));
  // Movement is the only category listed, which is why vision_202020 is missing from the
  // candidates although it fits a 900 second break.
  const GuidedBreakInputs vision_or_movement{{GuidedBreakCategory::Movement}, true, true};
  auto first = select_guided_break(state, BreakType::Long, 900, vision_or_movement);
  ASSERT_EQ(first->candidate_ids, (Ids{"shoulder_rolls_60", "spine_reset_90"}));
  EXPECT_EQ(first->experience_id, "shoulder_rolls_60");
  EXPECT_EQ(cycle_guided_break_experience(state, vision_or_movement)->experience_id, "spine_reset_90");
  // The pick before this was the last of the two candidates, so the next step goes back to the
  // first one, still with a new nonce.
  auto wrapped = cycle_guided_break_experience(state, vision_or_movement);
  EXPECT_EQ(wrapped->experience_id, "shoulder_rolls_60");
  EXPECT_EQ(wrapped->selection_nonce, 3u);
  // With suggestion switching off, the same payload comes back, nonce included, and the counter
  // does not advance.
  auto unchanged = cycle_guided_break_experience(state, GuidedBreakInputs{{}, true, false});
  EXPECT_EQ(unchanged, wrapped);
  EXPECT_EQ(state.selection_counter, 3u);
}

TEST(GuidedBreakJson, KeysInOrder) {
  BreakExperiencePayload p{"vision_202020", GuidedBreakCategory::Vision, BreakType::Long,
                           GuidedBreakDurationBucket::Long, "guided-break-teaser-vision-202020", 7,
                           {"vision_202020"}};
  // The dumped text is compared because it fixes the key order, which is not alphabetical; a plain
  // nlohmann::json object would sort its keys.
  EXPECT_EQ(break_experience_json(p).dump(),
            R"({"experienceId":"vision_202020","category":"vision","breakKind":"long","durationBucket":"long",)"
            R"("teaserKey":"guided-break-teaser-vision-202020","selectionNonce":7,"candidateIds":["vision_202020"]})");
  EXPECT_TRUE(break_experience_json(std::optional<BreakExperiencePayload>{}).is_null());
}

// --- with the application ---------------------------------------------------------------------

class ExperienceTest : public ::testing::Test {
 protected:
  // Length and phase are independent arguments, so a long break needs both: 900 alone would still
  // be a ShortBreak.
  TimerState on_break(std::uint32_t total = 300, TimerPhase phase = TimerPhase::ShortBreak) {
    TimerState s;
    s.state = phase;
    s.total_seconds = total;
    s.remaining_seconds = total;
    return s;
  }
  // Holds everything emitted under this name since the fixture was built, so the expected sizes in
  // a test are running totals.
  std::vector<nlohmann::json> updates() { return h.emitted("break-experience-updated"); }

  testing::BreakLife h;
};

TEST_F(ExperienceTest, EnsureKeepsTheExperienceOfTheSameKindAndEmitsOnce) {
  auto first = ensure_break_experience(h.app, *h.state, on_break(), h.analytics.sink());
  // The length differs but the kind does not, so the active payload is returned as it is, with no
  // second update and no second analytics event.
  auto again = ensure_break_experience(h.app, *h.state, on_break(120), h.analytics.sink());
  EXPECT_EQ(first, again);
  EXPECT_EQ(updates().size(), 1u);
  const auto shown = h.analytics.named("guided_break_shown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].properties, (nlohmann::json{{"experience_id", "breathing_box_60"},
                                                 {"category", "breathing"},
                                                 {"break_kind", "short"},
                                                 {"duration_bucket", "short"}}));
  // A long break picks anew.
  auto long_pick = ensure_break_experience(h.app, *h.state, on_break(900, TimerPhase::LongBreak), h.analytics.sink());
  EXPECT_EQ(long_pick->break_kind, BreakType::Long);
  EXPECT_EQ(updates().size(), 2u);
  // A default timer is not in a break, so nothing is returned even though a long pick was active
  // just before.
  EXPECT_FALSE(ensure_break_experience(h.app, *h.state, TimerState{}, h.analytics.sink()));
}

TEST_F(ExperienceTest, ClearEmitsNullOnlyWhenSomethingWasActive) {
  clear_break_experience(h.app, *h.state);
  EXPECT_TRUE(updates().empty());
  (void)ensure_break_experience(h.app, *h.state, on_break(), h.analytics.sink());
  clear_break_experience(h.app, *h.state);
  // The first entry is the pick and the second is the null from clearing it. The earlier clear
  // added nothing.
  ASSERT_EQ(updates().size(), 2u);
  EXPECT_TRUE(updates()[1].is_null());
  EXPECT_FALSE(current_break_experience(*h.state));
}

TEST_F(ExperienceTest, GuidedBreaksOffClearsOnEnsure) {
  (void)ensure_break_experience(h.app, *h.state, on_break(), h.analytics.sink());
  h.change_settings([](settings::AppSettings& s) { s.guided_breaks_enabled = false; });
  // The break is still of the same kind, which would normally keep the pick; the switch takes
  // precedence over that.
  EXPECT_FALSE(ensure_break_experience(h.app, *h.state, on_break(), h.analytics.sink()));
  EXPECT_FALSE(current_break_experience(*h.state));
}

TEST(ExperienceInputs, WhatASettingsChangeTouches) {
  const settings::AppSettings base = settings::default_app_settings();
  TimerState short_break;
  short_break.state = TimerPhase::ShortBreak;
  TimerState long_break;
  long_break.state = TimerPhase::LongBreak;
  struct Row {
    const char* name;
    std::function<void(settings::AppSettings&)> change;
    TimerState timer;
    BreakExperienceInputsChange expected;
  };
  // The first flag is set by each change that matters to the break on screen, the second only by
  // those that bear on the pick itself, so locale and discipline set just the first. A length
  // counts only for the kind of break now running, and outside a break even the main switch sets
  // neither.
  const std::vector<Row> rows{
      {"categories", [](auto& s) { s.guided_break_categories = {GuidedBreakCategory::Vision}; }, short_break, {true, true}},
      {"short length on short break", [](auto& s) { s.short_break_minutes += 1; }, short_break, {true, true}},
      {"long length on short break", [](auto& s) { s.long_break_minutes += 1; }, short_break, {false, false}},
      {"long length on long break", [](auto& s) { s.long_break_minutes += 1; }, long_break, {true, true}},
      {"switch", [](auto& s) { s.guided_breaks_allow_suggestions_switch = !s.guided_breaks_allow_suggestions_switch; },
       short_break, {true, true}},
      {"locale", [](auto& s) { s.locale = "es-ES"; }, short_break, {true, false}},
      {"discipline", [](auto& s) { s.break_discipline = settings::BreakDiscipline::Strict; }, short_break, {true, false}},
      {"volume", [](auto& s) { s.sound_volume = 10; }, short_break, {false, false}},
      {"outside a break", [](auto& s) { s.guided_breaks_enabled = false; }, TimerState{}, {false, false}},
  };
  for (const auto& r : rows) {
    // Each row starts from its own copy of the defaults, so one row's change cannot leak into the
    // next.
    settings::AppSettings after = base;
    r.change(after);
    EXPECT_EQ(break_experience_inputs_changed(base, after, r.timer), r.expected) << r.name;
  }
}

TEST_F(ExperienceTest, RefreshPicksAgainDuringABreakUnlessPausedByHand) {
  h.start_listener();
  h.op([](BreakScheduler& s) { s.start_break(BreakType::Short); });
  // Nothing here calls ensure directly: the experience is there because the break started with the
  // listener running.
  const auto before = current_break_experience(*h.state);
  ASSERT_TRUE(before);
  h.change_settings([](settings::AppSettings& s) { s.guided_break_categories = {GuidedBreakCategory::Vision}; });
  refresh_break_experience_after_settings_change(h.app, *h.state, settings::current_settings(*h.state->settings), true,
                                                 h.analytics.sink());
  EXPECT_EQ(current_break_experience(*h.state)->experience_id, "vision_202020");

  h.op([](BreakScheduler& s) { s.pause_manually(); });
  const auto paused = current_break_experience(*h.state);
  h.change_settings([](settings::AppSettings& s) { s.guided_break_categories = {}; });
  refresh_break_experience_after_settings_change(h.app, *h.state, settings::current_settings(*h.state->settings), true,
                                                 h.analytics.sink());
  // Whole payloads are compared, so even a new pick of the same exercise would show through its
  // nonce.
  EXPECT_EQ(current_break_experience(*h.state), paused);

  // The break has to be resumed first, since a refresh during the manual pause left the pick
  // alone.
  h.op([](BreakScheduler& s) { s.resume_from_pause(); });
  h.change_settings([](settings::AppSettings& s) { s.guided_breaks_enabled = false; });
  refresh_break_experience_after_settings_change(h.app, *h.state, settings::current_settings(*h.state->settings), true,
                                                 h.analytics.sink());
  EXPECT_FALSE(current_break_experience(*h.state));
}

TEST(GuidedBreakAnalytics, TakeFullBreakEvent) {
  testing::Recorder r;
  track_guided_break_take_full_break(
      BreakExperiencePayload{"spine_reset_90", GuidedBreakCategory::Movement, BreakType::Long,
                             GuidedBreakDurationBucket::Long, "k", 1, {"spine_reset_90"}},
      r.sink());
  ASSERT_EQ(r.events().size(), 1u);
  EXPECT_EQ(r.events()[0].name, "guided_break_take_full_break");
  // The comparison is exact, so this event carries two properties only; unlike the shown event it
  // leaves out the break kind and the duration bucket.
  EXPECT_EQ(r.events()[0].properties, (nlohmann::json{{"experience_id", "spine_reset_90"}, {"category", "movement"}}));
}

}  // namespace
}  // namespace tovrane
