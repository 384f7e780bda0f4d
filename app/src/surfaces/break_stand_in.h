#pragma once
// A running break kept in front of the user when its pages cannot show it: the page host that
// draws the overlays or the light card hung, died or cannot start. The break's windows then
// should be on screen but are not; after a few seconds of that the main process draws the break
// itself (the shell's native layer, with the break and its time left, redrawn as the time runs),
// until a page window of the break is on screen again or the break is over.
//
// A surface request still waiting for its page counts as fallen back once the layer is on the
// screen, and only then.
#include "context/app_handle.h"
#include "context/break_surface_intent.h"
#include "runtime/clock.h"
#include "timer/break_scheduler_types.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane {

// How long a break's windows may be off the screen before the break is drawn without them: a
// page host started again shows them within about a second and a half.
inline constexpr std::chrono::milliseconds kBreakStandInAfter{3000};

// "Short break: 4:05 left", in the user's language.
std::string break_stand_in_text(std::string_view locale, BreakType kind, std::uint32_t remaining_seconds);

class BreakStandIn {
 public:
  explicit BreakStandIn(std::chrono::milliseconds after = kBreakStandInAfter) : after_(after) {}

  // Looks at the break and its windows, with every state the timer listener acts on; `now` is
  // real time (the listener's wall clock), whatever the schedule's pace.
  void review(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now);
  bool shown() const { return shown_; }
  // On the main thread: a window that was on screen is gone with its page host (it died, or is
  // about to be ended). When it is one of the running break's, the break is drawn at once, so the
  // screen stays covered while another host makes its windows again; the reviews that follow
  // keep it up until one of them is on screen.
  void window_left_screen(const AppHandle& app, std::string_view label);

 private:
  void take_down(const AppHandle& app, std::string_view why);
  // Draws the break on every monitor, on the main thread.
  shell::Status draw(const AppHandle& app, const AppState& state, BreakType kind, std::uint32_t remaining_seconds);
  // Says that the break is drawn without its windows; a request still waiting for its page has
  // fallen back to this.
  void note_drawn(const AppHandle& app, AppState& state, BreakType kind, const ActiveBreakSurfaceIntent& intent,
                  const std::vector<std::string>& windows, std::chrono::milliseconds off_for);

  std::chrono::milliseconds after_;
  std::optional<runtime::UnixNanos> off_screen_since_;
  std::atomic<bool> shown_{false};
  // Drawn by window_left_screen and not yet seen by a review.
  std::atomic<bool> drawn_at_once_{false};
};

}  // namespace tovrane
