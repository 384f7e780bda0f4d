/*
 * Sets an environment variable through the C runtime only when getenv finds none there.
 */
#include <windows.h>

#include <cstdlib>

#include "files/environment.h"

namespace tovrane::platform {

void set_environment_if_unset(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str()) == nullptr) _putenv_s(name.c_str(), value.c_str());
}

}  // namespace tovrane::platform
