#pragma once
// The kind of a break, one type for the timer that runs it and the statistics that record it,
// and the rule that decides which kind comes next.
#include <cstdint>
#include <string_view>

namespace tovrane {

// The numeric value is the declaration order, which the statistics file codec relies on.
enum class BreakType : std::uint8_t { Short = 0, Long = 1 };

// "short" / "long": the word pages, files and analytics events carry.
constexpr std::string_view json_name(BreakType type) { return type == BreakType::Long ? "long" : "short"; }
// "Short" / "Long": how the kind prints in log fields.
constexpr std::string_view variant_name(BreakType type) { return type == BreakType::Long ? "Long" : "Short"; }

// The kind of the break that follows a work session ending with `breaks_completed` breaks behind
// it: every breaks_until_long-th break is long, none when breaks_until_long is 0. The count of
// the coming break wraps like the counter itself.
constexpr BreakType next_break_type(std::uint32_t breaks_completed, std::uint32_t breaks_until_long) {
  if (breaks_until_long == 0) return BreakType::Short;
  const std::uint32_t next = breaks_completed + 1u;
  return next % breaks_until_long == 0 ? BreakType::Long : BreakType::Short;
}

}  // namespace tovrane
