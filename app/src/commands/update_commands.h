#pragma once
// The update commands of the pages: the update status and the tray's update entry, the update
// reminder, the check, the download and install with its progress events, and the install
// analytics.
#include "commands/command_services.h"
#include "context/app_handle.h"
#include "context/app_state.h"
#include "runtime/result.h"
#include "settings/settings_update_reminder.h"
#include "updates/update_records.h"

#include <string>

namespace tovrane::commands {

// Whether a reminder must wait: the onboarding, pre-break or cursor-badge window, or any
// overlay or posture window, is visible.
updates::UpdateReminderContext update_reminder_context(const shell::ShellHost& shell);

// The user text for a failed download or install.
std::string install_failure_text(const std::string& error_text);

// A check's finding recorded in the reminder state (the pending update's first sighting and its
// latest version; none clears it), with the analytics of a change. The new state, or the
// store's error text.
runtime::Result<settings::UpdateReminderState> sync_update_reminder(const AppHandle& app, AppState& state,
                                                                       const std::optional<std::string>& latest,
                                                                       const CommandServices& services);

// The tray's update entry shows, relabels or drops the update a check found. The menu's error
// text, or "TrayState not available" without a tray.
runtime::Status report_update_to_tray(const AppHandle& app, const CommandServices& services, bool available,
                                      const std::optional<std::string>& version);

// What the back end holds about updates, from memory only: whether the updater is on, and the
// update the tray shows (without a tray: the one the last check reported).
updates::UpdateStatus update_status(const AppHandle& app, const CommandServices& services);

// The bodies of the two network commands, for tests.
runtime::Task<updates::UpdateCheckResponse> check_update(AppHandle app, std::shared_ptr<const CommandServices> services);
runtime::Task<updates::UpdateInstallResult> download_and_install_update(AppHandle app,
                                                                        std::shared_ptr<const CommandServices> services);

}  // namespace tovrane::commands
