// The process entry: the page-host or crash-reporter role when asked for on the command line,
// else the application.
#include "diagnostics/crash_reporting.h"
#include "app/entry.h"
#include "app/page_host_role.h"

int main(int argc, char** argv) {
  if (tovrane::selects_page_host_role(argc, argv)) return tovrane::run_page_host_role(argc, argv);
  if (tovrane::selects_crash_reporter_role(argc, argv)) {
    tovrane::crash::use_crash_reporter_role(argc, argv);
    tovrane::run_crash_reporter_child();
  }
  return tovrane::run(argc, argv);
}
