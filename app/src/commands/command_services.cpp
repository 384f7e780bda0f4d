/*
 * Assembles the CommandServices record that command bodies act through, wiring each member either
 * to a process-wide function or to one of the parts that start-up hands in. Two adapters put
 * existing state behind the interfaces the bodies know: one wraps the locked nudge cell and the
 * nudge card, the other wraps a tray's items and the service that relabels them. The nudge adapter
 * is made once with the record, while a tray adapter is made afresh for each request, from
 * whatever the handle holds at that moment.
 */
#include "commands/command_services.h"

#include "commands/shortcut_actions.h"
#include "diagnostics/analytics.h"
#include "diagnostics/crash_breadcrumbs.h"
#include "platform/desktop.h"
#include "surfaces/mini_panel.h"
#include "surfaces/onboarding_window.h"
#include "surfaces/break_windows.h"
#include "surfaces/surface_ops.h"
#include "surfaces/wellness_nudges.h"
#include "i18n/i18n.h"
#include "runtime/time_scale.h"
#include "tray/tray.h"


namespace tovrane::commands {

namespace {

// The nudge state of the process (the one the application state holds) and the nudge card.
class ProcessWellnessNudges final : public WellnessNudges {
 public:
  // The cell must not be null: the methods that use it dereference it without a check.
  explicit ProcessWellnessNudges(std::shared_ptr<Locked<WellnessNudgeState>> cell) : cell_(std::move(cell)) {}
  std::optional<WellnessNudgePayload> active_nudge() override {
    // The lambda returns by value, so the caller gets a copy taken under the lock and later
    // changes to the cell do not reach it. A caller that wants to read and clear should use
    // take_active_nudge(), since two separate calls leave a gap in which another holder can change
    // the nudge.
    return cell_->with([](WellnessNudgeState& s) { return s.active_nudge; });
  }
  std::optional<WellnessNudgePayload> take_active_nudge() override {
    // Reading and emptying in one hold means that of two callers racing for the same nudge, one
    // gets it and the other gets nullopt.
    return cell_->with([](WellnessNudgeState& s) { return std::exchange(s.active_nudge, std::nullopt); });
  }
  void clear_active_nudge() override {
    cell_->with([](WellnessNudgeState& s) { clear_active_wellness_nudge(s); });
  }
  void clear_and_reschedule(runtime::MonotonicClock::time_point next_due) override {
    // With two separate holds, another user of the cell could see the nudge already gone but the
    // old due time still in place.
    cell_->with([&](WellnessNudgeState& s) {
      clear_active_wellness_nudge(s);
      s.next_due = next_due;
    });
  }
  std::optional<WellnessNudgePayload> select_preview(const WellnessPreviewInput& input) override {
    // The settings are built from the input alone with enabled forced on, so the user's saved
    // on/off switch plays no part in a preview.
    WellnessNudgeSettings settings;
    settings.enabled = true;
    settings.categories = input.categories;
    settings.frequency_minutes = input.frequency_minutes;
    settings.auto_dismiss_seconds = input.auto_dismiss_seconds;
    return cell_->with([&](WellnessNudgeState& s) { return select_wellness_nudge_preview(s, settings); });
  }
  // Handle and settings come by value because a coroutine's frame keeps copies of value parameters
  // but only the address of reference ones.
  runtime::Task<shell::Status> show_window(AppHandle app, settings::AppSettings settings) override {
    co_return show_wellness_nudge_window(app, settings);
  }
  shell::Status close_window(const AppHandle& app) override { return close_wellness_nudge_window(app); }

 private:
  std::shared_ptr<Locked<WellnessNudgeState>> cell_;
};

// The tray's items by menu id, for the language command's relabelling.
class TrayStateMenu final : public TrayMenu {
 public:
  TrayStateMenu(std::shared_ptr<TrayState> tray, std::shared_ptr<shell::TrayService> service)
      : tray_(std::move(tray)), service_(std::move(service)) {}
  shell::Status set_item_text(std::string_view item_id, std::string_view text) override {
    // An id the tray does not know yields an empty reference, reported as a failure naming the id,
    // so the service is never asked to relabel nothing.
    shell::MenuEntryRef item = tray_->item(item_id);
    if (!item) return shell::Status::failure("the tray menu has no item " + std::string(item_id));
    return service_->set_text(item, text);
  }
  std::string translate(std::string_view locale, std::string_view message_id) override {
    return i18n::translate(locale, message_id);
  }

 private:
  // Shared ownership keeps the tray state and its service alive for as long as a caller holds this
  // menu.
  std::shared_ptr<TrayState> tray_;
  std::shared_ptr<shell::TrayService> service_;
};

// The coroutine holds its own copy of the client, whatever becomes of the caller's.
runtime::Task<runtime::Status> send_analytics_now(std::shared_ptr<analytics::AnalyticsClient> client,
                                                  std::string name, nlohmann::json properties) {
  // When no event is built there is nothing to send, and that counts as success, so the caller
  // sees a failure only from a real send.
  auto event = client->build_event(name, properties);
  if (!event) co_return runtime::success();
  co_return co_await analytics::send_analytics_event(client, std::move(*event));
}

}  // namespace

std::shared_ptr<const CommandServices> program_command_services(CommandServiceParts parts) {
  // The analytics client is passed on without a move because two members need it: the sink here
  // and the send lambda further down. Moving it at the first use would leave the second with a
  // null pointer.
  return std::make_shared<const CommandServices>(CommandServices{
      .analytics = analytics::analytics_sink(parts.analytics_client),
      .monotonic_clock = runtime::schedule_monotonic_clock(),
      .break_surfaces = break_window_ops(),
      .show_mini_panel = [](const AppHandle& app, const settings::AppSettings& settings) {
        show_mini_panel(app, settings);
      },
      .reregister_shortcuts = [env = std::move(parts.shortcuts)](const AppHandle& app,
                                                                  const settings::AppSettings& settings) {
        reregister_shortcuts(app, settings, env);
      },
      .update_tray_status = [](const AppHandle& app) { return update_tray_status(app); },
      .tray_menu = [](const AppHandle& app) -> std::shared_ptr<TrayMenu> {
        // Either part may be absent, and a null menu then tells the caller there is nothing to
        // relabel.
        auto tray = app.tray_state();
        auto service = app.services().tray;
        if (!tray || !service) return nullptr;
        return std::make_shared<TrayStateMenu>(std::move(tray), std::move(service));
      },
      .wellness_nudges = std::make_shared<ProcessWellnessNudges>(std::move(parts.wellness_nudge_state)),
      .wellness_breadcrumb = [](std::string_view message, const settings::AppSettings& settings,
                                const WellnessNudgePayload& nudge, std::optional<std::string_view> reason,
                                bool warning) {
        // The facts live on this stack frame and are passed by pointer, so they are valid only
        // until the breadcrumb call returns.
        const analytics::NudgeFacts facts{nudge.id, nudge.category, nudge.selection_nonce, nudge.is_preview};
        crash::add_wellness_nudge_breadcrumb(message, &settings, &facts, reason, std::nullopt,
                                             warning ? crash::BreadcrumbLevel::Warning : crash::BreadcrumbLevel::Info);
      },
      .onboarding = std::move(parts.onboarding),
      .sound_player = [] { return platform::system_sound_player(); },
      .capture_devices = [] { return platform_capture_device_source(); },
      .current_desktop = [] { return platform::current_desktop(); },
      .send_analytics_now = [client = parts.analytics_client](std::string name, nlohmann::json properties) {
        return send_analytics_now(client, std::move(name), std::move(properties));
      },
  });
}

}  // namespace tovrane::commands
