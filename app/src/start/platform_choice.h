#pragma once
// The toolkit platform the program shows its windows through: X11 (xcb) only, through Xwayland on
// a Wayland session. The overlays must be placed, kept above the others and shown without focus,
// which a Wayland client cannot ask for, and this system's toolkit may have no Wayland platform
// at all (it aborts when told to load one it lacks).
#include <optional>
#include <string>

#include "runtime/result.h"

namespace tovrane::shell {

struct PlatformChoice {
  // What QT_QPA_PLATFORM is to hold from now on; empty when it stays as it is.
  std::string set_to;
  // A failure text when the program cannot run on what was asked.
  std::string error;
};

// From the platform given on the command line (-platform NAME), if any, and QT_QPA_PLATFORM, if
// set: Wayland in the variable gives way to X11; a command line that names another platform
// than X11, or a variable that names one that is neither X11 nor Wayland, is an error.
PlatformChoice decide_platform(const std::optional<std::string>& argument,
                               const std::optional<std::string>& environment);

// Decides for this process (its arguments and environment), sets QT_QPA_PLATFORM and logs a
// Wayland request it set aside. Must run before the application is created; the page host
// inherits the choice. The failure says why the program cannot start.
runtime::Status choose_platform(int argc, char** argv);

}  // namespace tovrane::shell
