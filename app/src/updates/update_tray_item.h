#pragma once
// The tray's update entry as the update commands see it, free of any toolkit: the menu
// operations the tray offers for its "update-available" item, the latest version the pages
// reported and whether the item is in the menu. The tray builds one when it is built and
// publishes it in its UpdateTrayItemSlot; until then there is none and the commands answer as
// for a program without a tray.
#include <nlohmann/json.hpp>

#include "runtime/result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrane::updates {

// Each operation answers success or the menu service's error text. Every one is carried out on
// the UI thread by the tray.
class UpdateMenu {
 public:
  virtual ~UpdateMenu() = default;
  // The "update-available" item's label: "tray-update-available" translated for the locale with
  // the argument `version`.
  virtual std::string update_label(std::string_view locale, std::string_view version) = 0;
  virtual runtime::Status set_update_item_text(const std::string& text) = 0;
  // The ids of the menu's top-level items, in order.
  virtual runtime::Result<std::vector<std::string>> top_level_ids() = 0;
  virtual runtime::Status insert_update_item(std::size_t index) = 0;
  virtual runtime::Status remove_update_item() = 0;
  // The id of the item the update entry goes before.
  virtual std::string settings_item_id() const { return "settings"; }
};

class UpdateTrayItem {
 public:
  explicit UpdateTrayItem(std::shared_ptr<UpdateMenu> menu) : menu_(std::move(menu)) {}

  bool shown() const { return shown_.load(); }
  std::optional<std::string> latest_version() const {
    std::lock_guard lock(mutex_);
    return latest_version_;
  }

  using Track = std::function<void(std::string_view event, nlohmann::json properties)>;
  // A page's report of an update check: stores the version, then shows, relabels or removes
  // the item. Answers the menu service's error text when a menu call fails.
  runtime::Status report(bool available, const std::optional<std::string>& version, std::string_view locale,
                         const Track& track);

 private:
  std::shared_ptr<UpdateMenu> menu_;
  std::atomic<bool> shown_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> latest_version_;
};

// Where the tray publishes its item for the update checks; null until it does.
class UpdateTrayItemSlot {
 public:
  void set(std::shared_ptr<UpdateTrayItem> item);
  std::shared_ptr<UpdateTrayItem> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<UpdateTrayItem> item_;
};

}  // namespace tovrane::updates
