// The tray's update entry as the pages' reports move it: shown before "settings", relabelled,
// removed, with its analytics events and the failures of the menu service.
#include "updates/update_tray_item.h"

#include <gtest/gtest.h>

namespace tovrane::updates {
namespace {

struct FakeMenu : UpdateMenu {
  std::vector<std::string> ids = {"meeting-status", "timer-short", "no-interruptions", "settings", "quit"};
  std::string label;
  std::optional<std::string> fail_set, fail_list, fail_insert, fail_remove;
  std::string update_label(std::string_view locale, std::string_view version) override {
    return std::string(locale == "es-ES" ? "Actualización disponible " : "Update Available ") + std::string(version);
  }
  runtime::Status set_update_item_text(const std::string& text) override {
    if (fail_set) return runtime::failure(*fail_set);
    label = text;
    return runtime::success();
  }
  runtime::Result<std::vector<std::string>> top_level_ids() override {
    if (fail_list) return runtime::failure(*fail_list);
    return ids;
  }
  runtime::Status insert_update_item(std::size_t index) override {
    if (fail_insert) return runtime::failure(*fail_insert);
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(index), "update-available");
    return runtime::success();
  }
  runtime::Status remove_update_item() override {
    if (fail_remove) return runtime::failure(*fail_remove);
    ids.erase(std::find(ids.begin(), ids.end(), "update-available"));
    return runtime::success();
  }
};

struct Tracked {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  UpdateTrayItem::Track fn() {
    return [this](std::string_view n, nlohmann::json p) { events.emplace_back(std::string(n), std::move(p)); };
  }
};

TEST(UpdateTrayItem, ShownRelabelledChangedAndRemoved) {
  auto menu = std::make_shared<FakeMenu>();
  UpdateTrayItem item(menu);
  Tracked t;
  ASSERT_TRUE(item.report(true, "2.0.0", "en-US", t.fn()));
  EXPECT_EQ(menu->ids[3], "update-available");
  EXPECT_EQ(menu->ids[4], "settings");
  EXPECT_EQ(menu->label, "Update Available 2.0.0");
  EXPECT_TRUE(item.shown());
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0].first, "update_available_shown");
  EXPECT_EQ(t.events[0].second, (nlohmann::json{{"version", "2.0.0"}, {"previous_version", nullptr}, {"source", "tray_menu_item"}}));

  ASSERT_TRUE(item.report(true, "2.0.0", "es-ES", t.fn()));  // same version: relabel only
  EXPECT_EQ(t.events.size(), 1u);
  EXPECT_EQ(menu->label, "Actualización disponible 2.0.0");
  ASSERT_TRUE(item.report(true, "v2.0.0", "en-US", t.fn()));  // a leading v is another version
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_EQ(t.events[1].first, "update_available_version_changed");
  EXPECT_EQ(t.events[1].second["previous_version"], "2.0.0");

  ASSERT_TRUE(item.report(true, std::nullopt, "en-US", t.fn()));  // null: label stays, version cleared
  EXPECT_EQ(menu->label, "Update Available v2.0.0");
  EXPECT_EQ(t.events.size(), 3u);
  EXPECT_FALSE(item.latest_version());
  ASSERT_TRUE(item.report(true, std::nullopt, "en-US", t.fn()));
  EXPECT_EQ(t.events.size(), 3u);

  ASSERT_TRUE(item.report(false, "ignored", "en-US", t.fn()));
  EXPECT_FALSE(item.shown());
  EXPECT_EQ(std::count(menu->ids.begin(), menu->ids.end(), "update-available"), 0);
  EXPECT_EQ(t.events.size(), 3u);
  ASSERT_TRUE(item.report(true, "2.0.0", "en-US", t.fn()));
  EXPECT_EQ(t.events.back().second["previous_version"], nullptr);
}

TEST(UpdateTrayItem, AppendedWithoutSettingsAndFailuresKeepTheStoredVersion) {
  auto menu = std::make_shared<FakeMenu>();
  menu->ids = {"quit"};
  UpdateTrayItem item(menu);
  menu->fail_insert = "menu gone";
  auto reported = item.report(true, "3.0.0", "en-US", nullptr);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error(), "menu gone");
  EXPECT_FALSE(item.shown());
  EXPECT_EQ(item.latest_version(), "3.0.0");
  menu->fail_insert.reset();
  ASSERT_TRUE(item.report(true, "3.0.0", "en-US", nullptr));
  EXPECT_EQ(menu->ids.back(), "update-available");
  menu->fail_remove = "cannot remove";
  reported = item.report(false, std::nullopt, "en-US", nullptr);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error(), "cannot remove");
  EXPECT_TRUE(item.shown());
  EXPECT_FALSE(item.latest_version());
}

}  // namespace
}  // namespace tovrane::updates
