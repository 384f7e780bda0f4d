#pragma once
// The two shapes of a written event: the console line and the JSON file line.
#include "logging/logging.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::log {

// UTC nanoseconds since the Unix epoch as "2026-12-14T20:01:33.123456Z" (microseconds, truncated).
std::string format_timestamp(std::int64_t utc_nanos);
// The UTC day of the instant as "2026-12-14".
std::string format_utc_date(std::int64_t utc_nanos);

// How much of one value an event line keeps. A value can come from a page (a locale, a device
// name, a console message), and one line per event would otherwise carry it whole each time.
inline constexpr std::size_t kMaxLogTextBytes = 2048;
inline constexpr std::size_t kMaxLogListEntries = 64;

// A text longer than kMaxLogTextBytes, cut at a character boundary and marked with the size
// it had: "<start>… (<n> bytes in all)". None when it is short enough.
std::optional<std::string> cut_long_text(std::string_view text);
// The value with each text cut as above and each array beyond kMaxLogListEntries cut to them and
// a last "… (<n> entries in all)", objects and arrays at any depth. None when nothing is cut.
std::optional<nlohmann::ordered_json> cut_long_value(const nlohmann::ordered_json& value);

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
