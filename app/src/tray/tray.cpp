/*
 * Builds the notification-area icon with its menu and connects it to the rest of the program.
 * create_tray moves to the main thread and runs build_tray, which makes the items, the root menu
 * and the icon, and then registers TrayState; a failing step ends the build with its error.
 * Because the state is registered after the icon was added, a later call can take its presence as
 * proof that the icon exists and just refresh. From then on the update checks change the menu
 * through TrayUpdateMenu, which shares that state, and the icon's callbacks pass clicks to the
 * handlers of the given environment.
 */
#include "tray/tray.h"

#include "diagnostics/analytics.h"
#include "i18n/i18n.h"
#include "logging/logging.h"
#include "runtime/time_scale.h"
#include "settings/settings_store.h"
#include "shell/positioner.h"
#include "surfaces/settings_window.h"
#include "updates/update_tray_item.h"

#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace tovrane {

namespace {

constexpr std::string_view kTrayMenuTarget = kTrayLogTarget;

// The update entry as the update checks drive it: the slot kept out of the menu, put in before
// "settings" and taken out again.
class TrayUpdateMenu final : public updates::UpdateMenu {
 public:
  TrayUpdateMenu(std::shared_ptr<TrayState> state, std::shared_ptr<shell::TrayService> service)
      : state_(std::move(state)), service_(std::move(service)) {}

  std::string update_label(std::string_view locale, std::string_view version) override {
    return i18n::translate(locale, "tray-update-available", {{"version", std::string(version)}});
  }
  runtime::Status set_update_item_text(const std::string& text) override {
    return service_->set_text(state_->update_item, text);
  }
  runtime::Result<std::vector<std::string>> top_level_ids() override {
    auto ids = service_->item_ids(state_->menu);
    if (!ids) return runtime::failure(ids.error());
    return ids.value();
  }
  runtime::Status insert_update_item(std::size_t index) override {
    auto inserted = service_->insert(state_->menu, state_->update_item, index);
    // Set after the insertion succeeded, so a refused one leaves the flag telling what the menu
    // really holds. The removal below treats the flag the same way.
    if (inserted) state_->update_item_shown.store(true);
    return inserted;
  }
  runtime::Status remove_update_item() override {
    auto removed = service_->remove(state_->menu, state_->update_item);
    if (removed) state_->update_item_shown.store(false);
    return removed;
  }
  std::string settings_item_id() const override { return std::string(tray_id::kSettings); }

 private:
  std::shared_ptr<TrayState> state_;
  std::shared_ptr<shell::TrayService> service_;
};

std::shared_ptr<updates::UpdateMenu> make_update_menu(const AppHandle&, std::shared_ptr<TrayState> state,
                                                      std::shared_ptr<shell::TrayService> service) {
  return std::make_shared<TrayUpdateMenu>(std::move(state), std::move(service));
}

// One menu text in two forms: a message key with its arguments for translation, and a finished
// English text for when there is no application state to give a locale.
struct Label {
  std::string_view message;
  i18n::Arguments arguments;
  std::string_view fallback;
};

// The 17 first labels, in the order they are translated.
std::vector<Label> first_labels() {
  // Positions matter here: the enum in build_tray indexes the list made from these rows, so
  // LPause, which is 6, must meet "tray-pause-submenu" in the seventh row. A row added or moved
  // needs the same change in the enum.
  return {
      {"tray-next-short", {{"mmss", "--:--"}}, "Short Break: --:--"},
      {"tray-next-long", {{"mmss", "--:--"}}, "Long Break: --:--"},
      {"posture-reminder", {{"mmss", "--:--"}}, "Posture Flash: --:--"},
      {"tray-work-today", {{"time", "0h 0m"}}, "Worked today: 0h 0m"},
      {"tray-gamification-summary", {{"streak", "0"}, {"best", "0"}, {"rate", "0"}},
       "Streak: 0 \xC2\xB7 Best: 0 \xC2\xB7 Week: 0%"},
      {"tray-clock-out", {{"time", "--:--"}}, "Clock out in: --:--"},
      {"tray-pause-submenu", {}, "Pause"},
      {"tray-pause-indefinitely", {}, "Indefinitely"},
      {"tray-pause-30min", {}, "30 minutes"},
      {"tray-pause-1h", {}, "1 hour"},
      {"tray-pause-2h", {}, "2 hours"},
      {"tray-pause-4h", {}, "4 hours"},
      {"tray-pause-rest-of-day", {}, "Rest of day"},
      {"tray-resume", {}, "Resume"},
      {"tray-enable-no-interruptions", {}, "Enable No Interruptions"},
      {"tray-settings", {}, "Settings"},
      {"tray-quit", {}, "Quit"},
  };
}

// Runs `fn` on the main thread and hands back its status; an error when the loop is gone.
template <class F>
shell::Status on_main_thread(const AppHandle& app, F&& fn) {
  // A task dropped before it ran leaves a broken promise, which reaches the waiting caller as
  // std::future_error. It is turned into a status here, while other exceptions pass through.
  try {
    return app.shell().post_and_wait(std::forward<F>(fn));
  } catch (const std::future_error&) {
    return shell::Status::failure("the UI thread is shutting down");
  }
}

shell::Status build_tray(const AppHandle& app, const std::shared_ptr<const TrayEnvironment>& env) {
  const std::shared_ptr<shell::TrayService> service = app.services().tray;
  if (!service) return shell::Status::failure("the desktop shell has no notification area");

  // An earlier call got as far as registering TrayState: its icon is the one whose menu the
  // state drives, so it stays, and only the refresh runs again.
  if (app.tray_state()) {
    // A failed refresh becomes the result of the call, but the icon and the state stay in place
    // for another try.
    if (shell::Status refreshed = update_tray_status(app); !refreshed) return refreshed;
    log::info(kTrayMenuTarget, "System tray initialized");
    return shell::success();
  }

  // 1. Labels.
  std::vector<std::string> labels;
  const std::vector<Label> wanted = first_labels();
  if (auto state = app.state()) {
    const std::string locale = settings::current_settings(*state->settings).locale;
    for (const Label& l : wanted) labels.push_back(i18n::translate(locale, l.message, l.arguments));
  } else {
    for (const Label& l : wanted) labels.emplace_back(l.fallback);
  }
  enum : std::size_t { LShort, LLong, LPosture, LWork, LSummary, LClockOut, LPause, LIndef, L30, L1h, L2h, L4h, LRest,
                       LResume, LNoInt, LSettings, LQuit };

  // 2. Items.
  auto state = std::make_shared<TrayState>();
  const auto item = [&](std::string_view id, std::string text, bool enabled, shell::MenuEntryRef& out) -> shell::Status {
    auto made = service->create_item({std::string(id), std::move(text), enabled});
    if (!made) return shell::Status::failure(made.error());
    out = made.value();
    return shell::success();
  };
  using namespace tray_id;
  // `out` points at a field of the TrayState made above, so the loops fill the state directly. A
  // field stays empty until its item has been created.
  struct ItemPlan {
    std::string_view id;
    shell::MenuEntryRef* out;
    std::string text;
    bool enabled;
  };
  // The disabled entries are plain status lines, while the summary is enabled and can be clicked.
  // The meeting line gets no text yet, as it starts outside the menu.
  const ItemPlan items[] = {
      {kMeetingStatus, &state->meeting_status_item, "", false},
      {kTimerShort, &state->timer_short_item, labels[LShort], false},
      {kTimerLong, &state->timer_long_item, labels[LLong], false},
      {kTimerPosture, &state->timer_posture_item, labels[LPosture], false},
      {kTimerWorkToday, &state->timer_work_today_item, labels[LWork], false},
      {kGamificationSummary, &state->gamification_summary_item, labels[LSummary], true},
      {kTimerClockOut, &state->timer_clock_out_item, labels[LClockOut], false},
      {kPauseIndefinitely, &state->pause_indefinitely_item, labels[LIndef], true},
      {kPause30Min, &state->pause_30min_item, labels[L30], true},
      {kPause1H, &state->pause_1h_item, labels[L1h], true},
      {kPause2H, &state->pause_2h_item, labels[L2h], true},
      {kPause4H, &state->pause_4h_item, labels[L4h], true},
      {kPauseRestOfDay, &state->pause_rest_of_day_item, labels[LRest], true},
  };
  for (const ItemPlan& init : items) {
    if (shell::Status s = item(init.id, init.text, init.enabled, *init.out); !s) return s;
  }
  auto pause_separator = service->create_separator();
  if (!pause_separator) return shell::Status::failure(pause_separator.error());
  // The pause items have to exist by now: the list takes the refs as they stand, and an item
  // created later would go in as an empty ref. The order of the list is the order in the submenu.
  auto submenu = service->create_submenu({std::string(kPauseSubmenu), labels[LPause], true},
                                         {state->pause_indefinitely_item, state->pause_30min_item, state->pause_1h_item,
                                          state->pause_2h_item, state->pause_4h_item, pause_separator.value(),
                                          state->pause_rest_of_day_item});
  if (!submenu) return shell::Status::failure(submenu.error());
  state->pause_submenu = submenu.value();
  const ItemPlan later[] = {
      {kResume, &state->resume_item, labels[LResume], true},
      {kNoInterruptions, &state->no_interruptions_item, labels[LNoInt], true},
      {kSettings, &state->settings_item, labels[LSettings], true},
      {kQuit, &state->quit_item, labels[LQuit], true},
      // Not translated in any locale.
      {kUpdateAvailable, &state->update_item, "Update Available", true},
  };
  for (const ItemPlan& init : later) {
    if (shell::Status s = item(init.id, init.text, init.enabled, *init.out); !s) return s;
  }

  // 3. The root menu.
  auto menu = service->create_menu();
  if (!menu) return shell::Status::failure(menu.error());
  state->menu = menu.value();
  // The meeting line, the clock-out line, the resume item and the update entry are created but not
  // appended below. This has to match the initial flags in TrayState, where the first two and the
  // update entry are marked as not shown and the pause submenu as shown; a different starting menu
  // needs different flags.
  const auto add = [&](const shell::MenuEntryRef& entry) { return service->append(state->menu, entry); };
  const auto add_separator = [&]() -> shell::Status {
    auto separator = service->create_separator();
    if (!separator) return shell::Status::failure(separator.error());
    return add(separator.value());
  };
  for (const shell::MenuEntryRef& e : {state->timer_short_item, state->timer_long_item, state->timer_posture_item,
                                       state->timer_work_today_item, state->gamification_summary_item}) {
    if (shell::Status s = add(e); !s) return s;
  }
  // The list runs in menu order, below the status lines: separator, pause submenu, No
  // Interruptions, separator, settings, separator, quit. Wrapping the steps in functions delays
  // each append until the one before has succeeded.
  for (const auto& step : std::initializer_list<std::function<shell::Status()>>{
           add_separator, [&] { return add(state->pause_submenu); }, [&] { return add(state->no_interruptions_item); },
           add_separator, [&] { return add(state->settings_item); }, add_separator,
           [&] { return add(state->quit_item); }}) {
    if (shell::Status s = step(); !s) return s;
  }

  // 4. The icon. One left by an earlier call that failed before TrayState existed goes first.
  if (service->has_icon(kTrayIconId)) {
    // A leftover icon that cannot be removed ends the build, so no second one is added beside it.
    if (shell::Status removed = service->remove_icon(kTrayIconId); !removed) return removed;
  }
  shell::TrayIconInit icon;
  icon.id = std::string(kTrayIconId);
  icon.tooltip = std::string(kTrayTooltip);
  icon.image = std::string(kTrayIconImage);
  icon.menu = state->menu;
  icon.menu_on_left_click = true;
  // Both callbacks hold their own copy of the shared pointer to the environment, which keeps it
  // alive for as long as the icon keeps the callbacks, even after create_tray's caller has let go
  // of it.
  icon.on_menu_event = [app, env](const std::string& id) { handle_tray_menu_event(app, id, *env); };
  icon.on_icon_event = [env](const shell::TrayIconEvent& e) {
    env->icon_event(e);
  };
  if (shell::Status shown = service->add_icon(std::move(icon)); !shown) return shown;

  // 5. The status lines disabled once more. On failure the icon goes again: without TrayState
  // nothing could ever refresh its menu.
  for (const shell::MenuEntryRef& e : {state->timer_short_item, state->timer_long_item, state->timer_posture_item,
                                       state->timer_work_today_item, state->timer_clock_out_item}) {
    if (shell::Status s = service->set_enabled(e, false); !s) {
      // A failed removal is just logged, so that the caller gets the error that stopped the build
      // and not the one from cleaning up.
      if (shell::Status removed = service->remove_icon(kTrayIconId); !removed) {
        log::debug(kTrayMenuTarget, "Failed to take away a tray icon left without its state",
                   {{"error", removed.error()}});
      }
      return s;
    }
  }

  // 6. TrayState; a state registered already stays. The update checks reach the update entry
  // through the state that is registered.
  (void)app.set_tray_state(state);
  // The state is read back because set_tray_state may have kept an older one. Given the new
  // `state` in that case, the update checks would change items and flags that the refresh never
  // looks at.
  if (auto registered = app.tray_state()) {
    app.services().update_tray_item->set(
        std::make_shared<updates::UpdateTrayItem>(make_update_menu(app, registered, service)));
  }

  // 7. The live texts.
  if (shell::Status refreshed = update_tray_status(app); !refreshed) return refreshed;

  // A failed refresh has returned above with the icon and TrayState already in place, so the next
  // create_tray takes the short path at the top and repeats the refresh alone.
  log::info(kTrayMenuTarget, "System tray initialized");
  return shell::success();
}

}  // namespace

shell::MenuEntryRef TrayState::item(std::string_view id) const {
  using namespace tray_id;
  // The rows hold pointers to the fields, so a lookup copies just the ref it returns. An entry
  // without a row here cannot be found by its id, so a new menu item needs one besides its field.
  // A known id also gives null while its item has not been created.
  const std::pair<std::string_view, const shell::MenuEntryRef*> all[] = {
      {kMeetingStatus, &meeting_status_item},
      {kTimerShort, &timer_short_item},
      {kTimerLong, &timer_long_item},
      {kTimerPosture, &timer_posture_item},
      {kTimerWorkToday, &timer_work_today_item},
      {kGamificationSummary, &gamification_summary_item},
      {kTimerClockOut, &timer_clock_out_item},
      {kPauseSubmenu, &pause_submenu},
      {kPauseIndefinitely, &pause_indefinitely_item},
      {kPause30Min, &pause_30min_item},
      {kPause1H, &pause_1h_item},
      {kPause2H, &pause_2h_item},
      {kPause4H, &pause_4h_item},
      {kPauseRestOfDay, &pause_rest_of_day_item},
      {kResume, &resume_item},
      {kNoInterruptions, &no_interruptions_item},
      {kSettings, &settings_item},
      {kQuit, &quit_item},
      {kUpdateAvailable, &update_item},
  };
  for (const auto& [name, entry] : all) {
    if (name == id) return *entry;
  }
  return nullptr;
}

std::shared_ptr<const TrayEnvironment> program_tray_environment(
    std::function<void(const AppHandle&, std::string_view reason)> request_shutdown, AnalyticsSink analytics) {
  // `analytics` is copied, not moved, because it is needed twice: as a field of its own and inside
  // the function that opens the settings window.
  return std::make_shared<const TrayEnvironment>(TrayEnvironment{
      .analytics = analytics,
      .monotonic_clock = runtime::schedule_monotonic_clock(),
      .request_shutdown = std::move(request_shutdown),
      .open_settings_window = [analytics](const AppHandle& app, std::optional<std::string> route, std::string source) {
        open_settings_window(app, std::move(route), std::move(source), analytics);
      },
      .icon_event = [](const shell::TrayIconEvent& event) { shell::record_tray_icon_rect(event.icon_rect); },
  });
}

shell::Status create_tray(const AppHandle& app, std::shared_ptr<const TrayEnvironment> env) {
  // Capturing by reference works because on_main_thread waits for the build to end, so `app` and
  // `env` outlive its run on the other thread.
  return on_main_thread(app, [&] { return build_tray(app, env); });
}

}  // namespace tovrane
