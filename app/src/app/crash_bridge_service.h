#pragma once
// The pages' crash-report bridge as a shell service: "crash-report" with the operations
// "envelope" ({envelope}) and "breadcrumb" ({breadcrumb}), registered only when a
// crash-reporting client runs.
#include "app/page_services.h"
#include "diagnostics/page_crash_bridge.h"

#include <memory>

namespace tovrane {

// The service's handler around a bridge.
shell::ServiceHandler crash_report_service(std::shared_ptr<crash::PageCrashBridge> bridge);
// The installer start-up runs when a crash-reporting client exists; the bridge asks `client`
// for the running client at every hand-over.
CrashBridgeInstaller page_crash_bridge_installer(std::function<std::shared_ptr<crash::Client>()> client);

}  // namespace tovrane
