// The posture-flash commands, and the nudge commands on the program's own nudge state and card
// rather than a stand-in.
#include "commands/command_fixture.h"
#include "surfaces/posture_flash.h"
#include "surfaces/wellness_nudges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovrane::commands {
namespace {

using nlohmann::json;

// Checks the posture-flash and wellness-nudge commands through `call`, against a fake host whose
// monitors and windows the tests control. The posture tests cover the duration in force, the quiet
// success during shutdown, and the error when no overlay can be shown. The nudge fixture swaps in
// the program's own nudge service, built on the state object the application already holds. A
// preview therefore runs its full course: selected, shown in a window, read by the page,
// dismissed, with the shared state examined afterwards.
class PostureCommandsTest : public testing::CommandFixture {};

TEST_F(PostureCommandsTest, TheEffectiveDurationIsTheOverrideWhenThereIsOne) {
  EXPECT_EQ(call("get_effective_posture_flash_duration_ms").value, stored().posture_flash_duration_ms);
  advanced_customization::AdvancedCustomizationResult custom;
  custom.timers.posture_flash_duration_ms = 2500;
  // The override takes effect by replacing the shared record in the state; the stored settings
  // keep their own duration.
  state_->advanced_customization = std::make_shared<advanced_customization::AdvancedCustomizationResult>(custom);
  EXPECT_EQ(call("get_effective_posture_flash_duration_ms").value, 2500);
}

TEST_F(PostureCommandsTest, NoFlashDuringShutdown) {
  state_->shutdown_requested->store(true);
  const auto answer = call("show_posture_flash");
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
}

TEST_F(PostureCommandsTest, WithoutTheShellsOverlayWindowsTheFlashFailsWithAText) {
  // A monitor is present, so the failure comes from dispatching the overlay and not from having no
  // screen to show it on.
  host_->set_monitors({shell::Monitor{"main", {0, 0, 800, 600}, {0, 0, 800, 600}, 1.0, true}});
  const auto answer = call("show_posture_flash");
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.value.get<std::string>(), ::testing::StartsWith("Failed to dispatch native posture overlay"));
}

class ProgramNudgesTest : public testing::CommandFixture {
 protected:
  ProgramNudgesTest() {
    // As start-up does: the program's nudge commands and the application state share one state.
    services_->wellness_nudges =
        tovrane::testing::program_command_services_for_test(state_->wellness_nudge_state)->wellness_nudges;
    host_->set_monitors({shell::Monitor{"main", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
  }
};

TEST_F(ProgramNudgesTest, APreviewOpensTheCardAndThePageLoadsItThenADismissClosesIt) {
  const auto preview = call("show_wellness_nudge_preview");
  ASSERT_TRUE(preview.ok) << preview.text;
  EXPECT_EQ(preview.value["isPreview"], true);
  const auto* card = host_->window("wellness-nudge");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->visible);
  // The card's page must receive the very nudge that the preview command answered, not a fresh
  // selection.
  EXPECT_EQ(call("get_active_wellness_nudge", json::object(), "wellness-nudge").value, preview.value);

  ASSERT_TRUE(call("dismiss_wellness_nudge", {{"reason", "auto"}, {"secondsVisible", 15}, {"expanded", false}},
                   "wellness-nudge").ok);
  EXPECT_FALSE(host_->has_window("wellness-nudge"));
  EXPECT_TRUE(call("get_active_wellness_nudge").value.is_null());
  const WellnessNudgeState s = state_->wellness_nudge_state->get();
  // The preview moves the counter on by one even though it is not remembered as the last nudge.
  EXPECT_EQ(s.selection_counter, 1u);
  EXPECT_FALSE(s.last_nudge_id) << "a preview leaves the rotation alone";
}

TEST_F(ProgramNudgesTest, ACardThatCannotBeMadeLeavesNoActiveNudge) {
  // Takes away the monitor that the fixture's constructor set, so the card's window cannot be
  // placed.
  host_->set_monitors({});
  const auto preview = call("show_wellness_nudge_preview");
  EXPECT_FALSE(preview.ok);
  EXPECT_EQ(preview.value, "No monitors found");
  // After the failed window no nudge may stay active, or a page would be handed a card that was
  // never shown.
  EXPECT_TRUE(call("get_active_wellness_nudge").value.is_null());
}

}  // namespace
}  // namespace tovrane::commands
