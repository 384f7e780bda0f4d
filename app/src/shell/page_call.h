#pragma once
// One call from a page, as the bridge hands it to the back end, and the one-shot answer to it.
// No Qt here, so the dispatcher and the shell's services can be tested without a web view.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tovrane::shell {

// Settles the page's pending call exactly once: the first answer wins and every later one is
// dropped. An answer may be given from any thread. A responder dropped without an answer
// rejects the call, so a page never waits forever.
class Responder {
 public:
  // Receives (true, JSON text of the value) for a success and (false, JSON text of a string)
  // for a failure.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  ~Responder() { reject("the command ended without an answer"); }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Each returns false when the call was already answered.
  // A value already written as JSON text (records keep their declared key order this way).
  bool resolve_json_text(std::string json_text) { return settle(true, std::move(json_text)); }
  bool resolve(const nlohmann::ordered_json& value) { return settle(true, dump(value)); }
  bool resolve(const nlohmann::json& value) { return settle(true, dump(value)); }
  bool resolve_null() { return settle(true, "null"); }
  bool reject(std::string_view message) { return settle(false, dump(nlohmann::json(std::string(message)))); }
  bool answered() const { return answered_.load(); }

 private:
  template <class J>
  static std::string dump(const J& v) {
    return v.dump(-1, ' ', false, J::error_handler_t::replace);
  }
  bool settle(bool ok, std::string text) {
    if (answered_.exchange(true)) return false;
    if (sink_) sink_(ok, std::move(text));
    sink_ = nullptr;
    return true;
  }
  std::atomic<bool> answered_{false};
  Sink sink_;
};

// The arguments as the page sent them: a JSON value, or raw bytes (never read as JSON).
struct PageArgs {
  nlohmann::json value = nlohmann::json::object();
  bool bytes = false;
  // Why the page's JSON text could not be read (the value is then null); empty when it could.
  std::string error;
};

struct PageCall {
  std::string label;  // the calling window, as the shell knows it; never taken from the page
  std::string name;   // the command name exactly as the page wrote it
  PageArgs args;
  std::shared_ptr<Responder> responder;
};

// Handles one page call whose name is not a shell-service call. Returns false when the name is
// unknown; the shell then rejects the call with "Command {name} not found".
using CommandHandler = std::function<bool(PageCall call)>;
// Handles one call of a shell service ("plugin:<service>|<operation>") that the permission set
// allows for the calling window.
using ServiceHandler = std::function<void(const std::string& operation, PageCall call)>;
// Serves one call of a shell service. Arguments other than an object of named values are refused
// before the service sees them, and whatever the service throws becomes the call's rejection:
// no page input ends the process.
void serve_service_call(const ServiceHandler& handler, const std::string& operation, PageCall call);
// Says whether the window may use this service operation.
using PermissionCheck = std::function<bool(const std::string& label, const std::string& service,
                                           const std::string& operation)>;

}  // namespace tovrane::shell
