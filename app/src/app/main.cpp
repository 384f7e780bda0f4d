// The process entry: the page-host or crash-reporter role when asked for on the command line,
// else the application, once its command line has been read.
#include "diagnostics/crash_reporting.h"
#include "app/command_line.h"
#include "app/entry.h"
#include "app/page_host_role.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (tovrane::selects_page_host_role(argc, argv)) return tovrane::run_page_host_role(argc, argv);
  if (tovrane::selects_crash_reporter_role(argc, argv)) {
    tovrane::crash::use_crash_reporter_role(argc, argv);
    tovrane::run_crash_reporter_child();
  }
  // Answered before any display, log or file is touched.
  const tovrane::CommandLineAnswer answer = tovrane::read_command_line(argc, argv);
  switch (answer.action) {
    case tovrane::CommandLineAnswer::Action::Print:
      std::fputs(answer.text.c_str(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case tovrane::CommandLineAnswer::Action::Refuse:
      std::fputs(answer.text.c_str(), stderr);
      return tovrane::kCommandLineErrorStatus;
    case tovrane::CommandLineAnswer::Action::Run:
      break;
  }
  return tovrane::run(argc, argv);
}
