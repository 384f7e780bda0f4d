// The program's own command services reach the real tray: the language command relabels its
// fixed entries and refreshes its status lines in the new language; without a tray there is
// nothing to relabel.
#include "commands/command_services.h"
#include "commands/program_services.h"
#include "commands/settings_commands.h"
#include "tray/tray_support.h"

#include <gtest/gtest.h>

namespace tovrane::commands {
namespace {

TEST(TrayHooks, TheLanguageCommandRelabelsTheTrayInTheNewLanguage) {
  tovrane::testing::TrayWorld w;
  ASSERT_TRUE(w.create());
  const auto services = tovrane::testing::program_command_services_for_test();
  ASSERT_TRUE(set_locale(*services, w.app, *w.life.state, "es-MX"));

  EXPECT_EQ(w.text("pause-submenu"), "Pausar");
  EXPECT_EQ(w.text("pause-rest-of-day"), "Resto del día");
  EXPECT_EQ(w.text("resume"), "Reanudar");
  EXPECT_EQ(w.text("settings"), "Ajustes");
  EXPECT_EQ(w.text("quit"), "Salir");
  // The refresh that follows speaks the new language too.
  EXPECT_EQ(w.text("timer-short"), "Descanso corto --:--");
  EXPECT_EQ(w.text("no-interruptions"), "Activar Sin Interrupciones");
  // The update slot is never translated.
  EXPECT_EQ(w.text("update-available"), "Update Available");
}

TEST(TrayHooks, NoTrayNoMenuToRelabel) {
  tovrane::testing::TrayWorld w;
  const auto services = tovrane::testing::program_command_services_for_test();
  EXPECT_EQ(services->tray_menu(w.app), nullptr);
  EXPECT_TRUE(services->update_tray_status(w.app));
}

TEST(TrayHooks, AnUnknownItemCannotBeRelabelled) {
  tovrane::testing::TrayWorld w;
  ASSERT_TRUE(w.create());
  auto menu = tovrane::testing::program_command_services_for_test()->tray_menu(w.app);
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->set_item_text("no-such-item", "x"));
  EXPECT_EQ(menu->translate("es", "tray-quit"), "Salir");
}

}  // namespace
}  // namespace tovrane::commands
