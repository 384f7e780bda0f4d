#pragma once
// The shell's long-lived services as start-up creates them, in their fixed order, kept for the
// life of the process. Every holder of the application handle reaches them as typed members.
#include "shell/autostart.h"
#include "shell/fs_scope.h"
#include "shell/global_shortcuts.h"
#include "shell/native_overlays.h"
#include "shell/services.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/window_state.h"

#include <memory>
#include <optional>
#include <string>

namespace tovrane {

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
  // Null when this user has no configuration folder.
  std::shared_ptr<shell::WindowStateStore> window_state;
  bool crash_bridge = false;
  // The posture flash and the cursor badge; null where the shell draws no native windows.
  std::shared_ptr<shell::NativeOverlays> native_overlays;
  // The notification area; null where the program has none (tests).
  std::shared_ptr<shell::TrayService> tray;
};

}  // namespace tovrane
