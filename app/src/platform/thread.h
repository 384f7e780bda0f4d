#pragma once
// A thread of the program's own size and name, for work that needs more stack than the
// system gives the main thread's children by default.
#include <cstddef>
#include <functional>

namespace tovrane::platform {

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and waits for it to end.
// False, with `body` never run, when the system cannot make such a thread.
bool run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace tovrane::platform
