#pragma once
// System sounds on Windows: each sound-theme event of platform/sound.h plays the Windows system
// sound alias of the same meaning (PlaySoundW with SND_ALIAS | SND_ASYNC), at the system's own
// volume. The calls into the system are a parameter so that tests can see what is asked of it.
#include "platform/sound.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

namespace tovrane::platform {

// The alias played for a sound-theme event; any event without one of its own plays the
// default sound.
std::wstring_view windows_sound_alias(std::string_view event_id);

struct Win32SoundCalls {
  std::function<BOOL(const wchar_t* sound, HMODULE module, DWORD flags)> play_sound;
  // The number of audio outputs; none tells "no output" from a failed sound.
  std::function<UINT()> output_devices;
};
// The real calls: PlaySoundW and waveOutGetNumDevs.
Win32SoundCalls system_sound_calls();

std::shared_ptr<SoundPlayer> make_win32_sound_player(Win32SoundCalls calls);

}  // namespace tovrane::platform
