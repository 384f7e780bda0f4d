/*
 * Keeps the tray menu's update item in step with what the pages report. A report stores the
 * version first, then inserts, relabels or removes the item through the UpdateMenu, and returns at
 * the first menu call that fails. The shown flag changes only after the menu call succeeds, so a
 * later report can try a failed insertion or removal again. The slot guards its pointer with a
 * mutex of its own.
 */
#include "updates/update_tray_item.h"

#include "logging/logging.h"

namespace tovrane::updates {

namespace {
constexpr std::string_view kUpdateTrayTarget = "tovrane_lib::commands::updates";

nlohmann::json or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
}  // namespace

runtime::Status UpdateTrayItem::report(bool available, const std::optional<std::string>& version,
                                       std::string_view locale, const Track& track) {
  const bool shown = shown_.load();
  std::optional<std::string> previous;
  {
    std::lock_guard lock(mutex_);
    previous = latest_version_;
  }
  {
    std::lock_guard lock(mutex_);
    latest_version_ = available ? version : std::nullopt;
  }
  auto relabel = [&]() { return menu_->set_update_item_text(menu_->update_label(locale, version.value_or(""))); };
  if (available && !shown) {
    // The label is set before the insertion, so the item does not appear with an outdated text.
    if (auto relabelled = relabel(); !relabelled) return relabelled;
    auto ids = menu_->top_level_ids();
    if (!ids) return runtime::failure(ids.error());
    const auto& list = *ids;
    // Without a settings item the entry goes to the end; with the ids "open", "settings", "quit"
    // the index becomes 1.
    std::size_t index = list.size();
    const std::string settings = menu_->settings_item_id();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == settings) {
        index = i;
        break;
      }
    }
    if (auto inserted = menu_->insert_update_item(index); !inserted) return inserted;
    shown_.store(true);
    log::info(kUpdateTrayTarget, "Update available menu item shown", {{"version", version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr)}});
    if (track) track("update_available_shown", {{"version", or_null(version)}, {"previous_version", or_null(previous)}, {"source", "tray_menu_item"}});
    return runtime::success();
  }
  if (available) {
    // A report without a version leaves the old label in place.
    if (version) {
      if (auto relabelled = relabel(); !relabelled) return relabelled;
    }
    // Repeating the same version sends no event.
    if (version != previous && track) {
      track("update_available_version_changed",
            {{"version", or_null(version)}, {"previous_version", or_null(previous)}, {"source", "tray_menu_item"}});
    }
    return runtime::success();
  }
  if (shown) {
    if (auto removed = menu_->remove_update_item(); !removed) return removed;
    shown_.store(false);
    log::info(kUpdateTrayTarget, "Update available menu item hidden");
  }
  return runtime::success();
}

void UpdateTrayItemSlot::set(std::shared_ptr<UpdateTrayItem> item) {
  std::lock_guard lock(mutex_);
  item_ = std::move(item);
}

std::shared_ptr<UpdateTrayItem> UpdateTrayItemSlot::get() const {
  std::lock_guard lock(mutex_);
  // The returned copy shares ownership, so the caller's item stays alive after a later set.
  return item_;
}

}  // namespace tovrane::updates
