// "No Interruptions", the wellness-nudge commands (with and without the nudge feature) and the
// break overlay's next guided-break suggestion, as the pages call them.
#include "commands/command_fixture.h"
#include "commands/wellness_commands.h"
#include "context/break_experience.h"

#include <gtest/gtest.h>

namespace tovrane::commands {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// No Interruptions

class NoInterruptionsTest : public testing::CommandFixture {};

// Walks one full cycle: read the value, switch on, switch off, then switch off again. The third
// switch changes nothing, yet it still sends its event, tray update and analytics record, so the
// command must not return early when the value is unchanged.
TEST_F(NoInterruptionsTest, EachSwitchTellsTheTrayThePagesAndAnalytics) {
  EXPECT_EQ(call("get_no_interruptions_mode").value, false);

  EXPECT_TRUE(call("set_no_interruptions_mode", {{"enabled", true}}).value.is_null());
  EXPECT_TRUE(state_->no_interruptions->load());
  // 90,900 ms is 90.9 s, and the report below expects 90. The duration is cut to whole seconds,
  // where rounding would give 91.
  mono_->advance(std::chrono::milliseconds(90'900));
  EXPECT_TRUE(call("set_no_interruptions_mode", {{"enabled", false}}).ok);
  // Off again when already off: no duration, since nothing was on.
  EXPECT_TRUE(call("set_no_interruptions_mode", {{"enabled", false}}).ok);

  EXPECT_EQ(emitted(), (std::vector<std::string>{"no-interruptions-changed true", "no-interruptions-changed false",
                                                 "no-interruptions-changed false"}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"tray_status", "tray_status", "tray_status"}));
  const auto a = analytics();
  // An ASSERT, because the lines below index three entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].properties, json({{"enabled", true}}));
  EXPECT_EQ(a[1].properties, json({{"enabled", false}, {"duration_seconds", 90}}));
  EXPECT_EQ(a[2].properties, json({{"enabled", false}}));
  for (const auto& e : a) EXPECT_EQ(e.name, "no_interruptions_mode_toggled");
  EXPECT_TRUE(find_log("No Interruptions Mode set"));
}

// The start time is overwritten by a second switch-on. Here 105 s pass after the first one, but
// only the 5 s since the second are reported.
TEST_F(NoInterruptionsTest, SwitchingOnAgainRestartsTheDuration) {
  ASSERT_TRUE(call("set_no_interruptions_mode", {{"enabled", true}}).ok);
  mono_->advance(std::chrono::seconds(100));
  ASSERT_TRUE(call("set_no_interruptions_mode", {{"enabled", true}}).ok);
  mono_->advance(std::chrono::seconds(5));
  ASSERT_TRUE(call("set_no_interruptions_mode", {{"enabled", false}}).ok);
  EXPECT_EQ(analytics().back().properties["duration_seconds"], 5);
}

TEST_F(NoInterruptionsTest, ToggleAnswersTheNewValueAndCountsFromWhoeverSwitchedItOn) {
  // Switched on elsewhere (the tray or the shortcut) 30 s ago.
  state_->no_interruptions->store(true);
  // The duration is computed from this shared start time and not from anything the command
  // remembers itself. Code that sets the flag directly must therefore set the time too, or the
  // next switch-off has no correct start to count from.
  state_->no_interruptions_since->set(mono_->now());
  mono_->advance(std::chrono::seconds(30));
  // A tray that cannot be updated costs only a log line. The toggle still flips the value, answers
  // it, sends the event and records the analytics.
  tray_status_ = shell::Status::failure("no tray");

  EXPECT_EQ(call("toggle_no_interruptions_mode").value, false);
  EXPECT_EQ(analytics().back().properties, json({{"enabled", false}, {"duration_seconds", 30}}));
  EXPECT_TRUE(find_log("Failed to update tray status"));
  EXPECT_EQ(call("toggle_no_interruptions_mode").value, true);
  EXPECT_EQ(emitted(), (std::vector<std::string>{"no-interruptions-changed false", "no-interruptions-changed true"}));
  EXPECT_TRUE(find_log("No Interruptions Mode toggled"));
}

// Arguments are checked before any state is touched, so a refused call leaves the flag off and
// sends no event.
TEST_F(NoInterruptionsTest, AMissingOrMistypedSwitchIsRefusedBeforeAnythingChanges) {
  EXPECT_EQ(call("set_no_interruptions_mode").value,
            "invalid args `enabled` for command `set_no_interruptions_mode`: command set_no_interruptions_mode missing "
            "required key enabled");
  // The text "true" is not converted to a boolean. A page has to send a real JSON boolean.
  EXPECT_FALSE(call("set_no_interruptions_mode", {{"enabled", "true"}}).ok);
  EXPECT_FALSE(state_->no_interruptions->load());
  EXPECT_TRUE(emitted().empty());
}

// ---------------------------------------------------------------------------------------------
// Wellness nudges

WellnessNudgePayload nudge(bool preview) {
  // Only the preview flag varies. The JSON test below spells out these exact values, so changing
  // one here means changing the expected text there.
  WellnessNudgePayload p;
  p.id = "vision_far_focus";
  p.category = settings::WellnessNudgeCategory::Vision;
  p.title_key = "wellness-nudge-title-vision-far-focus";
  p.body_key = "wellness-nudge-body-vision-far-focus";
  p.detail_key = "wellness-nudge-detail-vision-far-focus";
  p.auto_dismiss_seconds = 15;
  p.selection_nonce = 4;
  p.is_preview = preview;
  return p;
}

// Stands in for the nudge feature with a single slot for the active nudge. The commands reach it
// through the service pointer, while tests fill the slot and set the results directly to play out
// a missing candidate, a window that fails to show or a card that fails to close.
class FakeNudges : public WellnessNudges {
 public:
  std::optional<WellnessNudgePayload> active_nudge() override {
    std::lock_guard lock(mutex);
    return active;
  }
  std::optional<WellnessNudgePayload> take_active_nudge() override {
    std::lock_guard lock(mutex);
    // Reading and emptying happen under one lock, so a nudge can be taken once. A second caller
    // gets nullopt, which is how a repeated dismiss ends up with nothing to report.
    return std::exchange(active, std::nullopt);
  }
  void clear_active_nudge() override {
    std::lock_guard lock(mutex);
    active.reset();
  }
  // The time point is ignored. This fake has no schedule, so clearing is the whole effect.
  void clear_and_reschedule(runtime::MonotonicClock::time_point) override { clear_active_nudge(); }
  std::optional<WellnessNudgePayload> select_preview(const WellnessPreviewInput& in) override {
    std::lock_guard lock(mutex);
    // Stored before the pickable check, so the request can be inspected even when no nudge is
    // chosen.
    input = in;
    if (!pickable) return std::nullopt;
    active = nudge(true);
    // Replaces the builder's 15 seconds with the requested value, which lets a test see whether
    // the command passed its own setting through.
    active->auto_dismiss_seconds = in.auto_dismiss_seconds;
    return active;
  }
  runtime::Task<shell::Status> show_window(AppHandle, settings::AppSettings) override { co_return show_result; }
  shell::Status close_window(const AppHandle&) override {
    // Counted before the result is returned, so a close that fails counts as well.
    ++closes;
    return close_result;
  }
  std::mutex mutex;
  std::optional<WellnessNudgePayload> active;
  std::optional<WellnessPreviewInput> input;
  bool pickable = true;
  shell::Status show_result = shell::success();
  shell::Status close_result = shell::success();
  int closes = 0;
};

class WellnessCommandsTest : public testing::CommandFixture {
 protected:
  // The base fixture and the member below are both initialised before this body runs, so the
  // services receive a live fake even though the member is declared after the constructor.
  WellnessCommandsTest() { services_->wellness_nudges = nudges_; }
  std::shared_ptr<FakeNudges> nudges_ = std::make_shared<FakeNudges>();
};

// Both edges of each bucket are tried, since the upper bounds are inclusive: 2 is still "0-2" and
// 3 begins "3-5". The largest 64-bit value checks that the open-ended bucket has no overflow.
TEST(WellnessBuckets, SecondsVisibleFallIntoTheirBuckets) {
  const std::vector<std::pair<std::uint64_t, std::string_view>> cases = {
      {0, "0-2"}, {2, "0-2"}, {3, "3-5"}, {5, "3-5"}, {6, "6-15"}, {15, "6-15"},
      {16, "16-60"}, {60, "16-60"}, {61, "60+"}, {~std::uint64_t{0}, "60+"}};
  for (const auto& [seconds, bucket] : cases) EXPECT_EQ(seconds_visible_bucket(seconds), bucket) << seconds;
}

TEST_F(WellnessCommandsTest, ThePageLoadsTheActiveNudge) {
  EXPECT_TRUE(call("get_active_wellness_nudge", json::object(), "wellness-nudge").value.is_null());
  nudges_->active = nudge(false);
  // Compares the raw text and not the parsed value, so the camelCase names and the key order are
  // fixed as well as the contents.
  EXPECT_EQ(call("get_active_wellness_nudge", json::object(), "wellness-nudge").text,
            R"({"id":"vision_far_focus","category":"vision","titleKey":"wellness-nudge-title-vision-far-focus",)"
            R"("bodyKey":"wellness-nudge-body-vision-far-focus","detailKey":"wellness-nudge-detail-vision-far-focus",)"
            R"("autoDismissSeconds":15,"selectionNonce":4,"isPreview":false})");
}

TEST_F(WellnessCommandsTest, ExpandReportsANudgeAndKeepsIt) {
  // With no active nudge the call still succeeds but leaves no analytics and no breadcrumb, so a
  // page that asks late sees no error.
  EXPECT_TRUE(call("expand_wellness_nudge", {{"secondsVisible", 4}}).ok);
  EXPECT_TRUE(analytics().empty());
  EXPECT_TRUE(recorded().empty());

  nudges_->active = nudge(false);
  ASSERT_TRUE(call("expand_wellness_nudge", {{"secondsVisible", 4}}).ok);
  nudges_->active = nudge(true);
  ASSERT_TRUE(call("expand_wellness_nudge", {{"secondsVisible", 61}}).ok);
  // A preview gets its own event name, which keeps it apart from real nudges in the counts. The
  // breadcrumbs checked further down use the same name for both.
  EXPECT_EQ(analytics_names(), (std::vector<std::string>{"wellness_nudge_expanded", "wellness_nudge_preview_expanded"}));
  const json first = analytics()[0].properties;
  EXPECT_EQ(first["seconds_visible_bucket"], "3-5");
  EXPECT_EQ(first["nudge_id"], "vision_far_focus");
  EXPECT_EQ(first["is_preview"], false);
  EXPECT_EQ(first["surface"], "webview");
  EXPECT_EQ(analytics()[1].properties["seconds_visible_bucket"], "60+");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"breadcrumb wellness_nudge_expanded vision_far_focus",
                                                  "breadcrumb wellness_nudge_expanded vision_far_focus"}));
  // Expanding reads the slot without taking it, because the later dismiss still needs the nudge
  // for its own report.
  EXPECT_TRUE(nudges_->active);
  // Seconds must be a non-negative whole number. Both -1 and 1.5 are refused, not clamped or
  // rounded.
  EXPECT_FALSE(call("expand_wellness_nudge", {{"secondsVisible", -1}}).ok);
  EXPECT_FALSE(call("expand_wellness_nudge", {{"secondsVisible", 1.5}}).ok);
}

// The preview flag outranks the reason: a preview closed by "auto" is reported as
// preview_dismissed, not auto_dismissed. For a real nudge only "auto" has its own event in these
// cases, and an unfamiliar reason such as "swiped" takes the plain name while its text is kept in
// dismiss_reason.
TEST_F(WellnessCommandsTest, DismissNamesTheEventByWhoClosedWhat) {
  struct Case {
    bool preview;
    std::string reason;
    std::string event;
  };
  const std::vector<Case> cases = {
      {false, "manual", "wellness_nudge_dismissed"},
      {false, "auto", "wellness_nudge_auto_dismissed"},
      {false, "swiped", "wellness_nudge_dismissed"},
      {true, "auto", "wellness_nudge_preview_dismissed"},
      {true, "manual", "wellness_nudge_preview_dismissed"},
  };
  for (const Case& c : cases) {
    // Cleared on each pass so that entry 0 belongs to the current case.
    analytics_.clear();
    nudges_->active = nudge(c.preview);
    ASSERT_TRUE(call("dismiss_wellness_nudge", {{"reason", c.reason}, {"secondsVisible", 16}, {"expanded", true}}).ok);
    ASSERT_EQ(analytics().size(), 1u) << c.reason;
    EXPECT_EQ(analytics()[0].name, c.event);
    EXPECT_EQ(analytics()[0].properties["dismiss_reason"], c.reason);
    EXPECT_EQ(analytics()[0].properties["expanded"], true);
    EXPECT_EQ(analytics()[0].properties["seconds_visible_bucket"], "16-60");
    EXPECT_FALSE(nudges_->active);
  }
  // Five cases, one close each. The count carries on below, where the dismiss without a nudge
  // makes it 6.
  EXPECT_EQ(nudges_->closes, 5);

  // A second dismiss finds nothing to report but still closes the card.
  analytics_.clear();
  ASSERT_TRUE(call("dismiss_wellness_nudge", {{"reason", "manual"}, {"secondsVisible", 1}, {"expanded", false}}).ok);
  EXPECT_TRUE(analytics().empty());
  EXPECT_EQ(nudges_->closes, 6);

  // A card that cannot be closed is the answer; the nudge stays dismissed.
  nudges_->active = nudge(false);
  nudges_->close_result = shell::Status::failure("Failed to close wellness nudge: gone");
  EXPECT_EQ(call("dismiss_wellness_nudge", {{"reason", "manual"}, {"secondsVisible", 1}, {"expanded", false}}).value,
            "Failed to close wellness nudge: gone");
  EXPECT_FALSE(nudges_->active);
}

TEST_F(WellnessCommandsTest, APreviewIsShownAndAnsweredWithItsEffectiveValues) {
  auto custom = std::make_shared<advanced_customization::AdvancedCustomizationResult>();
  // The 9 travels from the customization into the preview request, from there into the fake's
  // payload and back out in the answer. The builder's own value is 15, so 9 can only come from
  // that path.
  custom->timers.wellness_nudge_auto_dismiss_seconds = 9;
  state_->advanced_customization = custom;
  const Answer a = call("show_wellness_nudge_preview");
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["isPreview"], true);
  EXPECT_EQ(a.value["autoDismissSeconds"], 9);
  ASSERT_TRUE(nudges_->input);
  EXPECT_EQ(nudges_->input->frequency_minutes, 45u);
  EXPECT_EQ(nudges_->input->categories.size(), 5u);
  EXPECT_EQ(analytics_names(), std::vector<std::string>{"wellness_nudge_preview_shown"});
  EXPECT_EQ(call("get_active_wellness_nudge").value["isPreview"], true);

  // A window that cannot be shown leaves no active nudge behind.
  analytics_.clear();
  // By the time the show fails, the fake has already stored the preview as active. The null answer
  // below therefore proves that the command clears it again.
  nudges_->show_result = shell::Status::failure("no monitor");
  EXPECT_EQ(call("show_wellness_nudge_preview").value, "no monitor");
  EXPECT_TRUE(call("get_active_wellness_nudge").value.is_null());
  EXPECT_TRUE(analytics().empty());
  EXPECT_EQ(recorded().back(), "breadcrumb wellness_nudge_show_failed vision_far_focus no monitor warning");

  // The show result is still a failure here, but the answer is the selection error, because
  // choosing a nudge comes before showing the window.
  nudges_->pickable = false;
  EXPECT_EQ(call("show_wellness_nudge_preview").value, "No wellness nudge preview payload available");
}

// The program's own nudges with none active.
class WithoutNudgesTest : public testing::CommandFixture {};

TEST_F(WithoutNudgesTest, TheCommandsAnswerAsForNoActiveNudge) {
  EXPECT_TRUE(call("get_active_wellness_nudge").value.is_null());
  EXPECT_TRUE(call("expand_wellness_nudge", {{"secondsVisible", 3}}).value.is_null());
  // The window is added with no nudge behind it, so its removal shows that dismiss closes the card
  // even when there is nothing to take.
  host_->add_window("wellness-nudge", true);
  EXPECT_TRUE(call("dismiss_wellness_nudge", {{"reason", "manual"}, {"secondsVisible", 3}, {"expanded", false}}).ok);
  EXPECT_FALSE(host_->has_window("wellness-nudge"));
  EXPECT_TRUE(analytics().empty());
}

// ---------------------------------------------------------------------------------------------
// The next guided-break suggestion

class CycleBreakExperienceTest : public testing::CommandFixture {
 protected:
  // Changes the stored setting directly, under the settings lock. The constant true is there so
  // callers can wrap the step in an ASSERT.
  bool update_switch(bool on) {
    auto guard = state_->settings->lock();
    guard.store().with_lock([&](settings::AppSettings& s) { s.guided_breaks_allow_suggestions_switch = on; });
    return true;
  }
  void store_experience() {
    BreakExperiencePayload p;
    p.experience_id = "breathing_box_60";
    p.category = settings::GuidedBreakCategory::Breathing;
    p.teaser_key = "guided-break-teaser-breathing-box";
    p.selection_nonce = 7;
    // The current experience is the first candidate, so one step forward lands on "vision_202020".
    // The nonce and the counter both start at 7, which makes the next selection 8.
    p.candidate_ids = {"breathing_box_60", "vision_202020", "neck_release_60"};
    state_->guided_break_state->with([&](GuidedBreakState& g) {
      g.current = p;
      g.selection_counter = 7;
    });
  }
};

TEST_F(CycleBreakExperienceTest, OutsideABreakNothingHappens) {
  // Stored first, so the null answers come from there being no break and not from a missing
  // experience. The loop covers both an idle and a working timer.
  store_experience();
  for (bool working : {false, true}) {
    if (working) state_->scheduler->start_working(true);
    EXPECT_TRUE(call("cycle_break_experience", json::object(), "overlay-0").value.is_null());
  }
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(analytics().empty());
}

TEST_F(CycleBreakExperienceTest, DuringABreakTheNextCandidateIsAnsweredAndSentToEveryPage) {
  state_->scheduler->start_break(BreakType::Short);
  // No experience stored: null to every page, no report.
  EXPECT_TRUE(call("cycle_break_experience").value.is_null());
  EXPECT_EQ(emitted(), std::vector<std::string>{"break-experience-updated null"});
  EXPECT_TRUE(analytics().empty());

  store_experience();
  // Drops the earlier null event, so that the single event expected below is the one from this
  // call.
  host_->clear_calls();
  const Answer a = call("cycle_break_experience", json::object(), "overlay-0");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["experienceId"], "vision_202020");
  // The candidate list holds only ids and the stored category was Breathing, so "vision" shows
  // that the category is looked up for the new id and not carried over.
  EXPECT_EQ(a.value["category"], "vision");
  EXPECT_EQ(a.value["selectionNonce"], 8);
  EXPECT_EQ(analytic("guided_break_changed"), json({{"experience_id", "vision_202020"}, {"category", "vision"}}));
  ASSERT_EQ(emitted().size(), 1u);
  // The event carries the answer's record as it is written, key order and all.
  EXPECT_EQ(emitted()[0], "break-experience-updated " + a.text);

  // With switching off the stored experience comes back unchanged, still reported and sent.
  ASSERT_TRUE(update_switch(false));
  analytics_.clear();
  const Answer same = call("cycle_break_experience");
  // A further step would have given "neck_release_60", so the same id means the selection did not
  // advance.
  EXPECT_EQ(same.value["experienceId"], "vision_202020");
  EXPECT_EQ(analytics_names(), std::vector<std::string>{"guided_break_changed"});
}

}  // namespace
}  // namespace tovrane::commands
