#pragma once
// RFC 3339 date-time texts for instants held as nanoseconds since the Unix epoch (UTC).
//
// Writing always uses UTC and "Z": "2025-03-02T08:15:30Z", "2025-03-02T08:15:30.500Z",
// "2026-12-14T20:01:33.123456Z". Reading is lenient: "T", "t" or a space between date and
// time, one or more fraction digits (the first nine count), "Z"/"z"/"UTC" or a numeric offset
// ("+02:00", "+0200", "-05:00", U+2212 minus), white space before numbers and separators,
// one-digit fields; the offset is taken away and not kept.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tovrane::json::rfc3339 {

// How many fraction digits to write.
enum class Fraction {
  automatic,  // none when the nanoseconds are 0, else 3, 6 or 9 digits, the fewest that are exact
  seconds,    // no fraction (truncated)
  millis,     // always 3 digits (truncated)
  micros,     // always 6 digits (truncated)
  nanos,      // always 9 digits
};

// Nanoseconds since 1970-01-01T00:00:00Z as an RFC 3339 UTC text ending in "Z". Years outside
// 0..9999 are written with their sign and at least four digits (never reached by int64 nanos).
std::string format_utc(std::int64_t unix_nanos, Fraction fraction = Fraction::automatic);

// An instant split into whole seconds (floor) and nanoseconds 0..999'999'999, so every date
// the reader accepts can be represented.
struct Parts {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Parts&, const Parts&) = default;
};

// The reader's result: the instant, or one of these messages:
//   "premature end of input", "input contains invalid characters", "input is out of range",
//   "trailing input", "no possible date and time matching input",
//   "input is not enough for unique date and time".
// Reads a text as described above. An instant outside the range of int64 nanoseconds
// (about 1677 to 2262) fails with "no possible date and time matching input".
runtime::Result<std::int64_t> parse(std::string_view text);

// Same rules, returning seconds and nanoseconds; a leap second (:60) folds into the next second.
runtime::Result<Parts> parse_parts(std::string_view text);

}  // namespace tovrane::json::rfc3339
