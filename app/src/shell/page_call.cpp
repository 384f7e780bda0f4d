#include "shell/page_call.h"

#include "logging/logging.h"

#include <fmt/format.h>

#include <exception>

namespace tovrane::shell {

void serve_service_call(const ServiceHandler& handler, const std::string& operation, PageCall call) {
  // The bridge always sends a service its named arguments as an object; bytes, text the JSON
  // reader could not take, or a bare value are nothing a service can read.
  if (call.args.bytes || !call.args.value.is_object()) {
    std::string why = call.args.bytes                ? std::string("the call used a bytes payload")
                      : !call.args.error.empty()     ? call.args.error
                                                     : std::string("expected an object of named arguments");
    call.responder->reject(fmt::format("invalid args for {}: {}", call.name, why));
    return;
  }
  const std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.name;
  try {
    handler(operation, std::move(call));
  } catch (...) {
    // Whatever a page sent, it never ends the process: the call fails instead.
    std::string what = "the call failed unexpectedly";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error("tovrane_lib::shell", "A page service threw", {{"call", name}, {"error", what}});
    responder->reject(what);
  }
}

}  // namespace tovrane::shell
