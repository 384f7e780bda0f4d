#pragma once
// The notification-area icon and its menu as the back end sees them, without Qt. Menu entries
// are shared handles: an entry lives as long as a handle or a menu holds it, so an item taken
// out of a menu keeps its text and can be put back later. Every operation may be called from
// any thread: on the main thread it runs at once, from elsewhere it is handed to the main
// thread and the caller waits for its answer. The Qt implementation (qt/tray_qt.cpp) shows the
// icon as a StatusNotifierItem where a watcher runs and through XEmbed otherwise; tests use the
// recording fake of fake_tray.h.
#include "runtime/main_thread.h"
#include "shell/host.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

class MenuEntry {
 public:
  enum class Kind { Item, Submenu, Separator, Menu };
  virtual ~MenuEntry() = default;
  Kind kind() const { return kind_; }
  // The menu id; empty for separators and root menus.
  const std::string& id() const { return id_; }

 protected:
  MenuEntry(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

 private:
  Kind kind_;
  std::string id_;
};
using MenuEntryRef = std::shared_ptr<MenuEntry>;

// A text item or a submenu as it is made. No entry has a keyboard accelerator.
struct MenuItemInit {
  std::string id;
  std::string text;
  bool enabled = true;
};

// What happened to the icon itself, with where it stands on the screen when the desktop says.
struct TrayIconEvent {
  enum class Kind { Click, RightClick, MiddleClick, DoubleClick };
  Kind kind = Kind::Click;
  std::optional<PhysicalRect> icon_rect;
};

struct TrayIconInit {
  std::string id;
  std::string tooltip;
  // The image: a file of the embedded pages ("app-icon.png").
  std::string image;
  MenuEntryRef menu;
  // The menu opens on a left click as well as on a right click.
  bool menu_on_left_click = true;
  // A click on an enabled text item of the menu (or of one of its submenus), by menu id; runs on
  // the main thread.
  std::function<void(const std::string& menu_id)> on_menu_event;
  // Every event of the icon itself; runs on the main thread.
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

class TrayService {
 public:
  virtual ~TrayService() = default;

  virtual Result<MenuEntryRef> create_item(const MenuItemInit& init) = 0;
  virtual Result<MenuEntryRef> create_separator() = 0;
  // A submenu with its entries, in order.
  virtual Result<MenuEntryRef> create_submenu(const MenuItemInit& init, const std::vector<MenuEntryRef>& entries) = 0;
  // An empty root menu for an icon.
  virtual Result<MenuEntryRef> create_menu() = 0;

  virtual Status append(const MenuEntryRef& menu, const MenuEntryRef& entry) = 0;
  // Puts the entry at the 0-based index among the menu's entries (separators count); an index
  // past the end appends. Fails when the entry is in the menu already.
  virtual Status insert(const MenuEntryRef& menu, const MenuEntryRef& entry, std::size_t index) = 0;
  // Fails when the entry is not in the menu.
  virtual Status remove(const MenuEntryRef& menu, const MenuEntryRef& entry) = 0;
  // The ids of the menu's top-level entries in order; separators give the empty text.
  virtual Result<std::vector<std::string>> item_ids(const MenuEntryRef& menu) = 0;

  virtual Status set_text(const MenuEntryRef& entry, std::string_view text) = 0;
  virtual Status set_enabled(const MenuEntryRef& entry, bool enabled) = 0;

  // Shows the icon and keeps it until it is removed or the process ends. Fails when the desktop
  // has no notification area, and when an icon with the same id is shown already.
  virtual Status add_icon(TrayIconInit init) = 0;
  // Takes the icon away; success when there is none with that id.
  virtual Status remove_icon(std::string_view id) = 0;
  virtual bool has_icon(std::string_view id) const = 0;
};

// The notification area of this desktop. Needs the application to exist; `main_thread` is the
// shell, which carries every operation out on the main thread.
std::shared_ptr<TrayService> make_system_tray(std::shared_ptr<runtime::MainThreadDispatcher> main_thread);

}  // namespace tovrane::shell
