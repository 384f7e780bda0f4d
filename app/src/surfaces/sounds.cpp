/*
 * Turns a sound id into a theme event and hands it to the player, reducing the player's answer to
 * success or failure. Two entry points sit on top: the notification one obeys the sound switch and
 * only logs a failure, while the preview one ignores the switch and returns the failure. Both stop
 * at an empty id or "none" before the lookup, which would otherwise answer with the chime.
 */
#include "surfaces/sounds.h"

#include "logging/logging.h"
#include "settings/settings_store.h"

#include <string>

namespace tovrane {

// The "none" row matches its id but has no event, so the search runs on and ends at the fallback.
// That fallback is row 1 of the table, the chime, so reordering the rows changes it.
std::string_view theme_event_for(std::string_view sound_id) {
  for (const auto& choice : kSoundChoices) {
    if (choice.id == sound_id && !choice.theme_event.empty()) return choice.theme_event;
  }
  return kSoundChoices[1].theme_event;
}

shell::Status play_system_sound(platform::SoundPlayer& player, std::string_view sound_id,
                                std::uint32_t volume_percent) {
  const std::string_view event = theme_event_for(sound_id);
  if (volume_percent == 0) {
    log::debug(kSoundLogTarget, "Sound volume is 0; nothing played", {{"sound_id", sound_id}});
    return shell::success();
  }
  const platform::SoundPlayResult r = player.play_event(event, volume_percent);
  switch (r.status) {
    case platform::SoundPlayResult::Status::Played:
      log::debug(kSoundLogTarget, "Played system sound", {{"sound_id", sound_id}, {"system_sound", event}});
      return shell::success();
    case platform::SoundPlayResult::Status::NoOutput:
      log::warn(kSoundLogTarget, "No sound output available; sound not played",
                {{"sound_id", sound_id}, {"system_sound", event}, {"error", r.detail}});
      return shell::success();
    // Leaves the switch for the shared failure path below.
    case platform::SoundPlayResult::Status::Failed:
      break;
  }
  log::warn(kSoundLogTarget, "Could not play sound",
            {{"sound_id", sound_id}, {"system_sound", event}, {"error", r.detail}});
  return shell::Status::failure("Could not play sound: " + std::string(sound_id));
}

// Both the state and its settings store may be null. The settings are read on each call.
void play_notification_sound(const AppState* state, platform::SoundPlayer& player, std::string_view sound_id) {
  if (!state || !state->settings) return;
  const settings::AppSettings s = settings::current_settings(*state->settings);
  if (!s.sound_enabled || sound_id.empty() || sound_id == "none") return;
  if (auto played = play_system_sound(player, sound_id, s.sound_volume); !played) {
    log::debug("tovrane_lib", "Failed to play notification sound", {{"error", played.error()}, {"sound_id", sound_id}});
  }
}

void play_notification_sound(const AppHandle& app, std::string_view sound_id) {
  // The local holds the state for the whole call, since the other overload takes only a bare
  // pointer and treats null as silence.
  const auto state = app.state();
  play_notification_sound(state.get(), *platform::system_sound_player(), sound_id);
}

nlohmann::ordered_json available_sounds_json() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // As the list is an array, the braces append one inner array, such as ["chime","Chime"].
  for (const auto& choice : kSoundChoices) list.push_back({choice.id, choice.display_name});
  return list;
}

shell::Status preview_sound(const AppState& state, platform::SoundPlayer& player, std::string_view sound_id) {
  if (sound_id.empty() || sound_id == "none") return shell::success();
  // Without a settings store the preview plays at full volume; a stored volume of 0 succeeds
  // without a sound.
  const std::uint32_t volume = state.settings ? settings::current_settings(*state.settings).sound_volume : 100;
  return play_system_sound(player, sound_id, volume);
}

}  // namespace tovrane
