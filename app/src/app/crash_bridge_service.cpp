/*
 * Answers the pages' "crash-report" calls: it checks the operation and its argument, then hands
 * the value to the bridge. Each call is either rejected with a reason or resolved to null.
 */
#include "app/crash_bridge_service.h"

#include <string>
#include <utility>

namespace tovrane {

shell::ServiceHandler crash_report_service(std::shared_ptr<crash::PageCrashBridge> bridge) {
  // The handler holds a share of the bridge, which therefore lives as long as the handler does.
  return [bridge](const std::string& op, shell::PageCall call) {
    const nlohmann::json& args = call.args.value;
    const bool envelope = op == "envelope";
    if (!envelope && op != "breadcrumb") {
      call.responder->reject("crash-report." + op + " is not supported");
      return;
    }
    const char* key = envelope ? "envelope" : "breadcrumb";
    // Tested before args.at(key) below, which would throw for a missing key.
    if (call.args.bytes || !args.is_object() || !args.contains(key)) {
      call.responder->reject(std::string("crash-report.") + op + " needs {" + key + "}");
      return;
    }
    const runtime::Status handed =
        envelope ? bridge->forward_envelope(args.at(key)) : bridge->add_breadcrumb(args.at(key));
    if (!handed) {
      call.responder->reject(handed.error());
    } else {
      call.responder->resolve_null();
    }
  };
}

CrashBridgeInstaller page_crash_bridge_installer(std::function<std::shared_ptr<crash::Client>()> client) {
  return [client = std::move(client)](const RegisterService& register_service, const AppHandle&) {
    register_service("crash-report", crash_report_service(std::make_shared<crash::PageCrashBridge>(client)));
  };
}

}  // namespace tovrane
