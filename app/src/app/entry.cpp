/*
 * Holds the steps around the application itself: choosing the crash reporter role, building the
 * context, finding the install type for the updater and ending the process. run() builds the
 * context on a separate thread and enters run_application only if that succeeded. The logging
 * guard is stored by keep_logging_guard and released by end_process_now, both under one mutex.
 * Install detection takes the path and the environment as arguments, and detect_installer_type
 * supplies the real ones.
 */
#include "app/entry.h"

#include "context/app_context.h"
#include "logging/logging.h"
#include "logging/logging_crash.h"
#include "logging/logging_dotenv.h"
#include "logging/logging_init.h"
#include "runtime/executable.h"
#include "platform/thread.h"
#include "runtime/ascii.h"
#include "updates/updater.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tovrane {

namespace {
constexpr std::string_view kPrefix = "--crash-reporter-server=";
constexpr std::string_view kUtilsTarget = "tovrane_lib::utils";

// Kept for the life of the process; released only by end_process_now.
std::mutex g_guard_mutex;
std::optional<log::LoggingGuard> g_logging_guard;
}  // namespace

bool is_crash_reporter_argument(std::string_view arg) {
  // The prefix includes the "=", so "--crash-reporter-server" alone does not match.
  return arg.size() >= kPrefix.size() && arg.substr(0, kPrefix.size()) == kPrefix;
}

bool selects_crash_reporter_role(int argc, const char* const* argv) {
  // Starts at 0, so the program path is tested like the other arguments.
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && is_crash_reporter_argument(argv[i])) return true;
  }
  return false;
}

void run_crash_reporter_child() {
  log::load_dotenv_if_enabled();
  // Serves the parent instance while the minidump service runs; when that service ends, the
  // client ends the process itself. Returning here means it could not start. The handles are
  // deliberately not released: nothing of the client is cleaned up on this path.
  auto* handles = new log::CrashReportingGuard(log::init_crash_reporting());
  (void)handles;
  // _Exit flushes no streams and runs no destructors, so buffered output has to be written out
  // here.
  std::fflush(nullptr);
  std::_Exit(0);
}

std::string_view installer_type_name(InstallerType type) {
  switch (type) {
    case InstallerType::Nsis: return "Nsis";
    case InstallerType::Msi: return "Msi";
    // Leaves the switch for the shared return below. Without a default label, compilers can warn
    // when a new enumerator is not handled.
    case InstallerType::Unknown: break;
  }
  return "Unknown";
}

// No value for an unknown type; windows_updater_install_line then leaves the target out of its
// fields.
std::optional<std::string> update_target(InstallerType type) {
  switch (type) {
    case InstallerType::Nsis: return "windows-x86_64-nsis";
    case InstallerType::Msi: return "windows-x86_64";
    case InstallerType::Unknown: break;
  }
  return std::nullopt;
}

InstallerType detect_installer_type_from(const std::optional<std::string>& exe_path, std::string_view error,
                                         const std::function<std::optional<std::string>(const char*)>& env) {
  if (!exe_path) {
    log::warn(kUtilsTarget, "Failed to get current executable path", {{"error", std::string(error)}});
    return InstallerType::Unknown;
  }
  // Windows paths ignore letter case, so the path and whatever it is compared with are both in
  // lower case.
  const std::string path = ascii::lower(*exe_path);
  log::debug(kUtilsTarget, "Detecting Windows installer type", {{"exe_path", path}});
  // Tests for fixed parts of the path come before the environment, and the first hit decides. Both
  // kinds of slash are accepted.
  if (path.find("appdata\\local\\programs") != std::string::npos ||
      path.find("appdata/local/programs") != std::string::npos) {
    log::debug(kUtilsTarget, "Detected NSIS install (LocalAppData\\Programs path)");
    return InstallerType::Nsis;
  }
  // Also covers "Program Files (x86)", which contains the same words.
  if (path.find("program files") != std::string::npos) {
    log::debug(kUtilsTarget, "Detected MSI install (Program Files path)");
    return InstallerType::Msi;
  }
  struct Rule {
    const char* var;
    InstallerType type;
    const char* message;
  };
  // For installs whose folder has another name or place. With ProgramFiles set to D:\Apps, the
  // path D:\Apps\Tovrane\tovrane.exe passes the tests above unmatched and is taken as Msi here.
  // The order matters: the per-user folder is tried first.
  static constexpr Rule kRules[] = {
      {"LOCALAPPDATA", InstallerType::Nsis, "Detected NSIS install (matches LOCALAPPDATA env var)"},
      {"ProgramFiles", InstallerType::Msi, "Detected MSI install (matches ProgramFiles env var)"},
      {"ProgramFiles(x86)", InstallerType::Msi, "Detected MSI install (matches ProgramFiles(x86) env var)"},
  };
  for (const Rule& rule : kRules) {
    auto value = env(rule.var);
    // A variable that is not set only skips its own rule.
    if (!value) continue;
    const std::string prefix = ascii::lower(*value);
    if (path.compare(0, prefix.size(), prefix) == 0) {
      log::debug(kUtilsTarget, rule.message);
      return rule.type;
    }
  }
  log::warn(kUtilsTarget, "Could not determine installer type from executable path", {{"exe_path", path}});
  return InstallerType::Unknown;
}

InstallerType detect_installer_type() {
  std::error_code ec;
  auto exe = runtime::reported_executable(ec);
  std::optional<std::string> path;
  // On an error the path stays empty, and the error's message is then what gets logged.
  if (!ec) path = exe.string();
  return detect_installer_type_from(path, ec.message(), [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

UpdaterInstallLine windows_updater_install_line(InstallerType type) {
  UpdaterInstallLine line{"Detected Windows installer type for updater", {}, update_target(type)};
  line.fields.emplace_back("installer_type", std::string(installer_type_name(type)));
  if (line.updater_target) line.fields.emplace_back("updater_target", *line.updater_target);
  return line;
}

UpdaterInstallLine linux_updater_install_line(const std::optional<std::filesystem::path>& appimage,
                                              const std::filesystem::path& program) {
  UpdaterInstallLine line{"Detected Linux install type for updater", {}, std::string(updates::kLinuxTarget)};
  // An AppImage path wins over the program path; without either the type is "Unknown". The updater
  // target is the same in all three cases.
  const char* type = appimage ? "AppImage" : program.empty() ? "Unknown" : "Executable";
  line.fields.emplace_back("installer_type", type);
  line.fields.emplace_back("updater_target", *line.updater_target);
  if (!program.empty()) line.fields.emplace_back("install_path", program.string());
  return line;
}

bool window_state_label_filter(std::string_view label) { return label == "mini-panel"; }

// Ends the process without destructors or exit handlers, so the log has to be finished by hand.
// The guard goes first and the flush follows, so that output buffered up to then is written too.
// Calling this before a guard was stored is fine, as resetting an empty optional does nothing.
void end_process_now(int code) {
  {
    std::lock_guard lock(g_guard_mutex);
    g_logging_guard.reset();  // writes out the queued log lines
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

// Defined in lib_run.cpp: everything from the built context to the end of the event loop.
int run_application(std::shared_ptr<const AppContext> context, int argc, char** argv);

namespace {

// Carries the result from the building thread back to run(). It needs no lock because run() reads
// it only after that thread has been joined.
struct ContextThread {
  std::shared_ptr<const AppContext> context;
  bool failed = false;
};

void build_context(ContextThread& job) {
  // An exception that left a thread's function would end the process through std::terminate, so
  // each one is turned into the failed flag, and run() can return a status instead.
  try {
    job.context = std::make_shared<const AppContext>(build_app_context());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to build the application context: %s\n", e.what());
    job.failed = true;
  } catch (...) {
    std::fprintf(stderr, "Failed to build the application context\n");
    job.failed = true;
  }
}

}  // namespace

int run(int argc, char** argv) {
  // The application context, on a thread of its own with an 8 MiB stack, joined at once.
  ContextThread job;
  // False means that the thread could not be created, which aborts; a context that fails to build
  // gives status 101 below.
  if (!platform::run_on_own_thread("app-context", 8u * 1024u * 1024u, [&job] { build_context(job); })) {
    std::fprintf(stderr, "fatal: could not create a thread with an 8 MiB stack to build the application context\n");
    std::abort();
  }
  // The flag and the pointer are both tested, so run_application is not entered with a null
  // context.
  if (job.failed || !job.context) {
    std::fflush(stderr);
    return 101;
  }
  return run_application(std::move(job.context), argc, argv);
}

// Used by lib_run.cpp.
void keep_logging_guard(log::LoggingGuard guard) {
  std::lock_guard lock(g_guard_mutex);
  // The guard moves into the global and thus outlives the caller's scope; until then
  // end_process_now has nothing to release.
  g_logging_guard = std::move(guard);
}

}  // namespace tovrane
