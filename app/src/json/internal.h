#pragma once
// Pieces shared by the text reader, the parsed-value reader and the writer.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tovrane::json::internal {

// What a reader found where it expected something else, as the messages name it:
// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"",
// "sequence", "map".
std::string found_null();
std::string found_bool(bool v);
std::string found_unsigned(std::uint64_t v);
std::string found_signed(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view v);
std::string found_number(const Number& n);
inline std::string found_seq() { return "sequence"; }
inline std::string found_map() { return "map"; }

[[noreturn]] void fail_invalid_type(const std::string& found, std::string_view expected);
[[noreturn]] void fail_invalid_value(const std::string& found, std::string_view expected);

// Shortest round-trip digits laid out like the serialiser of record (no exponent for moderate
// magnitudes, ".0" for whole numbers). Finite values only.
std::string format_double(double v);
std::string format_float(float v);

// Appends `s` as a JSON string literal (quotes, standard escapes, \u00XX for other controls).
void append_quoted(std::string& out, std::string_view s);

// The public form of a fault: the reason, plus " at line L column C" when it has a place.
Error to_error(ReadFailure&& f);

}  // namespace tovrane::json::internal
