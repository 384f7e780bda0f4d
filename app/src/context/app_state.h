#pragma once
// The application state: the one record through which every part of the back end reaches the
// long-lived services and the small shared cells several parts coordinate on. Built once by
// the set-up hook and handed to the application handle; never replaced. Its fields are
// never reassigned: every change goes through the cell a field points to.
#include "context/break_experience.h"
#include "context/break_surface_intent.h"
#include "context/wellness_nudge.h"
#include "settings/advanced_customization.h"
#include "timer/break_scheduler.h"
#include "timer/idle.h"
#include "timer/meeting_detector.h"
#include "settings/settings_store.h"
#include "statistics/statistics.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tovrane {

// A value behind its own lock, taken briefly. A holder that failed while holding the lock
// cannot leave it unusable: the lock is released as the holder unwinds, and writers replace
// whole values, so the value is always one that was written completely.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Replaces the value and hands back the old one.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }
  // Runs `fn` on the value under the lock; keep it short and never wait inside.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct AppState {
  std::shared_ptr<BreakScheduler> scheduler;
  std::shared_ptr<const advanced_customization::AdvancedCustomizationResult> advanced_customization;
  std::shared_ptr<settings::GuardedSettingsStore> settings;
  statistics::SharedStatisticsStore statistics;
  // Started by the set-up sequence; null until it runs.
  std::shared_ptr<MeetingDetector> meeting_detector;
  // None when it could not be started; every reader copes with that.
  std::shared_ptr<IdleMonitor> idle_monitor;

  std::shared_ptr<std::atomic<bool>> no_interruptions = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<std::optional<std::chrono::steady_clock::time_point>>> no_interruptions_since =
      std::make_shared<Locked<std::optional<std::chrono::steady_clock::time_point>>>();
  std::shared_ptr<std::atomic<bool>> daily_limit_notified = std::make_shared<std::atomic<bool>>(false);
  // Local date "%Y-%m-%d".
  std::shared_ptr<Locked<std::optional<std::string>>> daily_limit_date =
      std::make_shared<Locked<std::optional<std::string>>>();
  std::shared_ptr<std::atomic<bool>> clock_out_deferred = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<std::optional<BreakType>>> deferred_break_surface =
      std::make_shared<Locked<std::optional<BreakType>>>();
  std::shared_ptr<Locked<std::optional<BreakType>>> pending_manual_break =
      std::make_shared<Locked<std::optional<BreakType>>>();
  // The break surface being shown or held back, and the guided break chosen for this break.
  std::shared_ptr<Locked<std::optional<ActiveBreakSurfaceIntent>>> active_break_surface_intent =
      std::make_shared<Locked<std::optional<ActiveBreakSurfaceIntent>>>();
  std::shared_ptr<Locked<GuidedBreakState>> guided_break_state = std::make_shared<Locked<GuidedBreakState>>();
  // The wellness nudges: the active nudge, the rotation and when the next one is due.
  std::shared_ptr<Locked<WellnessNudgeState>> wellness_nudge_state = std::make_shared<Locked<WellnessNudgeState>>();
  // Each new surface request adds one and takes the new value as its id: 1, 2, 3, ...
  std::shared_ptr<std::atomic<std::uint64_t>> surface_request_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The route the break overlays last used.
  std::shared_ptr<Locked<std::optional<std::string>>> overlay_route =
      std::make_shared<Locked<std::optional<std::string>>>();
  // What the last update check reported (the back end's schedule or a page's own check): whether
  // an update exists and its version. The update status answers from it where there is no tray.
  struct UpdateFinding {
    bool available = false;
    std::optional<std::string> version;
  };
  std::shared_ptr<Locked<UpdateFinding>> update_finding = std::make_shared<Locked<UpdateFinding>>();
  // Set once by the first shutdown request (an atomic swap), never cleared.
  std::shared_ptr<std::atomic<bool>> shutdown_requested = std::make_shared<std::atomic<bool>>(false);

  std::uint64_t next_surface_request_id() { return surface_request_counter->fetch_add(1) + 1; }
  bool is_shutdown_requested() const { return shutdown_requested->load(); }
};

// Records a No Interruptions toggle: switching on (also when already on) starts the clock anew;
// switching off answers how many whole seconds it lasted, none when no start was recorded.
inline std::optional<std::uint64_t> mark_no_interruptions(AppState& state, bool enabled,
                                                         std::chrono::steady_clock::time_point now) {
  std::optional<std::uint64_t> lasted;
  state.no_interruptions_since->with([&](std::optional<std::chrono::steady_clock::time_point>& since) {
    if (enabled) {
      since = now;
      return;
    }
    if (auto started = std::exchange(since, std::nullopt)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
      lasted = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
    }
  });
  return lasted;
}

}  // namespace tovrane
