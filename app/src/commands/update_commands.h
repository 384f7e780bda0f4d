#pragma once
// The update commands of the pages: the update status and the tray's update entry, the update
// reminder, the check, the download and install with its progress events, and the install
// analytics.
#include "commands/command_services.h"
#include "context/app_handle.h"
#include "updates/update_records.h"

#include <string>

namespace tovrane::commands {

// Whether a reminder must wait: the onboarding, pre-break or cursor-badge window, or any
// overlay or posture window, is visible.
updates::UpdateReminderContext update_reminder_context(const shell::ShellHost& shell);

// The user text for a failed download or install.
std::string install_failure_text(const std::string& error_text);

// The bodies of the two network commands, for tests.
runtime::Task<updates::UpdateCheckResponse> check_update(AppHandle app, std::shared_ptr<const CommandServices> services);
runtime::Task<updates::UpdateInstallResult> download_and_install_update(AppHandle app,
                                                                        std::shared_ptr<const CommandServices> services);

}  // namespace tovrane::commands
