/*
 * Supplies the start-up callback that readies the updater: it gathers the settings, sweeps
 * leftovers using the same paths, and then registers the settings with the updater service.
 */
#include "app/updater_installer.h"

#include "files/appimage.h"

#include "logging/logging.h"
#include "updates/updater_config.h"
#include "updates/updater_service.h"

#include <filesystem>

namespace tovrane {

UpdaterInstaller linux_updater_installer() {
  return [](const RegisterService& register_service, const AppHandle& app, const std::optional<std::string>&) {
    const AppContext& context = app.context();
    updates::UpdaterSettings settings;
    // Without an updater section the endpoints and key keep their defaults, and registration still
    // goes ahead.
    if (context.updater) {
      settings.endpoints = context.updater->endpoints;
      settings.pubkey = context.updater->pubkey;
    }
    settings.target = std::string(updates::kLinuxTarget);
    settings.current_version = context.version;
    std::error_code ec;
    // The fallback is computed even when the data folder is known, so the error-code overload
    // matters: it does not throw when no temporary folder is found.
    settings.work_dir = app.app_data_dir().value_or(std::filesystem::temp_directory_path(ec) / context.identifier);
    settings.install_path = platform::installed_program();
    settings.http.ca_file = updates::test_ca_file();
    // This instance holds the single-instance lock, so no other run can own what is found here.
    updates::sweep_update_leftovers(settings.work_dir, settings.install_path);
    // The settings are moved away here, so the sweep has to come first.
    app.services().updater_service->register_settings(std::move(settings));
    register_service("updater", [](const std::string& op, shell::PageCall call) {
      call.responder->reject("updater." + op + " is served by the update commands on this system");
    });
  };
}

}  // namespace tovrane
