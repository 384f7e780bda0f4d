/*
 * Settles which toolkit platform the process starts with, from the command line and
 * QT_QPA_PLATFORM. choose_platform collects both inputs and passes them to decide_platform, which
 * returns a decision without touching the environment or the log. choose_platform then applies it:
 * an error ends the attempt with the variable unchanged, an empty set_to leaves the variable
 * alone, and anything else is written over it.
 */
#include "start/platform_choice.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "logging/logging.h"

namespace tovrane::shell {

namespace {

constexpr std::string_view kPlatformTarget = "tovrane_lib::shell";
constexpr std::string_view kX11 = "xcb";

// A platform entry is its name and, after a colon, its options ("xcb:nograb").
std::string_view platform_name(std::string_view entry) { return entry.substr(0, entry.find(':')); }

// A prefix match, so variants such as "wayland-egl" count too; substr shortens itself for names
// under seven characters.
bool names_wayland(std::string_view name) { return name.substr(0, 7) == "wayland"; }

// Splits at semicolons, keeps the order and drops empty entries: ";xcb;;wayland" gives "xcb" and
// "wayland".
std::vector<std::string_view> platform_entries(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    const auto semicolon = list.find(';');
    const std::string_view entry = list.substr(0, semicolon);
    if (!entry.empty()) entries.push_back(entry);
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return entries;
}

std::string cannot_use(std::string_view what) {
  return std::string(what) +
         ", which Tovrane cannot show its windows through: it runs on X11 (xcb), through Xwayland on a "
         "Wayland session";
}

}  // namespace

PlatformChoice decide_platform(const std::optional<std::string>& argument,
                               const std::optional<std::string>& environment) {
  PlatformChoice choice;
  if (argument) {
    // Options after a colon do not matter here, but the argument is not split at semicolons:
    // "xcb;wayland" is refused, as is an empty value.
    if (platform_name(*argument) != kX11) {
      choice.error = cannot_use("the command line names the platform \"" + *argument + "\"");
    }
    // The argument outranks the variable; the page host, which has no such argument, gets X11.
    choice.set_to = std::string(kX11);
    return choice;
  }
  const std::vector<std::string_view> entries = platform_entries(environment.value_or(""));
  if (entries.empty()) {
    choice.set_to = std::string(kX11);
    return choice;
  }
  // X11 first: the toolkit takes it, options and all.
  if (platform_name(entries.front()) == kX11) return choice;
  for (std::string_view entry : entries) {
    const std::string_view name = platform_name(entry);
    if (name != kX11 && !names_wayland(name)) {
      choice.error = cannot_use("QT_QPA_PLATFORM names the platform \"" + std::string(entry) + "\"");
      return choice;
    }
  }
  choice.set_to = std::string(kX11);
  return choice;
}

runtime::Status choose_platform(int argc, char** argv) {
  std::optional<std::string> argument;
  // The scan runs to the end, so the last platform flag wins.
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string_view arg = argv[i];
    for (std::string_view flag : {"-platform", "--platform"}) {
      if (arg == flag && i + 1 < argc && argv[i + 1]) {
        argument = argv[i + 1];
      } else if (arg.size() > flag.size() && arg.substr(0, flag.size()) == flag && arg[flag.size()] == '=') {
        // The '=' test keeps longer flags such as "-platformtheme" out; "-platform=xcb" leaves
        // "xcb".
        argument = std::string(arg.substr(flag.size() + 1));
      }
    }
  }
  const char* variable = std::getenv("QT_QPA_PLATFORM");
  const std::optional<std::string> environment = variable ? std::optional<std::string>(variable) : std::nullopt;
  const PlatformChoice choice = decide_platform(argument, environment);
  // Tested before set_to, because a refused argument fills both.
  if (!choice.error.empty()) return runtime::failure(choice.error);
  if (choice.set_to.empty()) return runtime::success();
  // With an argument present the variable was simply outranked, so nothing is logged.
  if (environment && !environment->empty() && !argument) {
    log::info(kPlatformTarget, "Using X11 through Xwayland instead of the platform asked for",
              {{"requested", *environment}, {"platform", choice.set_to}});
  }
  ::setenv("QT_QPA_PLATFORM", choice.set_to.c_str(), 1);
  return runtime::success();
}

}  // namespace tovrane::shell
