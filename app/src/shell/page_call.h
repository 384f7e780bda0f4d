#pragma once
// One call from a page, as the bridge hands it to the back end, and the one-shot answer to it.
// No Qt here, so the dispatcher and the shell's services can be tested without a web view.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tovrane::shell {

// Settles the page's pending call exactly once: the first answer wins and every later one is
// dropped. An answer may be given from any thread. A responder dropped without an answer
// rejects the call, so a page never waits forever.
class Responder {
 public:
  // Receives (true, value) for a success and (false, "text") for a failure.
  using Sink = std::function<void(bool ok, nlohmann::json value)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  ~Responder() { settle(false, "the command ended without an answer"); }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // False when the call was already answered.
  bool resolve(nlohmann::json value) { return settle(true, std::move(value)); }
  bool reject(std::string message) { return settle(false, nlohmann::json(std::move(message))); }
  bool answered() const { return answered_.load(); }

 private:
  bool settle(bool ok, nlohmann::json value) {
    if (answered_.exchange(true)) return false;
    if (sink_) sink_(ok, std::move(value));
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
// Says whether the window may use this service operation.
using PermissionCheck = std::function<bool(const std::string& label, const std::string& service,
                                           const std::string& operation)>;

}  // namespace tovrane::shell
