#pragma once
// Short system sounds, played by the desktop's sound theme (freedesktop sound-theme event ids
// such as "dialog-information"). Playing never waits for the sound to end. Each platform
// supplies its own player (libcanberra on Linux; on Windows the system sound of the same
// meaning, platform/windows/sound_win32.h); tests use a recording one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovrane::platform {

struct SoundPlayResult {
  enum class Status {
    Played,
    // Nothing to play on: no sound server or output device. Not the caller's problem.
    NoOutput,
    // The sound itself could not be played (unknown event id, unreadable theme file, ...).
    Failed,
  };
  Status status = Status::Played;
  std::string detail;  // the player's own words, for the log
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts the theme sound `event_id` at `volume_percent` (0 to 100) of full level and returns
  // without waiting for it to finish.
  virtual SoundPlayResult play_event(std::string_view event_id, std::uint32_t volume_percent) = 0;
};

// The process-wide player of this desktop. Never null.
std::shared_ptr<SoundPlayer> system_sound_player();
// A player of its own, with its own connection to the sound server.
std::shared_ptr<SoundPlayer> make_system_sound_player();

}  // namespace tovrane::platform
