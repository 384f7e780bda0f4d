#pragma once
// The two shapes of a written event: the console line and the JSON file line.
#include "logging/logging.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrane::log {

// UTC nanoseconds since the Unix epoch as "2026-12-14T20:01:33.123456Z" (microseconds, truncated).
std::string format_timestamp(std::int64_t utc_nanos);
// The UTC day of the instant as "2026-12-14".
std::string format_utc_date(std::int64_t utc_nanos);

// {"timestamp":...,"level":...,"fields":{"message":...,<fields in the order given>},"target":...}
// without the trailing line feed. Text that is not valid UTF-8 is written with U+FFFD in place
// of the bad bytes.
std::string format_json_line(std::int64_t utc_nanos, Level level, std::string_view target,
                             std::string_view message, const Fields& fields);

// "2026-12-14T20:01:33.123456Z  INFO tovrane_lib::settings: message name=value ..."
// Text values are quoted JSON strings, other values compact JSON. No colour codes.
std::string format_console_line(std::int64_t utc_nanos, Level level, std::string_view target,
                                std::string_view message, const Fields& fields);

}  // namespace tovrane::log
