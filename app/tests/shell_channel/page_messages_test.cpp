// A window's configuration as the page host is told it, and the role's argument.
#include "shell/channel/page_messages.h"

#include <gtest/gtest.h>

namespace tovrane::shell::channel {
namespace {

using nlohmann::json;

TEST(PageMessages, AWindowConfigurationComesBackAsItWent) {
  WindowConfig c;
  c.label = "overlay-1";
  c.url = "tovrane://app/overlay?theme=forest&surfaceToken=a%20b";
  c.title = "Tovrane Break";
  c.size = {1920, 1080};
  c.position = LogicalPoint{1920, 0};
  c.visible = false;
  c.focus = true;
  c.focusable = false;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.background = Rgba{0x0F, 0x20, 0x27, 0xFF};
  c.initialization_script = "window.__x = 1;";
  c.visible_on_all_workspaces = true;
  c.freeze_when_hidden = true;
  c.shaped_by_page = true;
  c.placed_exactly = true;
  c.notification = true;
  c.min_size = LogicalSize{300, 90};
  auto back = window_config_from(window_config_json(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(window_config_json(*back), window_config_json(c));
  EXPECT_EQ(back->position, c.position);
  EXPECT_EQ(back->background, c.background);
  EXPECT_EQ(back->min_size, c.min_size);
  EXPECT_TRUE(back->shaped_by_page);
  EXPECT_TRUE(back->placed_exactly);
  EXPECT_TRUE(back->notification);
  WindowConfig plain;
  plain.label = "settings";
  auto plain_back = window_config_from(window_config_json(plain));
  ASSERT_TRUE(plain_back);
  EXPECT_FALSE(plain_back->position);
  EXPECT_FALSE(plain_back->background);
  EXPECT_FALSE(plain_back->min_size);
}

TEST(PageMessages, AConfigurationOfTheWrongShapeIsRefused) {
  WindowConfig c;
  c.label = "settings";
  const json good = window_config_json(c);
  const std::vector<std::pair<const char*, json>> changes = {
      {"label", json("")},          {"label", json(3)},       {"visible", json("yes")},
      {"size", json({1})},          {"size", json("big")},    {"position", json({1, "2"})},
      {"background", json({1, 2, 3})}, {"background", json({1, 2, 3, 256})}, {"background", json({1, 2, 3, -1})},
      {"initialization_script", json::array()}, {"min_size", json({10})}, {"shaped_by_page", json(1)},
  };
  for (const auto& [key, value] : changes) {
    json m = good;
    m[key] = value;
    EXPECT_FALSE(window_config_from(m)) << key << " = " << value.dump();
  }
  EXPECT_FALSE(window_config_from(json::array()));
}

TEST(PageMessages, TheRoleArgumentNamesAnInheritedDescriptor) {
  EXPECT_EQ(page_host_descriptor("--page-host=3"), 3);
  EXPECT_EQ(page_host_descriptor("--page-host=1023"), 1023);
  for (const char* bad : {"--page-host=", "--page-host=2", "--page-host=0", "--page-host=-3", "--page-host=3x",
                          "--page-host=1024", "--page-host= 3", "--page-hostx=3", "--crash-reporter-server=3"}) {
    EXPECT_FALSE(page_host_descriptor(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovrane::shell::channel
