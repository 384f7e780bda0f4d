#pragma once
// What the break windows need from outside: time, randomness and the neighbours they call. Start-up
// builds it once (surfaces/break_windows.h, program_break_windows_environment) into the
// application's services; tests build their own.
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/required.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tovrane {

class AppHandle;

struct BreakWindowsEnvironment {
  // An asynchronous wait (the acknowledgement watchdog, the pre-break re-placement, the badge
  // follower's period).
  Required<std::function<runtime::Task<void>(std::chrono::milliseconds)>> sleep;
  // A wait that blocks the caller (the pause between closing a card and building its successor).
  Required<std::function<void(std::chrono::milliseconds)>> pause;
  // The wall clock of the pre-break deadline.
  Required<std::shared_ptr<const runtime::WallClock>> wall_clock;
  // A random 64-bit value (the "random" break theme).
  Required<std::function<std::uint64_t()>> random_u64;
  // Plays a sound by its settings id ("soft", "chime", ...), honouring the sound settings.
  Required<std::function<void(const AppHandle&, std::string_view sound_id)>> play_sound;
  // The native cursor badge, where one is drawn: start and stop (main thread), move it next to
  // the pointer (main thread), whether it is wanted now (any thread), and the native pre-break
  // toast's hide (main thread). Where the shell draws none, they do nothing and the badge is
  // never active.
  Required<std::function<void()>> start_native_cursor_badge;
  Required<std::function<void()>> stop_native_cursor_badge;
  Required<std::function<void()>> follow_native_cursor_badge;
  Required<std::function<bool()>> native_cursor_badge_active;
  Required<std::function<void()>> hide_native_prebreak_toast;
};

}  // namespace tovrane
