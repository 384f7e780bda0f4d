// The settings page's sound choices and their preview; the bodies are the sound module's.
#include "commands/groups.h"
#include "surfaces/sounds.h"

namespace tovrane::commands {

void register_sound_commands(CommandTable& t, std::shared_ptr<const CommandServices> services) {
  // S: none -> [[id, name], ...]
  t.add_sync("get_available_sounds", []() -> Outcome<nlohmann::ordered_json> { return available_sounds_json(); });
  // S: state, "soundId" text -> null. Plays whatever the sound switch and volume say.
  t.add_sync("preview_sound", [services](AppState& s, std::string& sound_id) -> Outcome<void> {
    return preview_sound(s, *services->sound_player(), sound_id);
  }, state, arg<std::string>("soundId"));
}

}  // namespace tovrane::commands
