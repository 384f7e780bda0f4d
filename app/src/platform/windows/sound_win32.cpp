/*
 * Plays theme events as Windows system sounds. An event id is looked up in a fixed table, and the
 * alias found there goes to the play call that the player holds. The audio outputs are counted
 * only after that call has failed, to choose between the two error results. One player, built on
 * the real calls, is shared by the whole process.
 */
#include "platform/windows/sound_win32.h"

#include <mmsystem.h>

#include <array>
#include <string>
#include <utility>

namespace tovrane::platform {

namespace {

struct AliasOf {
  std::string_view event_id;
  std::wstring_view alias;
};
// The Windows sounds that carry the same meaning as the theme events.
constexpr std::array<AliasOf, 5> kAliases{{
    {"complete", L"SystemDefault"},
    {"message-new-instant", L"SystemNotification"},
    {"dialog-information", L"SystemAsterisk"},
    {"dialog-warning", L"SystemExclamation"},
    {"dialog-error", L"SystemHand"},
}};

class Win32SoundPlayer final : public SoundPlayer {
 public:
  explicit Win32SoundPlayer(Win32SoundCalls calls) : calls_(std::move(calls)) {}

  // System sounds play at the system's volume; the volume asked for has no say here.
  SoundPlayResult play_event(std::string_view event_id, std::uint32_t) override {
    // Copied into a string because the play call needs a terminating null, which a view does not
    // promise.
    const std::wstring alias(windows_sound_alias(event_id));
    // SND_ASYNC returns without waiting for the sound to end, so Played means started, not
    // finished.
    if (calls_.play_sound(alias.c_str(), nullptr, SND_ALIAS | SND_ASYNC)) return {SoundPlayResult::Status::Played, {}};
    if (calls_.output_devices() == 0) return {SoundPlayResult::Status::NoOutput, "no audio output device"};
    return {SoundPlayResult::Status::Failed, "PlaySoundW failed"};
  }

 private:
  Win32SoundCalls calls_;
};

}  // namespace

std::wstring_view windows_sound_alias(std::string_view event_id) {
  for (const auto& a : kAliases) {
    if (a.event_id == event_id) return a.alias;
  }
  // The fallback is the first row, so the default sound must stay at the top of the table.
  return kAliases[0].alias;
}

Win32SoundCalls system_sound_calls() {
  return {[](const wchar_t* sound, HMODULE module, DWORD flags) { return PlaySoundW(sound, module, flags); },
          [] { return waveOutGetNumDevs(); }};
}

std::shared_ptr<SoundPlayer> make_win32_sound_player(Win32SoundCalls calls) {
  return std::make_shared<Win32SoundPlayer>(std::move(calls));
}

std::shared_ptr<SoundPlayer> make_system_sound_player() { return make_win32_sound_player(system_sound_calls()); }

std::shared_ptr<SoundPlayer> system_sound_player() {
  static const std::shared_ptr<SoundPlayer> player = make_system_sound_player();
  return player;
}

}  // namespace tovrane::platform
