/*
 * Applies a pace factor to spans of time and to a monotonic clock, and reads that factor from
 * text. Text becomes a TimeScale, which schedule_monotonic_clock uses to choose between the system
 * clock and one scaled copy shared by the process. The scaled clock multiplies only the time since
 * its anchor, through TimeScale::scheduled and so through times.
 */
#include "runtime/time_scale.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tovrane::runtime {

std::chrono::nanoseconds TimeScale::times(std::chrono::nanoseconds span, double by) {
  using ns = std::chrono::nanoseconds;
  const long double product = static_cast<long double>(span.count()) * by;
  // Checked before rounding, because llround has no defined result for a value outside long long.
  if (product >= static_cast<long double>(ns::max().count())) return ns::max();
  if (product <= static_cast<long double>(ns::min().count())) return ns::min();
  return ns(std::llround(product));
}

TimeScaleSetting read_time_scale(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  // The whole text is one number, whatever the locale: no spaces, no unit, nothing after it.
  const char* last = text + std::strlen(text);
  double factor = 0.0;
  const auto [end, error] = std::from_chars(text, last, factor);
  // "20x" parses as 20 but stops before the x, so it is rejected. "nan" parses whole, yet fails
  // accepts because its comparisons are false.
  if (error != std::errc() || end != last || !TimeScale::accepts(factor)) {
    return {TimeScale{}, std::string(text)};
  }
  return {TimeScale(factor), std::nullopt};
}

#if defined(TOVRANE_TEST_TIME_SCALE)
const TimeScaleSetting& process_time_scale_setting() {
  static const TimeScaleSetting setting = read_time_scale(std::getenv("TOVRANE_TIME_SCALE"));
  return setting;
}
#endif

// anchor_ must read the member base_, as the parameter has been moved from; base_ is declared
// first and so is already set. base must not be null.
ScaledMonotonicClock::ScaledMonotonicClock(std::shared_ptr<const MonotonicClock> base, TimeScale scale)
    : base_(std::move(base)), scale_(scale), anchor_(base_->now()) {}

ScaledMonotonicClock::time_point ScaledMonotonicClock::now() const {
  // At factor 20, a base reading 3 s past the anchor gives anchor + 60 s.
  return anchor_ + std::chrono::duration_cast<duration>(scale_.scheduled(base_->now() - anchor_));
}

const std::shared_ptr<const MonotonicClock>& schedule_monotonic_clock() {
  if (schedule_time_scale().is_real()) return system_monotonic_clock();
  static const std::shared_ptr<const MonotonicClock> scaled =
      std::make_shared<ScaledMonotonicClock>(system_monotonic_clock(), schedule_time_scale());
  return scaled;
}

}  // namespace tovrane::runtime
