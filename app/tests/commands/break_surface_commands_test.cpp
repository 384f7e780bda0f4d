// The break-surface commands as a page calls them: the calling window, argument checks and
// answers.
#include "commands/groups.h"
#include "commands/program_services.h"
#include "surfaces/break_windows_support.h"

#include <future>

namespace tovrane::commands {
namespace {

using tovrane::testing::BreakWindowsTest;
using tovrane::testing::monitor;

// The outcome of one page call. The text is kept as raw JSON for failures as well, so an error
// message appears with its quotes around it.
struct Answer {
  bool ok = false;
  std::string json;
};

class BreakSurfaceCommandsTest : public BreakWindowsTest {
 protected:
  // Only the break-surface group is registered, so the table holds nothing from the other command
  // groups. The table is a member and already exists when this body runs.
  BreakSurfaceCommandsTest() { register_break_surface_commands(table, tovrane::testing::program_command_services_for_test()); }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              const std::string& window = "settings") {
    // Shared with the responder, so the promise stays alive for as long as something can still
    // answer the call.
    auto settled = std::make_shared<std::promise<Answer>>();
    auto future = settled->get_future();
    shell::PageCall c;
    c.label = window;
    c.name = name;
    c.args.value = std::move(args);
    c.responder = std::make_shared<shell::Responder>(
        [settled](bool ok, std::string text) { settled->set_value({ok, std::move(text)}); });
    EXPECT_TRUE(invoke_dispatcher(table, app, std::move(c))) << name;
    // Some of these commands are asynchronous and may settle after the dispatcher has returned,
    // hence the wait with a limit.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return future.get();
  }

  CommandTable table;
};

TEST_F(BreakSurfaceCommandsTest, EveryBreakWindowCommandIsRegisteredWithItsKind) {
  // Name and kind are both pinned. Commands that open, preview or hide break windows are
  // asynchronous, while those that read state or act on a single window are synchronous.
  const std::vector<std::pair<const char*, Kind>> expected = {
      {"take_full_break", Kind::Async},
      {"get_active_break_experience", Kind::Sync},
      {"get_active_break_surface_intent", Kind::Sync},
      {"acknowledge_active_break_surface_visible", Kind::Sync},
      {"activate_overlay_window", Kind::Sync},
      {"get_monitors", Kind::Sync},
      {"show_current_window_no_activate", Kind::Sync},
      {"show_break_overlay_preview", Kind::Async},
      {"hide_break_overlay_preview", Kind::Async},
      {"hide_active_break_overlay", Kind::Async},
  };
  for (const auto& [name, kind] : expected) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, kind) << name;
  }
}

TEST_F(BreakSurfaceCommandsTest, AcknowledgementComesFromTheCallingOverlayWindow) {
  start_break(BreakType::Short);
  auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
  // Two checks in one: the request succeeded, and it really produced an intent, since a successful
  // result may hold none.
  ASSERT_TRUE(shown.ok() && shown.value());
  const auto id = shown.value()->request_id;

  // The page cannot claim another window: the label is the caller's.
  auto from_settings = call("acknowledge_active_break_surface_visible", {{"token", "short:0:300"}, {"requestId", id}});
  ASSERT_TRUE(from_settings.ok);
  // The call from "settings" is answered without an error but changes nothing: the intent keeps
  // the status "requested", although token and request id are both right.
  EXPECT_NE(from_settings.json.find(R"("status":"requested")"), std::string::npos);

  auto negative = call("acknowledge_active_break_surface_visible", {{"token", "short:0:300"}, {"requestId", -1}},
                       "overlay-0");
  // A negative request id is refused as an argument, unlike the call from the wrong window, which
  // is answered normally.
  EXPECT_FALSE(negative.ok);

  auto accepted = call("acknowledge_active_break_surface_visible", {{"token", "short:0:300"}, {"requestId", id}},
                       "overlay-0");
  ASSERT_TRUE(accepted.ok);
  // The full text is compared, so the order of the keys is part of the expectation too. The status
  // has moved from "requested" to "acknowledged-visible" on the first attempt.
  EXPECT_EQ(accepted.json, R"({"token":"short:0:300","requestId":)" + std::to_string(id) +
                               R"(,"kind":"short","source":"automatic","status":"acknowledged-visible",)"
                               R"("suppressionReason":null,"attempts":1})");
  // Read from another window, the intent is the same, so the acknowledgement was stored and not
  // just echoed to the caller.
  EXPECT_EQ(call("get_active_break_surface_intent").json, accepted.json);
}

TEST_F(BreakSurfaceCommandsTest, ActivateRaisesAnyWindowButNotForAStaleRequest) {
  EXPECT_EQ(call("activate_overlay_window", {{"windowLabel", "overlay-9"}}).json, R"("Window 'overlay-9' not found")");
  host->add_window("settings");
  // Without a surface token there is no break to compare with, so any existing window is shown and
  // focused.
  auto raised = call("activate_overlay_window", {{"windowLabel", "settings"}});
  EXPECT_TRUE(raised.ok);
  EXPECT_EQ(raised.json, "true");
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"show settings", "set_focus settings"}));

  start_break(BreakType::Short);
  auto shown = show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt);
  ASSERT_TRUE(shown.ok() && shown.value());
  const auto intent = *shown.value();
  (void)conceal_overlay_windows(app);
  // Drops the calls made by showing and concealing, so that later checks see only what activation
  // does.
  host->clear_calls();
  // The overlay was concealed, but its break is still running and the token and request id are
  // current, so it is raised again.
  EXPECT_EQ(call("activate_overlay_window", {{"windowLabel", "overlay-0"},
                                             {"surfaceToken", intent.token},
                                             {"surfaceRequestId", intent.request_id}}).json,
            "true");
  EXPECT_TRUE(host->window("overlay-0")->visible);

  // A page that loaded after its break ended stays hidden.
  (void)conceal_overlay_windows(app);
  // Ends the break. The same token and id that worked a moment ago are now stale, so the answer is
  // false and the shell is not called at all.
  state->scheduler->skip_phase(SkipSource::Unknown);
  host->clear_calls();
  EXPECT_EQ(call("activate_overlay_window", {{"windowLabel", "overlay-0"},
                                             {"surfaceToken", intent.token},
                                             {"surfaceRequestId", intent.request_id}}).json,
            "false");
  EXPECT_TRUE(host->calls().empty());
}

// The window shown is always the caller's, never one the page names; a shell that cannot show
// without activating falls back to a plain show, and only that one's failure reaches the page.
TEST_F(BreakSurfaceCommandsTest, ShowWithoutActivatingActsOnTheCallingWindowWithAPlainFallback) {
  host->add_window("posture-0");
  // The argument names "settings" on purpose; the recorded call below shows that only the calling
  // window was used.
  auto shown = call("show_current_window_no_activate", {{"windowLabel", "settings"}}, "posture-0");
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.json, "null");
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"show_without_activating posture-0"}));

  host->clear_calls();
  // Arms one failure, so the plain show that follows succeeds and the page is told nothing about
  // the first attempt.
  host->fail_next("show_without_activating", "posture-0", "no native window");
  EXPECT_TRUE(call("show_current_window_no_activate", {}, "posture-0").ok);
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"show_without_activating posture-0", "show posture-0"}));

  host->clear_calls();
  host->fail_next("show_without_activating", "posture-0", "no native window");
  host->fail_next("show", "posture-0", "the window is gone");
  auto failed = call("show_current_window_no_activate", {}, "posture-0");
  EXPECT_FALSE(failed.ok);
  // Both attempts fail, and the text is the one from the plain show, not "no native window".
  EXPECT_EQ(failed.json, R"("the window is gone")");
}

TEST_F(BreakSurfaceCommandsTest, ClosingAPreviewKeepsTheCardOfARunningBreak) {
  // In light mode the break appears as the card window "light-break" instead of full overlays.
  update_settings([](settings::AppSettings& s) { s.break_mode = settings::BreakMode::Light; });
  start_break(BreakType::Short);
  ASSERT_TRUE(show_break_surface(app, BreakType::Short, BreakSurfaceSource::Automatic, std::nullopt).ok());
  ASSERT_TRUE(call("show_break_overlay_preview").ok);
  ASSERT_TRUE(host->has_window("light-break-preview"));
  // Added by hand and already visible, so that one hide command has to deal with both forms of
  // preview.
  host->add_window("overlay-preview-0", true);

  ASSERT_TRUE(call("hide_break_overlay_preview").ok);
  // The two forms end differently: the preview card is closed and no longer exists, while the
  // preview overlay is only hidden and stays available.
  EXPECT_FALSE(host->has_window("light-break-preview"));
  EXPECT_FALSE(host->window("overlay-preview-0")->visible);
  EXPECT_TRUE(host->has_window("light-break"));

  // A card whose break is over takes itself down the same way.
  state->scheduler->skip_phase(SkipSource::Unknown);
  // Called from the card itself. While the break was running the same command left this card
  // alone; now that it is over, the card is closed.
  ASSERT_TRUE(call("hide_break_overlay_preview", {}, "light-break").ok);
  EXPECT_FALSE(host->has_window("light-break"));
}

TEST_F(BreakSurfaceCommandsTest, MonitorsAndFullBreak) {
  // The second monitor lies to the left of the first, so its x position is negative and must keep
  // its sign. Its size is reported as 1920 by 1080, not divided by the scale of 1.5.
  host->set_monitors({monitor("DP-1", 0, 0, 2560, 1440, 1.0, true), monitor("", -1920, 0, 1920, 1080, 1.5)});
  EXPECT_EQ(call("get_monitors").json,
            R"([{"name":"DP-1","size":[2560,1440],"position":[0,0],"scaleFactor":1.0},)"
            R"({"name":"Unknown","size":[1920,1080],"position":[-1920,0],"scaleFactor":1.5}])");
  // With no break running there is nothing to extend to full screen, so the answer is a plain
  // false and not an error.
  EXPECT_EQ(call("take_full_break", {}, "light-break").json, "false");
  start_break(BreakType::Long);
  EXPECT_EQ(call("take_full_break", {}, "light-break").json, "true");
  // Two monitors give two overlays, numbered from zero, so the second one is "overlay-1".
  EXPECT_TRUE(host->window("overlay-1")->visible);
  // Sent from one overlay, yet both are hidden: the command acts on the break's whole set of
  // windows and not just on its caller.
  ASSERT_TRUE(call("hide_active_break_overlay", {}, "overlay-1").ok);
  EXPECT_FALSE(host->window("overlay-0")->visible);
  EXPECT_FALSE(host->window("overlay-1")->visible);
}

}  // namespace
}  // namespace tovrane::commands
