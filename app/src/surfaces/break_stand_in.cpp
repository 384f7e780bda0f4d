#include "surfaces/break_stand_in.h"

#include "i18n/i18n.h"
#include "logging/logging.h"
#include "settings/settings_store.h"
#include "surfaces/break_windows.h"
#include "surfaces/posture_flash.h"
#include "surfaces/surface_intent.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tovrane {

namespace {

constexpr std::string_view kStandInTarget = "tovrane_lib::break_surface";

// The break's page windows that should be on screen: the overlays of the break (not the
// settings page's previews) and the light card.
std::vector<std::string> wanted_break_windows(shell::ShellHost& shell) {
  std::vector<std::string> out;
  for (const std::string& label : shell.window_labels()) {
    if (!parse_overlay_window_index(label) && label != kLightBreakLabel) continue;
    if (shell.is_visible(label).value_or(false)) out.push_back(label);
  }
  return out;
}

runtime::UnixNanos plus(runtime::UnixNanos at, std::chrono::milliseconds d) {
  return at + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

std::chrono::milliseconds between(runtime::UnixNanos from, runtime::UnixNanos to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(to - from));
}

bool waits_for_its_page(const ActiveBreakSurfaceIntent& intent) {
  return intent.status == BreakSurfaceStatus::Requested || intent.status == BreakSurfaceStatus::Retrying;
}

// The waits of every stand-in, on one thread that does nothing else.
class StandInClock {
 public:
  void after(std::chrono::milliseconds wait, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + wait, std::move(fn));
    if (!started_) {
      started_ = true;
      // The process ends without waiting for it.
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto next = due_.begin()->first;
      if (std::chrono::steady_clock::now() < next) {
        wake_.wait_until(lock, next);
        continue;
      }
      std::function<void()> fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool started_ = false;
};

}  // namespace

std::string break_stand_in_text(std::string_view locale, BreakType kind, std::uint32_t remaining_seconds) {
  const std::string mmss = fmt::format("{}:{:02}", remaining_seconds / 60, remaining_seconds % 60);
  return i18n::translate(locale, kind == BreakType::Long ? "break-stand-in-long" : "break-stand-in-short",
                         {{"mmss", mmss}});
}

BreakStandInTimer program_break_stand_in_timer() {
  // Kept for the life of the process: its thread may be waiting when the program ends.
  static StandInClock* const clock = new StandInClock();
  return [](std::chrono::milliseconds wait, std::function<void()> fn) { clock->after(wait, std::move(fn)); };
}

// --- from any thread -----------------------------------------------------------------------------

void BreakStandIn::arm(const AppHandle& app) {
  const runtime::UnixNanos now = break_windows_environment(app).wall_clock->now();
  engaged_ = true;
  app.shell().post([this, app, now] {
    auto state = app.state();
    if (!state || !state->scheduler) return;
    const auto token = timer_surface_token(state->scheduler->get_state());
    if (!token) return;
    if (break_ != token) {
      break_ = token;
      off_screen_since_.reset();
    }
    // Asked for afresh: off the screen until a look finds them there.
    seen_ = false;
    if (!off_screen_since_) off_screen_since_ = now;
  });
  timer_(first_, [this, app, at = plus(now, first_)] { app.shell().post([this, app, at] { look_at(app, at); }); });
}

void BreakStandIn::look_soon(const AppHandle& app) {
  const runtime::UnixNanos now = break_windows_environment(app).wall_clock->now();
  app.shell().post([this, app, now] { look_at(app, now); });
}

void BreakStandIn::review(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now) {
  // Between breaks there is nothing to look at, and the main thread is left asleep.
  if (!timer_surface_token(latest) && !engaged_) return;
  // One look waits for the main thread at a time, at the newest state: a main thread that is
  // slow to get to it gets no backlog of them.
  {
    std::lock_guard lock(review_mutex_);
    const bool queued = review_.has_value();
    review_ = Review{latest, now};
    if (queued) return;
  }
  app.shell().post([this, app] {
    std::optional<Review> newest;
    {
      std::lock_guard lock(review_mutex_);
      newest = std::exchange(review_, std::nullopt);
    }
    if (newest) look(app, newest->latest, newest->now);
  });
}

// --- on the main thread --------------------------------------------------------------------------

void BreakStandIn::look_at(const AppHandle& app, runtime::UnixNanos now) {
  auto state = app.state();
  if (!state || !state->scheduler) return;
  look(app, state->scheduler->get_state(), now);
}

void BreakStandIn::look(const AppHandle& app, const TimerState& latest, runtime::UnixNanos now) {
  auto state = app.state();
  const auto kind = break_type_of(latest.state);
  const auto token = timer_surface_token(latest);
  const auto intent = state ? current_break_surface_intent(*state) : std::nullopt;
  if (!state || !kind || !token || !intent || intent->status == BreakSurfaceStatus::SuppressedPending) {
    take_down(app, "the break is over or held back");
    break_.reset();
    seen_ = false;
    engaged_ = shown_.load();
    return;
  }
  engaged_ = true;
  if (break_ != token) {
    break_ = token;
    seen_ = false;
    off_screen_since_.reset();
  }
  const std::vector<std::string> wanted = wanted_break_windows(app.shell());
  bool on_screen = false;
  for (const std::string& label : wanted) {
    if (app.shell().is_on_screen(label).value_or(false)) {
      on_screen = true;
      break;
    }
  }
  if (on_screen) {
    seen_ = true;
    take_down(app, "the break's windows are on screen again");
    return;
  }
  // No window of the break should be on screen: the user closed the card, or nothing could be
  // shown. Windows still to come for a request that waits for them are another matter.
  if (wanted.empty() && (seen_ || !waits_for_its_page(*intent))) {
    take_down(app, "the break shows no window");
    return;
  }
  if (!off_screen_since_) off_screen_since_ = now;
  const auto off_for = between(*off_screen_since_, now);
  const auto wait = seen_ ? after_ : first_;
  // A page host that does not answer shows nothing in the meantime: the break is not left bare.
  if (!shown_ && off_for < wait && app.shell().pages_answering()) {
    watch_until(app, plus(*off_screen_since_, wait));
    return;
  }

  const shell::Status drawn = draw(app, *state, *kind, latest.remaining_seconds);
  if (!drawn) {
    if (!shown_) {
      log::error(kStandInTarget, "Failed to draw the break while its windows are not on screen",
                 {{"error", drawn.error()}, {"windows", wanted}});
    }
    return;
  }
  if (shown_) return;
  shown_ = true;
  note_drawn(app, *state, *kind, *intent, wanted, off_for);
}

void BreakStandIn::watch_until(const AppHandle& app, runtime::UnixNanos at) {
  if (watched_until_ == at) return;
  watched_until_ = at;
  // From the clock rather than the look's own time, which may have waited for this thread.
  const runtime::UnixNanos now = break_windows_environment(app).wall_clock->now();
  timer_(std::max(between(now, at), std::chrono::milliseconds(0)),
         [this, app, at] { app.shell().post([this, app, at] { look_at(app, at); }); });
}

void BreakStandIn::window_left_screen(const AppHandle& app, std::string_view label) {
  if (!parse_overlay_window_index(label) && label != kLightBreakLabel) return;
  auto state = app.state();
  if (!state || !state->scheduler) return;
  const TimerState latest = state->scheduler->get_state();
  const auto kind = break_type_of(latest.state);
  const bool paused_by_hand = latest.is_paused && latest.pause_reason == PauseReason::Manual;
  const auto intent = current_break_surface_intent(*state);
  if (!kind || paused_by_hand || !intent || intent->status == BreakSurfaceStatus::SuppressedPending) return;
  // Once is enough: the break's other windows go with the same host.
  if (shown_) return;
  const shell::Status drawn = draw(app, *state, *kind, latest.remaining_seconds);
  if (!drawn) {
    log::error(kStandInTarget, "Failed to draw the break while its windows are not on screen",
               {{"error", drawn.error()}, {"windows", std::vector<std::string>{std::string(label)}}});
    return;
  }
  shown_ = true;
  engaged_ = true;
  note_drawn(app, *state, *kind, *intent, wanted_break_windows(app.shell()), std::chrono::milliseconds(0));
}

shell::Status BreakStandIn::draw(const AppHandle& app, const AppState& state, BreakType kind,
                                 std::uint32_t remaining_seconds) {
  auto overlays = app.services().native_overlays;
  if (!overlays) return shell::Status::failure("no native overlays");
  auto monitors = list_monitors(app);
  if (!monitors || monitors.value().empty()) return shell::Status::failure("no monitor");
  std::vector<shell::NativeOverlayRect> rects;
  for (const MonitorInfo& m : monitors.value()) {
    rects.push_back({static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height), m.x, m.y,
                     m.scale_factor > 0 ? m.scale_factor : 1.0});
  }
  const std::string locale = state.settings ? settings::current_settings(*state.settings).locale : std::string("en-US");
  std::string text = break_stand_in_text(locale, kind, remaining_seconds);
  // Already on screen as it would be drawn: the main thread has better things to do.
  if (shown_ && rects == drawn_rects_ && text == drawn_text_) return shell::success();
  shell::Status drawn = overlays->show_break_stand_in(rects, text);
  if (drawn) {
    drawn_rects_ = std::move(rects);
    drawn_text_ = std::move(text);
  }
  return drawn;
}

void BreakStandIn::note_drawn(const AppHandle& app, AppState& state, BreakType kind,
                              const ActiveBreakSurfaceIntent& intent, const std::vector<std::string>& windows,
                              std::chrono::milliseconds off_for) {
  log::warn(kStandInTarget, "The break's windows are not on screen; the break is drawn without them",
            {{"windows", windows}, {"off_screen_ms", off_for.count()}, {"token", intent.token}});
  // Shown now: a request that was still waiting for its page has fallen back to this.
  if (is_surface_request_pending(app, intent.token, intent.request_id, kind)) {
    set_break_surface_intent_status(app, state, intent.token, intent.request_id, BreakSurfaceStatus::FallbackNotified,
                                    "native-stand-in: break windows not on screen");
  }
}

void BreakStandIn::take_down(const AppHandle& app, std::string_view why) {
  off_screen_since_.reset();
  if (!shown_) return;
  shown_ = false;
  if (auto overlays = app.services().native_overlays) overlays->hide_break_stand_in();
  log::info(kStandInTarget, "The break is no longer drawn without its windows", {{"reason", std::string(why)}});
}

}  // namespace tovrane
