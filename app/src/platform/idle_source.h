#pragma once
// How long the user has not touched keyboard or mouse, as each platform measures it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane {

// The time since the last user input, or an error text.
struct IdleReading {
  std::optional<std::chrono::nanoseconds> idle;
  std::string error;
  static IdleReading of(std::chrono::nanoseconds d) { return IdleReading{d, {}}; }
  static IdleReading failure(std::string text) { return IdleReading{std::nullopt, std::move(text)}; }
};

class IdleTimeSource {
 public:
  virtual ~IdleTimeSource() = default;
  virtual IdleReading idle_duration() = 0;
  // What measures it, for the log and the settings page ("XScreenSaver", "ext_idle_notifier_v1").
  virtual std::string_view name() const { return "unnamed"; }
};

// Idle time from a 64-bit tick count and the 32-bit tick of the last input, both in
// milliseconds: the low 32 bits of the tick count minus the last input, wrapping, so the answer
// stays right when the 32-bit tick wraps after 49.7 days.
constexpr std::chrono::nanoseconds idle_from_ticks(std::uint64_t tick_count_ms,
                                                   std::uint32_t last_input_ms) {
  const std::uint32_t ms = static_cast<std::uint32_t>(tick_count_ms) - last_input_ms;
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds(std::int64_t{ms % 1000} * 1'000'000);
}

}  // namespace tovrane

namespace tovrane::platform {

// This system's source, or null with `error` set when it cannot measure. On Linux, on a Wayland
// session: mutter's idle monitor, else the compositor's ext_idle_notifier_v1, else its
// org_kde_kwin_idle; then, and on X11, the X server's XScreenSaver extension.
std::unique_ptr<IdleTimeSource> make_idle_time_source(std::string& error);

}  // namespace tovrane::platform
