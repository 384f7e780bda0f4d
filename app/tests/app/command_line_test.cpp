// The application role's command line: what starts the program, what is answered at once and
// what is refused.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tovrane {
namespace {

using Action = CommandLineAnswer::Action;

CommandLineAnswer read(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/tovrane");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return read_command_line(static_cast<int>(args.size()), argv.data());
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

TEST(CommandLine, StartsAnswersOrRefuses) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string says;  // a part of the text printed
  };
  const Case cases[] = {
      {{}, Action::Run, ""},
      {{"--minimized"}, Action::Run, ""},
      // The toolkit's spellings of the options the program reads before the toolkit starts.
      {{"-platform", "xcb"}, Action::Run, ""},
      {{"--platform", "xcb"}, Action::Run, ""},
      {{"--platform=xcb"}, Action::Run, ""},
      {{"-display", ":3", "--minimized"}, Action::Run, ""},
      {{"--display=:3"}, Action::Run, ""},
      {{"-session", "10abcd"}, Action::Run, ""},
      // A platform the program cannot use is its start-up's to refuse, with its own reason.
      {{"-platform", "wayland"}, Action::Run, ""},
      {{"--help"}, Action::Print, "Usage: tovrane [OPTION]..."},
      {{"--version"}, Action::Print, std::string("tovrane ") + TOVRANE_VERSION + "\n"},
      {{"--minimized", "--version"}, Action::Print, "tovrane "},
      {{"--help", "--no-such-option"}, Action::Print, "Usage:"},
      {{"--no-such-option", "--help"}, Action::Refuse, "tovrane: unknown option '--no-such-option'\n"},
      {{"-h"}, Action::Refuse, "unknown option '-h'"},
      {{"--help=all"}, Action::Refuse, "unknown option '--help=all'"},
      {{"-minimized"}, Action::Refuse, "unknown option '-minimized'"},
      {{"--minimized=yes"}, Action::Refuse, "unknown option '--minimized=yes'"},
      {{"-style", "fusion"}, Action::Refuse, "unknown option '-style'"},
      // Near misses of the crash reporter's argument select no role: the application starts.
      {{"--crash-reporter-server"}, Action::Run, ""},
      {{"--CRASH-REPORTER-SERVER=x"}, Action::Run, ""},
      {{" --crash-reporter-server=x"}, Action::Run, ""},
      {{"--crash-reporter"}, Action::Refuse, "unknown option '--crash-reporter'"},
      {{"-platform"}, Action::Refuse, "option '-platform' needs a value"},
      {{"--minimized", "--display"}, Action::Refuse, "option '--display' needs a value"},
      {{"notes.txt"}, Action::Refuse, "unexpected argument 'notes.txt'"},
      {{"-"}, Action::Refuse, "unexpected argument '-'"},
      {{"--minimized", "tovrane://app/settings"}, Action::Refuse, "unexpected argument"},
  };
  for (const auto& c : cases) {
    const CommandLineAnswer answer = read(c.args);
    EXPECT_EQ(answer.action, c.action) << joined(c.args);
    EXPECT_NE(answer.text.find(c.says), std::string::npos) << joined(c.args) << " says: " << answer.text;
    if (c.action == Action::Refuse) {
      EXPECT_NE(answer.text.find("Try 'tovrane --help'"), std::string::npos) << joined(c.args);
    }
  }
}

// Every option line of the help names something the program takes, so the help cannot offer
// what the program would refuse.
TEST(CommandLine, EveryOptionTheHelpNamesIsTaken) {
  std::istringstream help(command_line_help());
  std::string line;
  int options = 0;
  while (std::getline(help, line)) {
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> args;
    std::string word;
    words >> word;
    args.push_back(word);
    // A value in capitals or a literal one ("-platform xcb") follows an option that takes one.
    if (words >> word && (word == "xcb" || word == "DISPLAY")) args.push_back(word == "xcb" ? "xcb" : ":0");
    const CommandLineAnswer answer = read(args);
    EXPECT_NE(answer.action, Action::Refuse) << line << ": " << answer.text;
    ++options;
  }
  EXPECT_EQ(options, 5) << command_line_help();
}

}  // namespace
}  // namespace tovrane
