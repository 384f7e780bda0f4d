#pragma once
// A recording stand-in for the notification area, for tests of code that builds and changes the
// tray menu through TrayService. No Qt. Everything runs at once on the calling thread.
//
//   auto tray = std::make_shared<tovrane::shell::FakeTrayService>();
//   tray->fail_next("insert", "resume", "boom");   // the next insert of "resume" fails
//   ... code under test ...
//   EXPECT_EQ(tray->ids(menu), (std::vector<std::string>{"timer-short", ...}));
//   tray->click("quit");                           // as if the user chose the item
#include "shell/tray_service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovrane::shell {

class FakeTrayService : public TrayService {
 public:
  struct FakeEntry : MenuEntry {
    FakeEntry(Kind kind, std::string id, std::string text, bool enabled)
        : MenuEntry(kind, std::move(id)), text(std::move(text)), enabled(enabled) {}
    std::string text;
    bool enabled = true;
    std::vector<MenuEntryRef> children;  // submenus and root menus
  };

  // --- arranging ----------------------------------------------------------------------------
  // The next operation `op` ("create_item", "create_submenu", "create_menu", "create_separator",
  // "append", "insert", "remove", "item_ids", "set_text", "set_enabled", "add_icon",
  // "remove_icon") on the entry or icon with this id fails with `error`. Separators and menus have
  // the id "".
  void fail_next(const std::string& op, const std::string& id, const std::string& error) {
    std::lock_guard lock(mutex_);
    failures_.emplace(op + " " + id, error);
  }
  // While set, every call runs this first (with the call's entry) before it is recorded; lets a
  // test see what else happens during a menu operation.
  void on_call(std::function<void(const std::string& entry)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // --- what happened ------------------------------------------------------------------------
  // One entry per call: "<op> <id>[ <detail>]".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The ids of a menu's entries; "-" for a separator.
  std::vector<std::string> ids(const MenuEntryRef& menu) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : as(menu).children) out.push_back(e->kind() == MenuEntry::Kind::Separator ? "-" : e->id());
    return out;
  }
  static const FakeEntry& as(const MenuEntryRef& entry) { return static_cast<const FakeEntry&>(*entry); }
  std::vector<std::string> icon_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& i : icons_) out.push_back(i.id);
    return out;
  }
  // What an icon was shown with.
  std::optional<TrayIconInit> icon(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& i : icons_) {
      if (i.id == id) return i;
    }
    return std::nullopt;
  }
  // The user chooses the enabled item with this id in the icon's menu (submenus searched too).
  // False when no shown icon has such an enabled item.
  bool click(const std::string& menu_id, std::string_view icon_id = "main-tray") {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      for (const auto& i : icons_) {
        if (i.id == icon_id && find_enabled(as(i.menu), menu_id)) handler = i.on_menu_event;
      }
    }
    if (!handler) return false;
    handler(menu_id);
    return true;
  }

  // --- TrayService --------------------------------------------------------------------------
  Result<MenuEntryRef> create_item(const MenuItemInit& init) override {
    return make("create_item", MenuEntry::Kind::Item, init, describe(init));
  }
  Result<MenuEntryRef> create_separator() override {
    return make("create_separator", MenuEntry::Kind::Separator, {}, "");
  }
  Result<MenuEntryRef> create_submenu(const MenuItemInit& init, const std::vector<MenuEntryRef>& entries) override {
    auto made = make("create_submenu", MenuEntry::Kind::Submenu, init, describe(init));
    if (made) mutable_as(made.value()).children = entries;
    return made;
  }
  Result<MenuEntryRef> create_menu() override { return make("create_menu", MenuEntry::Kind::Menu, {}, ""); }

  Status append(const MenuEntryRef& menu, const MenuEntryRef& entry) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("append", entry->id(), "")) return *f;
    auto& children = mutable_as(menu).children;
    if (std::find(children.begin(), children.end(), entry) != children.end()) return Status::failure("already in the menu");
    children.push_back(entry);
    return success();
  }
  Status insert(const MenuEntryRef& menu, const MenuEntryRef& entry, std::size_t index) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("insert", entry->id(), std::to_string(index))) return *f;
    auto& children = mutable_as(menu).children;
    if (std::find(children.begin(), children.end(), entry) != children.end()) return Status::failure("already in the menu");
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(index, children.size())), entry);
    return success();
  }
  Status remove(const MenuEntryRef& menu, const MenuEntryRef& entry) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("remove", entry->id(), "")) return *f;
    auto& children = mutable_as(menu).children;
    auto it = std::find(children.begin(), children.end(), entry);
    if (it == children.end()) return Status::failure("not in the menu");
    children.erase(it);
    return success();
  }
  Result<std::vector<std::string>> item_ids(const MenuEntryRef& menu) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("item_ids", menu->id(), "")) return Result<std::vector<std::string>>::failure(f->error());
    std::vector<std::string> out;
    for (const auto& e : as(menu).children) out.push_back(e->id());
    return out;
  }
  Status set_text(const MenuEntryRef& entry, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("set_text", entry->id(), std::string(text))) return *f;
    mutable_as(entry).text = std::string(text);
    return success();
  }
  Status set_enabled(const MenuEntryRef& entry, bool enabled) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("set_enabled", entry->id(), enabled ? "true" : "false")) return *f;
    mutable_as(entry).enabled = enabled;
    return success();
  }
  Status add_icon(TrayIconInit init) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("add_icon", init.id, "")) return *f;
    for (const auto& i : icons_) {
      if (i.id == init.id) return Status::failure("a tray icon with the id " + init.id + " is shown already");
    }
    icons_.push_back(std::move(init));
    return success();
  }
  Status remove_icon(std::string_view id) override {
    std::lock_guard lock(mutex_);
    if (auto f = call("remove_icon", std::string(id), "")) return *f;
    icons_.erase(std::remove_if(icons_.begin(), icons_.end(), [&](const TrayIconInit& i) { return i.id == id; }),
                 icons_.end());
    return success();
  }
  bool has_icon(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    return std::any_of(icons_.begin(), icons_.end(), [&](const TrayIconInit& i) { return i.id == id; });
  }

 private:
  static FakeEntry& mutable_as(const MenuEntryRef& entry) { return static_cast<FakeEntry&>(*entry); }
  static std::string describe(const MenuItemInit& init) {
    return "'" + init.text + "' " + (init.enabled ? "enabled" : "disabled");
  }
  static bool find_enabled(const FakeEntry& menu, const std::string& id) {
    for (const auto& e : menu.children) {
      const auto& f = as(e);
      if (f.kind() == MenuEntry::Kind::Item && f.id() == id && f.enabled) return true;
      if (f.kind() == MenuEntry::Kind::Submenu && f.enabled && find_enabled(f, id)) return true;
    }
    return false;
  }
  // Records the call; the planned failure, if any.
  std::optional<Status> call(const std::string& op, const std::string& id, const std::string& detail) {
    const std::string entry = op + " " + id + (detail.empty() ? "" : " " + detail);
    if (hook_) hook_(entry);
    calls_.push_back(entry);
    if (auto it = failures_.find(op + " " + id); it != failures_.end()) {
      Status failed = Status::failure(it->second);
      failures_.erase(it);
      return failed;
    }
    return std::nullopt;
  }
  Result<MenuEntryRef> make(const std::string& op, MenuEntry::Kind kind, const MenuItemInit& init,
                            const std::string& detail) {
    std::lock_guard lock(mutex_);
    if (auto f = call(op, init.id, detail)) return Result<MenuEntryRef>::failure(f->error());
    return MenuEntryRef(std::make_shared<FakeEntry>(kind, init.id, init.text, init.enabled));
  }

  mutable std::mutex mutex_;
  std::multimap<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<TrayIconInit> icons_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace tovrane::shell
