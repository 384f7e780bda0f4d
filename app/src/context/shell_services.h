#pragma once
// The shell's long-lived services as start-up creates them, in their fixed order, kept for the
// life of the process. Every holder of the application handle reaches them as typed members.
#include "context/break_windows_environment.h"
#include "context/wellness_nudge_environment.h"
#include "start/autostart.h"
#include "shell/fs_scope.h"
#include "shell/global_shortcuts.h"
#include "shell/native_overlays.h"
#include "shell/page_call.h"
#include "shell/services.h"
#include "start/single_instance.h"
#include "shell/tray_service.h"
#include "shell/window_state.h"
#include "updates/update_tray_item.h"
#include "updates/updater_service.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovrane {

class AppHandle;

// How a module of its own registers its page service ("updater", "crash-report") while start-up
// registers the shell's services. The updater's installer is given its update target (absent
// for the updater's default). The crash-report bridge registers the service "crash-report"
// (operations "envelope" with {envelope} and "breadcrumb" with {breadcrumb}).
using RegisterService = std::function<void(const std::string& service, shell::ServiceHandler handler)>;
using UpdaterInstaller =
    std::function<void(const RegisterService&, const AppHandle&, const std::optional<std::string>& target)>;
using CrashBridgeInstaller = std::function<void(const RegisterService&, const AppHandle&)>;

struct ShellServices {
  std::shared_ptr<shell::LinkOpener> opener;
  std::shared_ptr<shell::FsScope> fs;
  std::shared_ptr<shell::Dialogs> dialogs;
  std::shared_ptr<shell::Notifier> notifier;
  // Empty until set-up registers the user's shortcuts.
  std::shared_ptr<shell::GlobalShortcutService> global_shortcuts;
  std::shared_ptr<shell::SingleInstance> single_instance;
  // Null when this user has no configuration folder.
  std::shared_ptr<shell::Autostart> autostart;
  bool updater = false;
  std::optional<std::string> updater_target;
  // The installer registers the updater's settings here; the update commands obtain from it.
  std::shared_ptr<updates::UpdaterService> updater_service = std::make_shared<updates::UpdaterService>();
  // The tray publishes its update entry here once it is built.
  std::shared_ptr<updates::UpdateTrayItemSlot> update_tray_item = std::make_shared<updates::UpdateTrayItemSlot>();
  // Null when this user has no configuration folder.
  std::shared_ptr<shell::WindowStateStore> window_state;
  bool crash_bridge = false;
  // The posture flash and the cursor badge; null where the shell draws no native windows.
  std::shared_ptr<shell::NativeOverlays> native_overlays;
  // Required: what the break windows wait with, draw with and play.
  std::shared_ptr<const BreakWindowsEnvironment> break_windows;
  // Required: the wellness nudges' clock, analytics, breadcrumbs, messages and wait.
  std::shared_ptr<const WellnessNudgeEnvironment> wellness_nudges;
  // The notification area; null where the program has none (tests).
  std::shared_ptr<shell::TrayService> tray;
};

}  // namespace tovrane
