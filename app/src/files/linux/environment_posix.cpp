/*
 * Sets an environment variable unless it already exists, even as empty.
 */
#include "files/environment.h"

#include <cstdlib>

namespace tovrane::platform {

void set_environment_if_unset(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 0);
}

}  // namespace tovrane::platform
