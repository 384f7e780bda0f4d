#pragma once
// The pace of the break schedule. People always get real time. A build made for the end-to-end
// tests (TOVRANE_TEST_TIME_SCALE) reads a factor from the environment variable
// TOVRANE_TIME_SCALE, so that a run lives through minutes of work, breaks and reminders in
// seconds: 20 makes a one-minute session last three seconds.
//
// Only spans of schedule time are scaled: the waits of the loops, the spans they measure between
// two readings of a clock and the idle time. Instants stay the world's: the time of day that
// working hours are judged by, dates, and the stamps in logs and files.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "runtime/clock.h"

namespace tovrane::runtime {

class TimeScale {
 public:
  // Beyond these a one-second tick would come every microsecond, or a minute would take days.
  static constexpr double kMinFactor = 1e-3;
  static constexpr double kMaxFactor = 1e3;
  static constexpr bool accepts(double factor) { return factor >= kMinFactor && factor <= kMaxFactor; }

  constexpr TimeScale() = default;
  // A factor outside [kMinFactor, kMaxFactor] (zero, negative, not a number) is real time.
  explicit constexpr TimeScale(double factor) : factor_(accepts(factor) ? factor : 1.0) {}

  constexpr double factor() const { return factor_; }
  constexpr bool is_real() const { return factor_ == 1.0; }

  // The real time a wait for `span` of schedule time takes.
  template <class Rep, class Period>
  std::chrono::nanoseconds real(std::chrono::duration<Rep, Period> span) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    return is_real() ? ns : times(ns, 1.0 / factor_);
  }
  // The schedule time that a span of real time amounts to.
  template <class Rep, class Period>
  std::chrono::nanoseconds scheduled(std::chrono::duration<Rep, Period> span) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    return is_real() ? ns : times(ns, factor_);
  }

  friend constexpr bool operator==(TimeScale, TimeScale) = default;

 private:
  // Rounded to the nearest nanosecond, held at the ends of the range.
  static std::chrono::nanoseconds times(std::chrono::nanoseconds span, double by);

  double factor_ = 1.0;
};

// The value of TOVRANE_TIME_SCALE as the program takes it.
struct TimeScaleSetting {
  TimeScale scale;
  // The text, when it was there but no factor TimeScale accepts: the run goes on in real time.
  std::optional<std::string> rejected;
};
// `text` is the variable's value, null when it is not set; unset and empty are real time.
TimeScaleSetting read_time_scale(const char* text);

#if defined(TOVRANE_TEST_TIME_SCALE)
// Read from the environment once, on first use.
const TimeScaleSetting& process_time_scale_setting();
inline TimeScale schedule_time_scale() { return process_time_scale_setting().scale; }
#else
constexpr TimeScale schedule_time_scale() { return TimeScale{}; }
#endif

// A monotonic clock that runs `scale` times as fast as `base` from the moment it is made.
class ScaledMonotonicClock final : public MonotonicClock {
 public:
  ScaledMonotonicClock(std::shared_ptr<const MonotonicClock> base, TimeScale scale);
  time_point now() const override;

 private:
  std::shared_ptr<const MonotonicClock> base_;
  TimeScale scale_;
  time_point anchor_;
};

// The monotonic clock of everything timed on the schedule (nudges, the meeting poll's device
// list, how long No Interruptions lasted): the system's, unless the run is scaled.
const std::shared_ptr<const MonotonicClock>& schedule_monotonic_clock();

}  // namespace tovrane::runtime
