// `run` after the context exists: logging, the updater check, the shell's services in their
// fixed order, the handlers, the application and its event loop.
#include "context/app_context.h"
#include "context/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "commands/command_services.h"
#include "commands/shortcut_actions.h"
#include "diagnostics/analytics.h"
#include "diagnostics/crash_reporting.h"
#include "diagnostics/shell_breadcrumbs.h"
#include "app/crash_bridge_service.h"
#include "context/app_state.h"
#include "app/entry.h"
#include "app/lifecycle.h"
#include "app/page_services.h"
#include "app/second_launch.h"
#include "app/setup.h"
#include "app/updater_installer.h"
#include "logging/logging.h"
#include "logging/logging_crash.h"
#include "logging/logging_init.h"
#include "commands/background_commands.h"
#include "files/appimage.h"
#include "platform/display_loss.h"
#include "files/files.h"
#include "files/paths.h"
#include "runtime/time_scale.h"
#include "settings/settings_store.h"
#include "start/autostart.h"
#include "shell/window_state.h"
#include "statistics/statistics_files.h"
#include "shell/application.h"
#include "start/platform_choice.h"
#include "shell/global_shortcuts.h"
#include "start/instance_activation.h"
#include "surfaces/break_windows.h"
#include "surfaces/onboarding_window.h"
#include "surfaces/surface_ops.h"
#include "surfaces/wellness_nudges.h"
#include "shell/tray_service.h"
#include "tray/tray.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

void keep_logging_guard(log::LoggingGuard guard);

namespace {
constexpr std::string_view kTarget = "tovrane_lib";

// Saves cut short by a kill or a power cut leave their temporary files behind; with the
// instance claimed, those of ended processes are cleared from every folder this program writes.
void remove_interrupted_saves(const std::optional<std::filesystem::path>& data_dir,
                              const std::optional<std::filesystem::path>& config_dir,
                              const std::optional<std::filesystem::path>& config_root, std::string_view identifier) {
  auto clear = [](const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours) {
    const auto removed = files::remove_stale_temporaries(dir, ours);
    if (removed.empty()) return;
    std::vector<std::string> names;
    for (const auto& path : removed) names.push_back(path.filename().string());
    log::info(kTarget, "Removed temporary files of interrupted saves", {{"dir", dir.string()}, {"files", names}});
  };
  if (data_dir) {
    clear(*data_dir, [](std::string_view name) {
      return name == settings::kSettingsFileName || name == statistics::backup_path(statistics::kStatisticsFileName).string();
    });
    clear(*data_dir / "backgrounds", [](std::string_view name) { return commands::is_custom_background_name(name); });
  }
  if (config_dir) clear(*config_dir, [](std::string_view name) { return name == shell::kWindowStateFileName; });
  if (config_root) {
    const std::filesystem::path entry = shell::autostart_entry_path(*config_root, identifier);
    clear(entry.parent_path(), [entry_name = entry.filename().string()](std::string_view name) { return name == entry_name; });
  }
}

// The file a sign-in should start: the one a restart starts too. Not the path the kernel reports
// for this process, which reads "... (deleted)" once an update or a package upgrade has replaced
// the file, and lies inside a mount that changes every run when the program runs from an AppImage.
std::string autostart_program() {
  const std::filesystem::path program = platform::installed_program();
  return program.empty() ? std::string("tovrane") : program.string();
}

// Logging, with crash reporting started by it.
void start_logging(const AppContext& context) {
  crash::use_application_crash_reporting();
  log::LoggingContext logging;
  logging.identifier = context.identifier;
  logging.install_plain_log_bridge = [] { return shell::install_log_bridge(); };
  auto logging_result = log::init_logging(logging);
  if (!logging_result) {
    std::fprintf(stderr, "Failed to initialize logging: %s\n", logging_result.error().c_str());
  } else if (*logging_result) {
    keep_logging_guard(std::move(**logging_result));
  }
}

// The shell's breadcrumbs go to the crash-reporting client, when one runs.
void send_breadcrumbs_to_crash_reports() {
  set_breadcrumb_sink([](const Breadcrumb& b) {
    crash::Breadcrumb crumb;
    crumb.category = b.category;
    crumb.message = b.message;
    crumb.level = crash::level_from_log(b.level);
    crumb.data = b.data;
    crash::add_breadcrumb(std::move(crumb));
  });
}

// A test build's faster schedule, said once at start: a run that was meant to be faster and is
// not has a reason in its log.
void say_schedule_pace() {
#if defined(TOVRANE_TEST_TIME_SCALE)
  if (const runtime::TimeScaleSetting& pace = runtime::process_time_scale_setting(); pace.rejected) {
    log::warn(kTarget, "TOVRANE_TIME_SCALE is not a number from 0.001 to 1000; the schedule runs in real time",
              {{"value", *pace.rejected}});
  } else if (!pace.scale.is_real()) {
    log::info(kTarget, "The schedule runs faster than real time", {{"time_scale", pace.scale.factor()}});
  }
#endif
}

// X11 through Xwayland whatever the environment asks for; a platform named on the command line
// that the program cannot use ends the start here, rather than in the toolkit's abort.
void choose_display_platform(int argc, char** argv) {
  if (auto platform = shell::choose_platform(argc, argv); !platform) {
    log::error(kTarget, "Cannot use the display platform", {{"error", platform.error()}});
    std::fprintf(stderr, "cannot use the display platform: %s\n", platform.error().c_str());
    end_process_now(101);
  }
}

bool updater_availability(const AppContext& context) {
  const bool available = is_updater_available(context);
  log::info(kTarget, "Updater effective availability", {{"updater_enabled", available}, {"is_app_store", false}});
  return available;
}

struct Folders {
  std::optional<std::filesystem::path> data_dir = paths::app_data_dir();
  std::optional<std::filesystem::path> config_dir = paths::app_config_dir();
  std::optional<std::filesystem::path> config_root = paths::config_root();
};

// File-system access: the application's own folders only.
std::shared_ptr<shell::FsScope> file_access(const Folders& folders) {
  std::vector<std::filesystem::path> roots;
  if (folders.data_dir) roots.push_back(*folders.data_dir);
  if (folders.config_dir) roots.push_back(*folders.config_dir);
  return std::make_shared<shell::FsScope>(std::move(roots));
}

// Single instance: a second launch on the same data folder gets none, after a knock on the first
// one's door (second_launch.h says what the first does with it).
std::shared_ptr<shell::SingleInstance> claim_instance(const std::filesystem::path& lock,
                                                      const shell::ActivationSocket& activation_socket) {
  auto instance = shell::SingleInstance::acquire(lock);
  if (instance.outcome() == shell::SingleInstance::Outcome::AlreadyRunning) {
    // The running instance decides whether this launch shows it (no tray icon to reach it by).
    shell::ask_running_instance(activation_socket);
    return nullptr;
  }
  if (!instance.problem().empty()) {
    log::warn(kTarget, "Single-instance lock file unusable", {{"error", instance.problem()}});
  }
  return std::make_shared<shell::SingleInstance>(std::move(instance));
}

// Start at sign-in, launched with "--minimized".
std::shared_ptr<shell::Autostart> start_at_sign_in(const AppContext& context, const Folders& folders) {
  if (!folders.config_root) return nullptr;
  return std::make_shared<shell::Autostart>(shell::autostart_entry_path(*folders.config_root, context.identifier),
                                            context.product_name, autostart_program(),
                                            std::vector<std::string>{"--minimized"});
}

// The updater, when available.
void add_updater(ShellServices& services, bool updater_available) {
  if (!updater_available) {
    log::info(kTarget, "Updater disabled by config; skipping updater plugin registration");
    return;
  }
#if defined(_WIN32)
  const UpdaterInstallLine install = windows_updater_install_line(detect_installer_type());
#else
  const UpdaterInstallLine install = linux_updater_install_line(platform::running_appimage(), platform::installed_program());
#endif
  services.updater = true;
  services.updater_target = install.updater_target;
  log::Fields fields;
  for (const auto& [name, value] : install.fields) fields.emplace_back(name, value);
  log::info(kTarget, install.message, std::move(fields));
}

// Window-state store: only the mini panel's position, never restored by itself.
std::shared_ptr<shell::WindowStateStore> window_state_store(const Folders& folders) {
  if (!folders.config_dir) return nullptr;
  return std::make_shared<shell::WindowStateStore>(*folders.config_dir / std::string(shell::kWindowStateFileName),
                                                   window_state_label_filter);
}

// The display, before the application opens it: one it cannot use ends the start here.
void check_display(int argc, char** argv) {
  shell::prepare_process();
  shell::settle_session_bus();
  if (auto display = shell::display_problem(argc, argv); !display) {
    log::error(kTarget, "Cannot open the display", {{"error", display.error()}});
    std::fprintf(stderr, "cannot open the display %s\n", display.error().c_str());
    end_process_now(101);
  }
}

// A broken connection to the X server ends the process wherever it is noticed: in the toolkit
// (which exits quietly) or in Xlib (whose own handler, which the toolkit's connection has just
// put in, exits with a line on standard error alone). Both say why in the log first.
void end_when_the_display_goes(shell::Application& app) {
  const auto display_lost = [](const std::string& display, const std::string& reason) {
    log::error(kTarget, "The display went away", {{"display", display}, {"error", reason}});
    std::fprintf(stderr, "the display \"%s\" went away: %s\n", display.c_str(), reason.c_str());
    end_process_now(1);
  };
  platform::on_display_lost(display_lost);
  app.on_display_lost(display_lost);
}

// The services that need the desktop toolkit, made once the application exists.
void add_toolkit_services(ShellServices& services, shell::Application& app, const AppContext& context,
                          const AnalyticsSink& analytics_sink) {
  services.opener = shell::make_desktop_link_opener();
  services.dialogs = shell::make_native_dialogs();
  services.notifier = shell::make_desktop_notifier(context.product_name);
  // Empty, with no handler, until set-up registers the user's shortcuts.
  services.global_shortcuts = shell::make_global_shortcut_service();
  // The posture flash and the cursor badge, drawn by the shell itself; the pre-break warning
  // starts and stops the badge and its follower moves it, all on the main thread.
  services.native_overlays = shell::make_native_overlays();
  services.break_windows = program_break_windows_environment(services.native_overlays);
  services.wellness_nudges = program_wellness_nudge_environment(analytics_sink);
  services.tray = shell::make_system_tray(app.host());
}

// A second launch's knock; the answer is the main thread's. None where the socket cannot be
// listened on.
std::unique_ptr<shell::ActivationListener> listen_for_second_launches(const shell::ActivationSocket& socket,
                                                                     const AppHandle& handle,
                                                                     const AnalyticsSink& analytics_sink) {
  auto listening = shell::ActivationListener::start(socket, [handle, analytics_sink] {
    handle.shell().post([handle, analytics_sink] { answer_second_launch(handle, analytics_sink); });
  });
  if (!listening) {
    log::warn(kTarget, "A second launch cannot reach this instance", {{"error", listening.error()}});
    return nullptr;
  }
  return std::move(listening.value());
}

// The pages' services, behind the context's permissions.
void register_services(shell::Application& app, const AppHandle& handle, const ShellServices& services,
                       const std::shared_ptr<const AppContext>& context) {
  const RegisterService register_service = [&app](const std::string& name, shell::ServiceHandler h) {
    app.register_service(name, std::move(h));
  };
  app.set_permission_check([context](const std::string& label, const std::string& service, const std::string& op) {
    return context->is_allowed(label, service, op);
  });
  register_page_services(register_service, handle, services,
                         {.updater = linux_updater_installer(),
                          .crash_bridge = page_crash_bridge_installer([] { return crash::current_client(); })});
}

// The socket goes with the instance: at its exit, a quit or a termination signal alike (the
// process then ends without unwinding), and before a restart starts the next instance.
void let_the_instance_go_at_the_end(shell::Application& app, const ShellServices& services,
                                    std::unique_ptr<shell::ActivationListener>& activation) {
  app.add_run_event_hook([&activation](shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::Exit) activation.reset();
  });
  app.set_before_restart([instance = services.single_instance, &activation] {
    activation.reset();
    instance->release();
  });
}

// The pages report to the same places as the back end, from the same build options: crash
// reports for the address the running client sends to (the pages hand theirs to it), and
// analytics to the back end's project.
shell::PageDiagnostics page_diagnostics(const ShellServices& services, const analytics::AnalyticsClient& analytics_client) {
  shell::PageDiagnostics diagnostics;
  if (services.crash_bridge) diagnostics.crash_report_dsn = crash::CrashReportingConfig::built_in_dsn();
  const analytics::AnalyticsProject project = analytics_client.project();
  diagnostics.analytics_key = project.key;
  diagnostics.analytics_host = project.host;
  return diagnostics;
}

// The two window-event listeners of the lifecycle, the onboarding window's, and the break's.
void add_window_listeners(shell::Application& app, Lifecycle& lifecycle, const std::shared_ptr<OnboardingWindow>& onboarding,
                          const AppHandle& handle) {
  app.add_window_event_listener([&lifecycle](const std::string& label, shell::WindowEvent& e) {
    lifecycle.handle_transient_window_event(label, e);
  });
  app.add_window_event_listener([&lifecycle](const std::string& label, shell::WindowEvent& e) {
    lifecycle.handle_persistent_window_event(label, e);
  });
  app.add_window_event_listener([onboarding, &handle](const std::string& label, shell::WindowEvent& e) {
    onboarding->handle_window_event(handle, label, e);
  });
  // A break's window gone with its page host: the break stays on screen, drawn here.
  app.add_window_event_listener([&handle](const std::string& label, shell::WindowEvent& e) {
    if (e.kind == shell::WindowEvent::Kind::LeftScreen) break_window_ops()->break_window_left_screen(handle, label);
  });
}

// The mini panel's position follows its moves, and is saved as it goes and at the exit.
void keep_window_state(shell::Application& app, const std::shared_ptr<shell::WindowStateStore>& store,
                       const AppHandle& handle) {
  if (!store) return;
  app.add_window_event_listener([store, &handle](const std::string& label, shell::WindowEvent& e) {
    if (!store->tracks(label)) return;
    if (e.kind == shell::WindowEvent::Kind::Moved) {
      if (auto b = handle.shell().physical_bounds(label)) store->record_position(label, {b.value().x, b.value().y});
    } else if (e.kind == shell::WindowEvent::Kind::Destroyed) {
      if (auto s = store->save(); !s) log::warn(kTarget, "Failed to save the window state", {{"error", s.error()}});
    }
  });
  app.add_run_event_hook([store](shell::RunEvent& e) {
    if (e.kind != shell::RunEvent::Kind::Exit) return;
    if (auto s = store->save(); !s) log::warn(kTarget, "Failed to save the window state", {{"error", s.error()}});
  });
}
}  // namespace

int run_application(std::shared_ptr<const AppContext> context, int argc, char** argv) {
  start_logging(*context);
  // Whether a crash-reporting client runs now.
  const auto crash_client = log::bound_crash_report_client();
  send_breadcrumbs_to_crash_reports();
  say_schedule_pace();
  choose_display_platform(argc, argv);
  const bool updater_available = updater_availability(*context);
  // The analytics client every part of the program reports through.
  const std::shared_ptr<analytics::AnalyticsClient> analytics_client = analytics::program_analytics_client();
  const AnalyticsSink analytics_sink = analytics::analytics_sink(analytics_client);

  // The shell's services, in order. The ones that need the desktop toolkit are made once the
  // application exists; their place in this order is their page service's.
  const Folders folders;
  ShellServices services;
  services.fs = file_access(folders);
  const std::filesystem::path instance_lock = shell::single_instance_lock_path(context->identifier, folders.data_dir);
  const shell::ActivationSocket activation_socket =
      shell::activation_socket(context->identifier, instance_lock, shell::runtime_folder_from_environment());
  services.single_instance = claim_instance(instance_lock, activation_socket);
  if (!services.single_instance) return 0;
  remove_interrupted_saves(folders.data_dir, folders.config_dir, folders.config_root, context->identifier);
  services.autostart = start_at_sign_in(*context, folders);
  add_updater(services, updater_available);
  services.window_state = window_state_store(folders);
  // The pages' crash-report bridge, only with a crash-reporting client.
  services.crash_bridge = crash_client != nullptr;

  // The application.
  check_display(argc, argv);
  shell::Application app(argc, argv);
  end_when_the_display_goes(app);
  auto executor = std::make_shared<runtime::Executor>();
  add_toolkit_services(services, app, *context, analytics_sink);
  AppHandle handle(app.host(), executor, context, services);
  // The overlay windows are named in the interface language. The handle outlives the event
  // loop, where alone the windows are made.
  services.native_overlays->set_interface_locale([&handle] {
    const auto state = handle.state();
    return state && state->settings ? settings::current_settings(*state->settings).locale : std::string();
  });
  std::unique_ptr<shell::ActivationListener> activation = listen_for_second_launches(activation_socket, handle, analytics_sink);
  register_services(app, handle, services, context);
  let_the_instance_go_at_the_end(app, services, activation);
  app.set_page_diagnostics(page_diagnostics(services, *analytics_client));

  // Handlers: the window-event listeners, the set-up hook, the command dispatcher.
  Lifecycle lifecycle(handle, Lifecycle::program_options());
  // The onboarding window: a close goes to its page once the page is ready; before that a first
  // run without its wizard shuts down in order.
  const auto onboarding = std::make_shared<OnboardingWindow>(program_onboarding_options(
      [&lifecycle](const AppHandle&, std::string_view reason) { lifecycle.request_shutdown_and_cleanup(reason); }));
  add_window_listeners(app, lifecycle, onboarding, handle);
  // What the commands reach beyond the handle, shared with the set-up steps: the onboarding
  // window, the nudge state the application state will hold and the shortcuts' environment.
  const auto wellness_nudge_state = std::make_shared<Locked<WellnessNudgeState>>();
  const auto shortcut_environment = program_shortcut_environment(analytics_sink);
  const auto command_services =
      commands::program_command_services({analytics_client, onboarding, wellness_nudge_state, shortcut_environment});
  // Quit from the tray menu: the same ordered shutdown.
  const auto tray_environment = program_tray_environment(
      [&lifecycle](const AppHandle&, std::string_view reason) { lifecycle.request_shutdown_and_cleanup(reason); },
      analytics_sink);
  SetupSteps setup_steps = default_setup_steps(tray_environment, command_services, wellness_nudge_state);
  keep_window_state(app, services.window_state, handle);
  const commands::CommandTable table = commands::build_command_table(command_services);
  app.set_command_handler([&table, &handle](shell::PageCall call) {
    return commands::invoke_dispatcher(table, handle, std::move(call));
  });
  app.set_run_event_handler([&lifecycle](shell::RunEvent& e) { lifecycle.handle_run_event(e); });
  app.exit_on_termination_signals();

  // The event loop, with the set-up hook once it is ready.
  const int code = app.exec(context->windows, [&handle, &setup_steps] {
    if (shell::Status s = setup_app(handle, std::move(setup_steps)); !s) {
      log::error(kTarget, "Set-up failed", {{"error", s.error()}});
      std::fprintf(stderr, "fatal: the application could not be set up: %s\n", s.error().c_str());
      end_process_now(101);
    }
  });
  // The loop has ended and the exit went round its handlers: nothing else is to run. The web
  // engine's teardown is not waited for.
  end_process_now(code);
}

}  // namespace tovrane
