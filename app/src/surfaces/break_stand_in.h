#pragma once
// A running break kept in front of the user when its pages cannot show it: the page host that
// draws the overlays or the light card hung, died, cannot start or has not drawn them yet. The
// break's windows then should be on screen but are not; after a moment of that the main process
// draws the break itself (the shell's native layer, with the break and its time left, redrawn as
// the time runs), until a page window of the break is on screen again or the break is over.
//
// Every look at the screen and every drawing happens on the main thread, where the shell answers
// at once; the runtime's worker only posts them there and never waits for their outcome. The
// waits that bring a look come from a clock of their own, so a break step held up on the main
// thread or the page host cannot hold up the watch over it, and neither can the timer's ticks.
//
// A surface request still waiting for its page counts as fallen back once the layer is on the
// screen, and only then.
#include "context/app_handle.h"
#include "context/break_surface_intent.h"
#include "runtime/clock.h"
#include "shell/native_overlays.h"
#include "timer/break_scheduler_types.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

// How long a break's windows have, from the moment they are asked for, to reach the screen: a
// page host that answers shows a window within moments.
inline constexpr std::chrono::milliseconds kBreakStandInFirst{1000};
// How long windows that were on screen may be off it before the break is drawn without them: a
// page host started again shows them within about a second and a half.
inline constexpr std::chrono::milliseconds kBreakStandInAfter{3000};

// "Short break: 4:05 left", in the user's language.
std::string break_stand_in_text(std::string_view locale, BreakType kind, std::uint32_t remaining_seconds);

// Runs `fn` once `wait` has passed, on a thread that no step of a break waits on (neither the
// runtime's worker nor the main thread).
using BreakStandInTimer = std::function<void(std::chrono::milliseconds wait, std::function<void()> fn)>;
// The program's: one thread of its own for every wait, started with the first.
BreakStandInTimer program_break_stand_in_timer();

class BreakStandIn {
 public:
  explicit BreakStandIn(BreakStandInTimer timer, std::chrono::milliseconds after = kBreakStandInAfter,
                        std::chrono::milliseconds first = kBreakStandInFirst)
      : timer_(std::move(timer)), after_(after), first_(first) {}

  // Any thread, right before a break's windows are asked for: from now they have `first` to
  // reach the screen, and a look comes then whatever the asking waits for.
  void arm(const AppHandle& app);
  // Any thread: a look at the break as the timer has it now, on the main thread. Where the page
  // host does not answer, windows that are off the screen are not waited for.
  void look_soon(const AppHandle& app);
  // Any thread (the timer listener, with every state it acts on; `now` is real time, the
  // listener's wall clock, whatever the schedule's pace): a look at the break in that state.
  void review(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now);
  bool shown() const { return shown_; }
  // On the main thread: a window that was on screen is gone with its page host (it died, or is
  // about to be ended). When it is one of the running break's, the break is drawn at once, so the
  // screen stays covered while another host makes its windows again; the looks that follow keep
  // it up until one of them is on screen.
  void window_left_screen(const AppHandle& app, std::string_view label);

 private:
  // The rest runs on the main thread.
  void look(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now);
  void look_at(const AppHandle& app, runtime::UnixNanos now);
  // A look at `at`, brought by the timer.
  void watch_until(const AppHandle& app, runtime::UnixNanos at);
  void take_down(const AppHandle& app, std::string_view why);
  // Draws the break on every monitor.
  shell::Status draw(const AppHandle& app, const AppState& state, BreakType kind, std::uint32_t remaining_seconds);
  // Says that the break is drawn without its windows; a request still waiting for its page has
  // fallen back to this.
  void note_drawn(const AppHandle& app, AppState& state, BreakType kind, const ActiveBreakSurfaceIntent& intent,
                  const std::vector<std::string>& windows, std::chrono::milliseconds off_for);

  BreakStandInTimer timer_;
  std::chrono::milliseconds after_;
  std::chrono::milliseconds first_;
  // The break looked after (its surface token), whether its windows have been on screen since
  // they were asked for, since when they are off it, and the look asked of the timer.
  std::optional<std::string> break_;
  bool seen_ = false;
  std::optional<runtime::UnixNanos> off_screen_since_;
  std::optional<runtime::UnixNanos> watched_until_;
  std::atomic<bool> shown_{false};
  // What is on screen while shown.
  std::vector<shell::NativeOverlayRect> drawn_rects_;
  std::string drawn_text_;
  // The state of the review that waits for the main thread.
  struct Review {
    TimerState latest;
    runtime::UnixNanos now;
  };
  std::mutex review_mutex_;
  std::optional<Review> review_;
  // Something is kept for a break: a look is wanted even once the timer has left it.
  std::atomic<bool> engaged_{false};
};

}  // namespace tovrane
