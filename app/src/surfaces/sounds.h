#pragma once
// The program's sounds: each sound choice of the settings is a small id that names one sound
// of the desktop's sound theme. The program ships no audio of its own. The table below is the
// one place that maps ids to theme sounds.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "platform/sound.h"
#include "shell/host.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tovrane {

inline constexpr std::string_view kSoundLogTarget = "tovrane_lib::sound";

struct SoundChoice {
  std::string_view id;
  std::string_view display_name;
  // The freedesktop sound-theme event played; empty for "none".
  std::string_view theme_event;
};

// In the order the settings page lists them.
inline constexpr std::array<SoundChoice, 6> kSoundChoices{{
    {"none", "None", ""},
    {"chime", "Chime", "complete"},
    {"bell", "Bell", "message-new-instant"},
    {"ping", "Ping", "dialog-information"},
    {"pop", "Pop", "dialog-warning"},
    {"soft", "Soft", "dialog-error"},
}};

// The theme sound an id plays. Ids are compared exactly; any other text, "none" included when
// it reaches the player, plays the chime's sound.
std::string_view theme_event_for(std::string_view sound_id);

// Plays one sound at the given volume (percent; 0 plays nothing) without waiting for it. A
// desktop without sound output is a warning in the log, not a failure; a sound that cannot be
// played fails with "Could not play sound: {sound_id}".
shell::Status play_system_sound(platform::SoundPlayer& player, std::string_view sound_id,
                                std::uint32_t volume_percent);

// The gated player of the surfaces: silent without the application state, with sounds switched
// off, or for an empty id or "none"; otherwise plays at the settings' volume. Never fails.
void play_notification_sound(const AppState* state, platform::SoundPlayer& player, std::string_view sound_id);
// The same with this desktop's player and the application's state.
void play_notification_sound(const AppHandle& app, std::string_view sound_id);

// [["none","None"],["chime","Chime"],...]: the body of "get_available_sounds".
nlohmann::ordered_json available_sounds_json();

// The body of "preview_sound": an empty id or "none" succeeds silently; any other id plays at
// the settings' volume whether or not sounds are switched on.
shell::Status preview_sound(const AppState& state, platform::SoundPlayer& player, std::string_view sound_id);

}  // namespace tovrane
