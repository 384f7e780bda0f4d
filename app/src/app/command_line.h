#pragma once
// The application role's command line, read before anything else starts (no display, no log, no
// files): --help and --version are answered at once, and an argument the program does not take is
// refused, rather than starting the whole program past it.
#include <string>
#include <string_view>

namespace tovrane {

struct CommandLineAnswer {
  enum class Action {
    Run,     // start the application
    Print,   // write `text` to standard output and end with status 0
    Refuse,  // write `text` to standard error and end with kCommandLineErrorStatus
  };
  Action action = Action::Run;
  std::string text;
};

// The conventional status of a command-line error.
inline constexpr int kCommandLineErrorStatus = 2;

// Reads the arguments after the program path in order; the first --help, --version or argument
// the program does not take decides. The executable's other roles are chosen before this.
CommandLineAnswer read_command_line(int argc, const char* const* argv);

// The text --help prints.
std::string command_line_help();

}  // namespace tovrane
