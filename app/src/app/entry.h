#pragma once
// Process entry and start-up: the two roles of the executable and the application's `run`.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrane {

// True for an argument of at least 24 bytes whose first 24 bytes are exactly
// "--crash-reporter-server=" (a byte comparison; case matters).
bool is_crash_reporter_argument(std::string_view arg);
// Walks every argument, the program path included; true at the first one that selects the
// crash-reporter role.
bool selects_crash_reporter_role(int argc, const char* const* argv);

// The crash-reporter role. Never returns: the process ends with exit code 0.
[[noreturn]] void run_crash_reporter_child();

// The application role. Returns the process's exit code once the application has ended.
int run(int argc, char** argv);

// How the running copy was installed, judged from the executable's location.
enum class InstallerType { Nsis, Msi, Unknown };
std::string_view installer_type_name(InstallerType type);
// The update target handed to the updater: none for Unknown.
std::optional<std::string> update_target(InstallerType type);

// The decision of detect_installer_type on any platform: `exe_path` is the executable's path
// (nullopt when it could not be found, with the reason in `error`), `env` reads a variable
// (nullopt when unset or not valid Unicode).
InstallerType detect_installer_type_from(const std::optional<std::string>& exe_path, std::string_view error,
                                         const std::function<std::optional<std::string>(const char*)>& env);
// For the running executable and the process environment.
InstallerType detect_installer_type();

// The start-up line that says how this copy is installed, for the updater, and the update target
// the updater is told to use (none: its own default).
struct UpdaterInstallLine {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string> updater_target;
};
// Windows: the installer type found and its update target.
UpdaterInstallLine windows_updater_install_line(InstallerType type);
// This system has no installers: an update puts the one Linux package in place of the AppImage
// the program runs from (`appimage`), else of its executable; `program` is that file, empty when
// neither could be found.
UpdaterInstallLine linux_updater_install_line(const std::optional<std::filesystem::path>& appimage,
                                              const std::filesystem::path& program);

// True exactly for "mini-panel": the only window whose state is kept.
bool window_state_label_filter(std::string_view label);

// Ends the process now with `code`, after the log has been written out. For the exit that must
// not wait for anything else.
[[noreturn]] void end_process_now(int code);

}  // namespace tovrane
