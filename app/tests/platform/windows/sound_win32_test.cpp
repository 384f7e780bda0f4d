// The Windows sound player: which system sound each theme event asks for and how, and what a
// refusal from the system means.
#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <string>
#include <vector>

#include "platform/windows/sound_win32.h"

namespace tovrane::platform {
namespace {

// Runs the Windows sound player against hooks that record each request instead of playing it.
// RecordingSystem supplies both hooks: one notes the arguments and returns the preset answer, the
// other reports the number of outputs. Tests set those fields, call play_event and compare the
// status and the recorded calls. The last test uses the process-wide player and the real system.
struct PlayCall {
  std::wstring sound;
  HMODULE module;
  DWORD flags;
};

// The hooks capture this, so the object must stay in place and outlive the player; the tests
// declare it first. Changes to answer or outputs therefore reach a player already made.
struct RecordingSystem {
  std::vector<PlayCall> calls;
  BOOL answer = TRUE;
  UINT outputs = 1;
  Win32SoundCalls hooks() {
    return {[this](const wchar_t* sound, HMODULE module, DWORD flags) {
              calls.push_back({sound, module, flags});
              return answer;
            },
            [this] { return outputs; }};
  }
};

TEST(Win32Sound, EachThemeEventPlaysItsSystemAliasAsynchronously) {
  const struct {
    const char* event;
    const wchar_t* alias;
  } cases[] = {
      {"complete", L"SystemDefault"},
      {"message-new-instant", L"SystemNotification"},
      {"dialog-information", L"SystemAsterisk"},
      {"dialog-warning", L"SystemExclamation"},
      {"dialog-error", L"SystemHand"},
      {"bell", L"SystemDefault"},
      {"Dialog-Warning", L"SystemDefault"},
      {"", L"SystemDefault"},
  };
  // Names match by exact case: "dialog-warning" gives SystemExclamation, but "Dialog-Warning"
  // falls back to SystemDefault, as the empty name does. A fresh recorder per case keeps the call
  // count at one.
  for (const auto& c : cases) {
    RecordingSystem system;
    auto player = make_win32_sound_player(system.hooks());
    const SoundPlayResult r = player->play_event(c.event, 40);
    EXPECT_EQ(r.status, SoundPlayResult::Status::Played) << c.event;
    ASSERT_EQ(system.calls.size(), 1u) << c.event;
    EXPECT_EQ(system.calls[0].sound, c.alias) << c.event;
    EXPECT_EQ(system.calls[0].module, nullptr);
    EXPECT_EQ(system.calls[0].flags, static_cast<DWORD>(SND_ALIAS | SND_ASYNC)) << "never waits for the sound";
  }
}

TEST(Win32Sound, ARefusalWithoutAnyOutputIsNoOutputElseAFailure) {
  RecordingSystem system;
  system.answer = FALSE;
  system.outputs = 0;
  auto player = make_win32_sound_player(system.hooks());
  EXPECT_EQ(player->play_event("dialog-information", 100).status, SoundPlayResult::Status::NoOutput);
  // Same player, same refusal: only the output count changes, from 0 to 2, and that turns NoOutput
  // into Failed with a detail text.
  system.outputs = 2;
  const SoundPlayResult failed = player->play_event("dialog-information", 100);
  EXPECT_EQ(failed.status, SoundPlayResult::Status::Failed);
  EXPECT_FALSE(failed.detail.empty());
}

TEST(Win32Sound, TheSystemPlayerHandsTheSoundToTheSystemAndReturns) {
  auto player = system_sound_player();
  ASSERT_TRUE(player);
  EXPECT_EQ(player, system_sound_player()) << "one player for the process";
  const ULONGLONG before = GetTickCount64();
  const SoundPlayResult r = player->play_event("dialog-information", 100);
  // A machine without a sound device may answer NoOutput, so only Failed counts against the
  // player.
  EXPECT_NE(r.status, SoundPlayResult::Status::Failed) << r.detail;
  EXPECT_LT(GetTickCount64() - before, 2000u) << "playing is asynchronous";
}

}  // namespace
}  // namespace tovrane::platform
