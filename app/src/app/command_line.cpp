#include "app/command_line.h"

#include <array>

namespace tovrane {

namespace {

constexpr std::string_view kProgram = "tovrane";

// An option the application role takes. The toolkit's options are spelled with one dash or two,
// and the program reads the platform and the display itself before the toolkit starts
// (start/platform_choice.cpp, display_problem), in the forms "-name value" and "--name=value".
struct Option {
  std::string_view name;    // with its dashes, as the user writes it
  bool toolkit = false;     // also accepted with one dash more or less, and with "=value"
  bool takes_value = false;
};

constexpr std::array kOptions = {
    // Written into the start-at-sign-in entry; a start with it behaves as any other start.
    Option{"--minimized"},
    Option{"-platform", true, true},
    Option{"-display", true, true},
    // The toolkit's own, on the command line a session manager restores the program with.
    Option{"-session", true, true},
};

std::string try_help() { return "Try '" + std::string(kProgram) + " --help' for the options it takes.\n"; }

CommandLineAnswer refuse(std::string text) {
  return {CommandLineAnswer::Action::Refuse, std::string(kProgram) + ": " + text + "\n" + try_help()};
}

// How `arg` names `option`: not at all, alone (its value, if any, follows), or with "=value".
enum class Match { None, Alone, WithValue };

Match match(std::string_view arg, const Option& option) {
  const std::string_view name = option.name;
  // The toolkit reads "--platform" as "-platform".
  if (option.toolkit && arg.substr(0, 2) == "--") arg.remove_prefix(1);
  if (arg == name) return Match::Alone;
  if (option.toolkit && option.takes_value && arg.size() > name.size() && arg.substr(0, name.size()) == name &&
      arg[name.size()] == '=') {
    return Match::WithValue;
  }
  return Match::None;
}

// Near misses of the crash reporter's argument (the prefix without its "=", in another letter
// case, behind blanks) select no role, and the application starts with them as it always has.
bool near_crash_reporter_argument(std::string_view arg) {
  constexpr std::string_view kPrefix = "--crash-reporter-server";
  while (!arg.empty() && (arg.front() == ' ' || arg.front() == '\t')) arg.remove_prefix(1);
  if (arg.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = arg[i] >= 'A' && arg[i] <= 'Z' ? static_cast<char>(arg[i] - 'A' + 'a') : arg[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string command_line_help() {
  return "Usage: tovrane [OPTION]...\n"
         "A desktop break reminder: it counts working time from the notification area and\n"
         "interrupts you with short and long breaks. One copy runs for a user: a second start\n"
         "ends at once, and on a desktop with no notification area the running copy then\n"
         "shows its settings window.\n"
         "\n"
         "  --minimized        what the start-at-sign-in entry passes; a start with it is\n"
         "                     like any other\n"
         "  -platform xcb      the display platform: only X11 (xcb), which on a Wayland\n"
         "                     session goes through Xwayland\n"
         "  -display DISPLAY   the X display to use instead of $DISPLAY\n"
         "  --help             show this help and exit\n"
         "  --version          show the version and exit\n"
         "\n"
         "Exit status: 0 when it ends normally (also on SIGTERM, SIGINT or SIGHUP, and for a\n"
         "second start), 1 when its display went away, 2 for an option it does not take,\n"
         "101 when it cannot start (no display, a platform it cannot use, a failed set-up).\n"
         "\n"
         "See tovrane(1) for its files and environment variables.\n";
}

CommandLineAnswer read_command_line(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string_view arg = argv[i];
    if (arg == "--help") return {CommandLineAnswer::Action::Print, command_line_help()};
    if (arg == "--version") return {CommandLineAnswer::Action::Print, std::string(kProgram) + " " + TOVRANE_VERSION + "\n"};
    const Option* found = nullptr;
    Match how = Match::None;
    for (const Option& option : kOptions) {
      how = match(arg, option);
      if (how != Match::None) {
        found = &option;
        break;
      }
    }
    if (found) {
      if (how == Match::Alone && found->takes_value) {
        if (i + 1 >= argc || !argv[i + 1]) return refuse("option '" + std::string(arg) + "' needs a value");
        ++i;
      }
      continue;
    }
    if (near_crash_reporter_argument(arg)) continue;
    if (arg.size() > 1 && arg.front() == '-') return refuse("unknown option '" + std::string(arg) + "'");
    return refuse("unexpected argument '" + std::string(arg) + "': the program opens no files or addresses");
  }
  return {};
}

}  // namespace tovrane
