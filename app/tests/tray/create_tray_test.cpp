// Building the tray: the entries, their first labels and places, the icon, TrayState, and what a
// repeated call does after an earlier one failed part way.
#include "tray_support.h"
#include "updates/update_tray_item.h"

#include "logging/logging_testing.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

using log::Level;
using testing::TrayWorld;

// "create_item <id> '<text>' <enabled>" calls, in order.
std::vector<std::string> created(const shell::FakeTrayService& tray) {
  // Creation order decides the positions in this list, and later tests pick entries by index: 1 is
  // timer-short, 14 the pause submenu, 18 quit. A new entry in the build order shifts them.
  std::vector<std::string> out;
  for (const auto& c : tray.calls()) {
    // rfind with position 0 can match at the start alone, so this is a prefix test. It lets items,
    // submenus, menus and separators through and drops calls such as set_text.
    if (c.rfind("create_", 0) == 0) out.push_back(c);
  }
  return out;
}

TEST(CreateTray, BuildsEveryEntryInOrderWithItsFirstLabelAndPlace) {
  // Has to exist before the tray is built, or the "initialized" record checked at the end would be
  // missed.
  log::testing::CaptureSink logs;
  TrayWorld w;
  ASSERT_TRUE(w.create());

  // This is the order of creation, not of the menu. Entries for the pause submenu come before the
  // submenu that holds them, and separators are made apart from their places; the layout is
  // checked separately below.
  EXPECT_EQ(created(*w.tray), (std::vector<std::string>{
                                  "create_item meeting-status '' disabled",
                                  "create_item timer-short 'Next short break: --:--' disabled",
                                  "create_item timer-long 'Next long break: --:--' disabled",
                                  "create_item timer-posture 'Posture reminder: --:--' disabled",
                                  "create_item timer-work-today 'Worked today: 0h 0m' disabled",
                                  "create_item gamification-summary 'Streak: 0 \xC2\xB7 Best: 0 \xC2\xB7 Week: 0%' enabled",
                                  "create_item timer-clock-out 'Clock out in: --:--' disabled",
                                  "create_item pause-indefinitely 'Indefinitely' enabled",
                                  "create_item pause-30min '30 minutes' enabled",
                                  "create_item pause-1h '1 hour' enabled",
                                  "create_item pause-2h '2 hours' enabled",
                                  "create_item pause-4h '4 hours' enabled",
                                  "create_item pause-rest-of-day 'Rest of day' enabled",
                                  "create_separator ",
                                  "create_submenu pause-submenu 'Pause' enabled",
                                  "create_item resume 'Resume' enabled",
                                  "create_item no-interruptions 'Enable No Interruptions' enabled",
                                  "create_item settings 'Settings' enabled",
                                  "create_item quit 'Quit' enabled",
                                  "create_item update-available 'Update Available' enabled",
                                  "create_menu ",
                                  "create_separator ",
                                  "create_separator ",
                                  "create_separator ",
                              }));
  EXPECT_EQ(w.root(), testing::kFirstMenu);
  // A "-" stands for a separator, here between the fixed lengths and the rest of the day.
  EXPECT_EQ(w.tray->ids(w.state()->pause_submenu),
            (std::vector<std::string>{"pause-indefinitely", "pause-30min", "pause-1h", "pause-2h", "pause-4h", "-",
                                      "pause-rest-of-day"}));

  const auto icon = w.tray->icon("main-tray");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tooltip, "Tovrane - Break Timer");
  EXPECT_EQ(icon->image, "app-icon.png");
  EXPECT_TRUE(icon->menu_on_left_click);
  // The icon must hold the same menu that TrayState keeps, because later changes to the entries go
  // through the state.
  EXPECT_EQ(icon->menu, w.state()->menu);
  EXPECT_EQ(w.tray->icon_ids(), (std::vector<std::string>{"main-tray"}));

  // The slot of the update entry exists, out of the menu, with its fixed text.
  EXPECT_EQ(w.text("update-available"), "Update Available");
  EXPECT_TRUE(w.enabled("update-available"));
  // An entry can exist without being in the menu, and these flags record which are in. At first
  // the update, meeting and clock-out entries are out and the pause submenu is in.
  EXPECT_FALSE(w.state()->update_item_shown.load());
  EXPECT_FALSE(w.state()->meeting_item_shown.load());
  EXPECT_FALSE(w.state()->clock_out_item_shown.load());
  EXPECT_TRUE(w.state()->pause_submenu_shown.load());

  // The first refresh has run: live texts.
  EXPECT_EQ(w.text("timer-short"), "Short break --:--");
  // The refresh rewrites the texts but must leave the status lines unclickable; the summary line
  // is the exception among them.
  for (const char* id : {"timer-short", "timer-long", "timer-posture", "timer-work-today", "timer-clock-out", "meeting-status"}) {
    EXPECT_FALSE(w.enabled(id)) << id;
  }
  EXPECT_TRUE(w.enabled("gamification-summary"));
  EXPECT_TRUE(logs.contains(Level::Info, "tovrane_lib::tray", "System tray initialized"));
}

TEST(CreateTray, LabelsSpeakTheUsersLanguage) {
  // The locale is set before the tray is built, so the very first labels are already translated.
  TrayWorld w([](settings::AppSettings& s) { s.locale = "es-ES"; });
  ASSERT_TRUE(w.create());
  const auto calls = created(*w.tray);
  EXPECT_EQ(calls[1], "create_item timer-short 'Próximo descanso corto: --:--' disabled");
  EXPECT_EQ(calls[14], "create_submenu pause-submenu 'Pausar' enabled");
  EXPECT_EQ(calls[18], "create_item quit 'Salir' enabled");
  // The update entry starts with its fixed English text even here. It gets a translated one when
  // an update is reported, since the report carries the language.
  EXPECT_EQ(calls[19], "create_item update-available 'Update Available' enabled");
  EXPECT_EQ(w.text("no-interruptions"), "Activar Sin Interrupciones");
}

TEST(CreateTray, WithoutTheApplicationStateTheFixedEnglishLabelsAreUsed) {
  TrayWorld w({}, /*with_state=*/false);
  ASSERT_TRUE(w.create());
  const auto calls = created(*w.tray);
  // The fixed label reads "Posture Flash", while the English translation used with a state reads
  // "Posture reminder", so this line shows which of the two sources was used.
  EXPECT_EQ(calls[3], "create_item timer-posture 'Posture Flash: --:--' disabled");
  const std::string summary = "Streak: 0 \xC2\xB7 Best: 0 \xC2\xB7 Week: 0%";
  // The size is in bytes: the text has 30 characters, and each of the two middle dots takes two
  // bytes in UTF-8.
  EXPECT_EQ(summary.size(), 32u);
  EXPECT_EQ(calls[5], "create_item gamification-summary '" + summary + "' enabled");
  // The refresh without a state: a dash on each status line.
  EXPECT_EQ(w.text("timer-posture"), "-");
  EXPECT_EQ(w.text("gamification-summary"), "-");
  EXPECT_EQ(w.text("no-interruptions"), "Enable No Interruptions");
}

TEST(CreateTray, ARetryAfterAFailureBeforeTheStateLeavesOneIcon) {
  TrayWorld w;
  // The prepared failure hits one call and is then used up, so the second create can succeed
  // without any clean-up of the fake.
  w.tray->fail_next("set_enabled", "timer-short", "item gone");
  const shell::Status first = w.create();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "item gone");
  // The missing state is what makes the retry build everything again; with a state present, create
  // would keep the existing tray.
  EXPECT_FALSE(w.state());
  EXPECT_TRUE(w.tray->icon_ids().empty()) << "the icon of the failed attempt was taken away";

  ASSERT_TRUE(w.create());
  EXPECT_EQ(w.tray->icon_ids(), (std::vector<std::string>{"main-tray"}));
  EXPECT_EQ(w.tray->icon("main-tray")->menu, w.state()->menu);
}

TEST(CreateTray, ALeftoverIconIsReplacedWhenItCouldNotBeTakenAwayAtOnce) {
  TrayWorld w;
  w.tray->fail_next("set_enabled", "timer-long", "item gone");
  // Two failures are queued: the first stops the build, the second stops the removal of the icon
  // that would follow, so the icon outlives the failed attempt.
  w.tray->fail_next("remove_icon", "main-tray", "busy");
  ASSERT_FALSE(w.create());
  ASSERT_EQ(w.tray->icon_ids(), (std::vector<std::string>{"main-tray"}));
  // Remembered because the icon's id is the same before and after. The menu it points to is what
  // shows that the leftover was replaced and not just kept.
  const shell::MenuEntryRef stale_menu = w.tray->icon("main-tray")->menu;

  ASSERT_TRUE(w.create());
  EXPECT_EQ(w.tray->icon_ids(), (std::vector<std::string>{"main-tray"}));
  EXPECT_NE(w.tray->icon("main-tray")->menu, stale_menu);
  EXPECT_EQ(w.tray->icon("main-tray")->menu, w.state()->menu);
}

TEST(CreateTray, ARetryAfterTheFirstRefreshFailedKeepsTheTrayAndRefreshesAgain) {
  TrayWorld w;
  // This call belongs to the first refresh, which runs after the state is stored. The failure is
  // therefore reported although the tray is already usable.
  w.tray->fail_next("set_text", "timer-short", "no text today");
  const shell::Status first = w.create();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "no text today");
  ASSERT_TRUE(w.state()) << "the state stays after a failed first refresh";
  const auto menu = w.state()->menu;
  // The label is still the one given at creation, as the refresh never got to change it.
  EXPECT_EQ(w.text("timer-short"), "Next short break: --:--");

  // Empties the call record, so the list below holds what the second create made and nothing from
  // the first.
  w.tray->clear_calls();
  ASSERT_TRUE(w.create());
  EXPECT_TRUE(created(*w.tray).empty()) << "nothing is built twice";
  EXPECT_EQ(w.tray->icon_ids(), (std::vector<std::string>{"main-tray"}));
  EXPECT_EQ(w.state()->menu, menu);
  EXPECT_EQ(w.text("timer-short"), "Short break --:--");
}

TEST(CreateTray, AShellWithoutANotificationAreaFails) {
  TrayWorld w;
  // Without an icon there is no way to reach the menu, so the shell's own error is handed back
  // unchanged and no state is published.
  w.tray->fail_next("add_icon", "main-tray", "this desktop has no notification area");
  const shell::Status s = w.create();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "this desktop has no notification area");
  EXPECT_FALSE(w.state());
}

TEST(CreateTray, ClicksOnTheIconsMenuReachTheMenuHandler) {
  TrayWorld w;
  ASSERT_TRUE(w.create());
  // Gives the pause click below a running session to act on.
  w.life.state->scheduler->start_working(true);
  EXPECT_TRUE(w.tray->click("settings"));
  EXPECT_TRUE(w.tray->click("pause-30min"));
  EXPECT_FALSE(w.tray->click("timer-short")) << "a status line is disabled";
  // The settings click opens exactly one page, and the pause click opens none.
  EXPECT_EQ(w.opened, (std::vector<std::string>{"/settings tray"}));
  EXPECT_TRUE(w.life.state->scheduler->get_state().is_paused);
}

// Quit in the program's own environment is the ordered shutdown start-up hands it, whichever
// application asks.
TEST(CreateTray, TheProgramsEnvironmentQuitsThroughTheShutdownItWasGiven) {
  TrayWorld w;
  std::vector<std::string> requests;
  // The callback writes into requests by reference, so the vector has to outlive the environment
  // and the tray built with it.
  const auto env = program_tray_environment(
      [&requests](const AppHandle&, std::string_view reason) { requests.emplace_back(reason); },
      testing::program_analytics());
  // Calls create_tray directly, because the environment under test has to be the one made above.
  ASSERT_TRUE(create_tray(w.app, env));
  EXPECT_TRUE(w.tray->click("quit"));
  EXPECT_EQ(requests, (std::vector<std::string>{"tray_quit"}));
  EXPECT_TRUE(w.life.host->exit_codes().empty()) << "the shutdown decides when the loop ends";
}

// The update checks reach the menu through the item the tray publishes: the entry goes in before
// "settings" in the user's language, follows a newer version and goes out again.
TEST(CreateTray, PublishesTheUpdateEntryForTheUpdateChecks) {
  TrayWorld w([](settings::AppSettings& s) { s.locale = "es-ES"; });
  ASSERT_TRUE(w.create());
  // The item can be fetched once the tray has been built, which lets the update checks reach the
  // entry without knowing TrayState.
  const auto item = w.app.services().update_tray_item->get();
  ASSERT_TRUE(item);
  // Published to this program alone: another application in the same process has none.
  EXPECT_FALSE(w.make_app(true).services().update_tray_item->get());
  ASSERT_TRUE(item->report(true, std::string("1.14.0"), "es-ES", {}));
  std::vector<std::string> with_update = testing::kFirstMenu;
  // Index 9 is where "settings" stands in the first menu, so inserting there puts the new entry
  // just before it.
  with_update.insert(with_update.begin() + 9, "update-available");
  EXPECT_EQ(w.root(), with_update);
  EXPECT_EQ(w.text("update-available"), "Actualizaci\xC3\xB3n Disponible 1.14.0");
  EXPECT_TRUE(w.state()->update_item_shown.load());

  ASSERT_TRUE(item->report(true, std::string("1.15.0"), "es-ES", {}));
  // The same layout as before: a newer version changes the text in place and does not insert the
  // entry a second time.
  EXPECT_EQ(w.root(), with_update);
  EXPECT_EQ(w.text("update-available"), "Actualizaci\xC3\xB3n Disponible 1.15.0");

  // A change of language reaches the entry with the refresh that follows it, not a day later
  // with the next update check.
  w.life.change_settings([](settings::AppSettings& s) { s.locale = "en-US"; });
  ASSERT_TRUE(update_tray_status(w.app));
  // The refresh is given neither a version nor a language, so the entry must remember 1.15.0 from
  // the last report and take the language from the settings.
  EXPECT_EQ(w.text("update-available"), "Update Available 1.15.0");
  EXPECT_EQ(w.root(), with_update);

  ASSERT_TRUE(item->report(false, std::nullopt, "en-US", {}));
  // Taking the entry out restores the first menu exactly, with no separator or gap left behind.
  EXPECT_EQ(w.root(), testing::kFirstMenu);
  EXPECT_FALSE(w.state()->update_item_shown.load());
}

}  // namespace
}  // namespace tovrane
