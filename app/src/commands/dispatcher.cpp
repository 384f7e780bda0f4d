/*
 * Holds the parts of the dispatcher that need no templates: the rejection texts, the table's
 * insertion and lookup, and the hand-over of a page call to its registered runner. The runner,
 * built in the header, obtains the parameters and answers the page.
 */
#include "commands/dispatcher.h"

#include "logging/logging.h"

namespace tovrane::commands {

// The indexes are explicit because the key is printed first: "postpone_break" and "seconds" give
// "invalid args `seconds` for command `postpone_break`: ...".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{1}` for command `{0}`: command {0} missing required key {1}", command, key);
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{1}` for command `{0}`: {2}", command, key, reason);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format(
      "invalid args `{1}` for command `{0}`: command {0} expected a value for key {1} but the IPC call used a "
      "bytes payload",
      command, key);
}

std::string state_unmanaged_text(std::string_view command) {
  return fmt::format(
      "invalid args `state` for command `{}`: the application state has not been put under management yet",
      command);
}

namespace detail {

void report_body_exception(std::string_view command, shell::Responder& responder, std::exception_ptr error) {
  std::string what = "the command failed unexpectedly";
  try {
    // Rethrowing is the way to read an exception_ptr's message; anything not derived from
    // std::exception keeps the default text.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::error("tovrane_lib::commands", "Command body threw", {{"command", std::string(command)}, {"error", what}});
  responder.reject(what);
}

}  // namespace detail

void CommandTable::add(std::string name, Kind kind, Runner run) {
  // Registering a name again replaces the whole entry, parameter list included.
  entries_.insert_or_assign(std::move(name), Entry{kind, std::move(run)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

bool invoke_dispatcher(const CommandTable& table, const AppHandle& app, shell::PageCall call) {
  const CommandTable::Entry* entry = table.find(call.name);
  if (!entry) return false;
  // The call is moved away here, so its name must be looked up before this.
  entry->run(app, std::move(call));
  return true;
}

}  // namespace tovrane::commands
