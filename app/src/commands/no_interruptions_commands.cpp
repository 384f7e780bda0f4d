/*
 * Holds the mode as a flag in the shared state, which the set and toggle commands change through
 * one function. It stores the flag first, then passes the value to the tray, the pages and
 * analytics in turn.
 */
#include "commands/no_interruptions_commands.h"

#include "commands/groups.h"
#include "logging/logging.h"
#include "surfaces/page_events.h"

#include <chrono>
#include <utility>

namespace tovrane::commands {

namespace {
constexpr std::string_view kNoInterruptionsTarget = "tovrane_lib";
}  // namespace

void switch_no_interruptions(const CommandServices& services, const AppHandle& app, AppState& state, bool enabled,
                             bool toggled) {
  // The previous value is dropped, so setting the mode to what it already is still announces it
  // and sends the analytics event.
  state.no_interruptions->exchange(enabled);
  log::info(kNoInterruptionsTarget, toggled ? "No Interruptions Mode toggled" : "No Interruptions Mode set",
            {{"enabled", enabled}});
  // A tray failure is only logged: the flag is already stored, so the pages and analytics must
  // still hear of it.
  if (shell::Status updated = services.update_tray_status(app); !updated) {
    log::warn(kNoInterruptionsTarget,
              toggled ? "Failed to update tray status" : "Failed to update tray status after no_interruptions toggle",
              {{"error", updated.error()}});
  }
  page_events::emit<page_events::NoInterruptionsChanged>(app.shell(), enabled);

  nlohmann::json properties = {{"enabled", enabled}};
  const auto now = services.monotonic_clock->now();
  // When mark_no_interruptions returns no duration, the key is left out of the event, not sent as
  // null.
  if (auto lasted = mark_no_interruptions(state, enabled, now)) properties["duration_seconds"] = *lasted;
  services.analytics("no_interruptions_mode_toggled", std::move(properties));
}

void register_no_interruptions_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: state -> boolean
  t.add_sync("get_no_interruptions_mode", [](AppState& s) -> Outcome<bool> { return s.no_interruptions->load(); },
             state);
  // S: handle, state, "enabled" boolean -> null
  t.add_sync("set_no_interruptions_mode", [services](AppHandle& a, AppState& s, bool enabled) -> Outcome<void> {
    switch_no_interruptions(*services, a, s, enabled, false);
    return done();
  }, app, state, arg<bool>("enabled"));
  // S: handle, state -> boolean (the new value)
  t.add_sync("toggle_no_interruptions_mode", [services](AppHandle& a, AppState& s) -> Outcome<bool> {
    const bool enabled = !s.no_interruptions->load();
    switch_no_interruptions(*services, a, s, enabled, true);
    // The value this call stored, not a fresh read of the flag.
    return enabled;
  }, app, state);
}

}  // namespace tovrane::commands
