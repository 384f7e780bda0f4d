#pragma once
// The process's environment variables.
#include <string>

namespace tovrane::platform {

// Sets `name` to `value` unless it is already set, even to the empty text.
void set_environment_if_unset(const std::string& name, const std::string& value);

}  // namespace tovrane::platform
