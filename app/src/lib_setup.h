#pragma once
// The set-up hook: runs once on the main thread when the event loop is ready and the declared
// window exists. It builds the application state from the services that exist and puts it
// under the application's management.
#include "app_handle.h"
#include "shell/host.h"

namespace tovrane {

// Success, or the error that ends start-up.
shell::Status setup_app(const AppHandle& app);

}  // namespace tovrane
