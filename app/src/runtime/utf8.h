#pragma once
// UTF-8 questions that several modules ask of texts from files and the environment.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovrane::utf8 {

// Decodes one well-formed sequence at `i` (shortest form, no surrogates, at most U+10FFFF);
// returns its length in bytes, or 0 when the bytes there are not one.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

bool is_valid(std::string_view s);

// Appends the UTF-8 form of `cp`, which the caller has checked is a scalar value.
void append(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without Unicode white space at either end. Bytes that are not well-formed UTF-8 are
// never white space, so they stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace tovrane::utf8
