#pragma once
// The shell's services as start-up registers them, in their fixed order, and the page-facing
// operations of each ("plugin:<service>|<operation>"), which the permission set of the
// application context guards per window.
#include "context/app_handle.h"
#include "context/shell_services.h"
#include "runtime/required.h"
#include "start/autostart.h"
#include "shell/fs_scope.h"
#include "shell/page_call.h"
#include "shell/services.h"
#include "start/single_instance.h"
#include "shell/window_state.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tovrane {

// Whether the updater can be used: its section exists, is not disabled and lists at least one
// endpoint that is not blank.
bool is_updater_available(const AppContext& context);

// The page services of modules of their own: the updater's, run when the services' `updater`
// is set, and the crash-report bridge, run when their `crash_bridge` is.
struct PageServiceInstallers {
  Required<UpdaterInstaller> updater;
  Required<CrashBridgeInstaller> crash_bridge;
};

// Registers every page service of the running program in its fixed order: the shell's own,
// and the updater's and the crash-report bridge's where the build and set-up give them.
void register_page_services(const RegisterService& register_service, const AppHandle& app,
                            const ShellServices& services, const PageServiceInstallers& installers);

// The page-facing operations of each service. Each handler answers the call exactly once.
shell::ServiceHandler app_info_service(const AppContext& context);
shell::ServiceHandler event_emit_service(const AppHandle& app);
// The pages' file reads, served on the runtime's blocking pool; the answer comes from there.
shell::ServiceHandler fs_service(const AppHandle& app, std::shared_ptr<shell::FsScope> scope);
shell::ServiceHandler dialog_service(std::shared_ptr<shell::Dialogs> dialogs);
shell::ServiceHandler notification_service(std::shared_ptr<shell::Notifier> notifier);
shell::ServiceHandler opener_service(std::shared_ptr<shell::LinkOpener> opener, std::shared_ptr<shell::FsScope> scope);
shell::ServiceHandler autostart_service(std::shared_ptr<shell::Autostart> autostart);
shell::ServiceHandler process_service(const AppHandle& app);
shell::ServiceHandler positioner_service(const AppHandle& app);
shell::ServiceHandler window_state_service(const AppHandle& app, std::shared_ptr<shell::WindowStateStore> store);
// Operations on the calling window itself; a page never reaches another window this way.
shell::ServiceHandler window_service(const AppHandle& app);

// The JSON form of a monitor for the pages.
nlohmann::json monitor_json(const shell::Monitor& monitor);

}  // namespace tovrane
