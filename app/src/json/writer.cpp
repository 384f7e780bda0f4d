// The JSON writer and the number texts it produces.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/internal.h"
#include "json/json.h"

namespace tovrane::json {

namespace internal {
namespace {

// Lays out shortest round-trip digits: plain decimal while the decimal point stays within
// `max_int_digits` digits and the value is not smaller than 10^`min_kk`, scientific beyond
// ("1e-7", "3.4028235e38"); whole numbers always carry ".0".
template <class F>
std::string layout(F v, int max_int_digits, int min_kk) {
  // Negative zero compares equal to 0, so signbit is what keeps its sign in the text.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same value, in the
  // form "d.ddde+XX". The value must be finite, because the steps below split the text at its 'e';
  // format_f32 and format_f64 screen out the others.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  // atoi takes the sign and the zero padding of the exponent, so "+08" becomes 8 and "-07" becomes
  // -7.
  int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;      // the value lies in [10^(kk-1), 10^kk)
  const int k = kk - length;     // value = digits * 10^k
  if (k >= 0 && kk <= max_int_digits) {
    // 1500 arrives as "1.5e+03": digits "15", kk 4, length 2, so two zeros are added and the text
    // is "1500.0".
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    // 1234.5 has digits "12345" and kk 4, so the point goes in after the fourth digit.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_kk && kk <= 0) {
    // 0.00012 has digits "12" and kk -3, so three zeros stand between the point and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit stays before the point, so the exponent is kk - 1, written without a plus sign or
    // padding: 1e16 has kk 17 and gives "1e16".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// Plain decimals run from 1e-5 up to just under 1e16; 1e-6 has kk -5, which is not above the
// limit, and turns scientific.
std::string format_double(double v) { return layout(v, 16, -5); }
// Laying out the float itself, not a widened double, keeps 0.1f as "0.1". Plain decimals run from
// 1e-6 to just under 1e13.
std::string format_float(float v) { return layout(v, 13, -6); }

// Copies stretches that need no escape in one piece and breaks them only at a quote, a backslash
// or a control character. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, since a negative char would fall below 0x20 and be escaped as a control character.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Adds what follows the last escape, or the whole text when nothing was escaped.
  out.append(s.substr(run));
  out += '"';
}

}  // namespace internal

// JSON has no spelling for infinity or NaN, so they become null.
std::string format_f32(float v) { return std::isfinite(v) ? internal::format_float(v) : "null"; }
std::string format_f64(double v) { return std::isfinite(v) ? internal::format_double(v) : "null"; }

Writer::Writer(Style style) : style_(style) { out_.reserve(256); }

// Has to run before the text of each value, as it places the comma and the line break. After a key
// it only clears the flag, because key() has already placed both.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_value) out_ += ',';
  if (style_ == Style::pretty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  level.has_value = true;
}

void Writer::write_null() {
  before_value();
  out_ += "null";
}

void Writer::write_bool(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::write_u64(std::uint64_t v) {
  before_value();
  // The longest results are 20 characters: 20 digits unsigned, or 19 digits and a sign in
  // write_i64.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::write_i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::write_f32(float v) {
  before_value();
  out_ += format_f32(v);
}

void Writer::write_f64(double v) {
  before_value();
  out_ += format_f64(v);
}

void Writer::write_string(std::string_view v) {
  before_value();
  internal::append_quoted(out_, v);
}

void Writer::begin_object() {
  // Runs before the new level is pushed, so the comma and indentation are those of the enclosing
  // container.
  before_value();
  out_ += '{';
  levels_.push_back({});
}

// Needs an open object, since it reads the innermost level unchecked. The value written next
// completes the member and must follow before another key.
void Writer::key(std::string_view k) {
  Level& level = levels_.back();
  if (level.has_value) out_ += ',';
  if (style_ == Style::pretty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  level.has_value = true;
  internal::append_quoted(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

// An empty container closes on the same line ("[]", "{}"); a filled one on a line of its own.
void Writer::close_level(char bracket) {
  // Read before the pop discards it. The indentation then uses the reduced depth, which lines the
  // bracket up with the line that opened the container.
  const bool had = levels_.back().has_value;
  levels_.pop_back();
  if (had && style_ == Style::pretty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += bracket;
}

void Writer::end_object() { close_level('}'); }

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({});
}

void Writer::end_array() { close_level(']'); }

// Walks a parsed document recursively through the public write calls, so separators and number
// texts match those of hand-written output. Being a template, it serves both library types:
// ordered_json yields members in insertion order, json in key order.
template <class J>
void Writer::write_json_impl(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: write_null(); break;
    case nlohmann::json::value_t::boolean: write_bool(v.template get<bool>()); break;
    case nlohmann::json::value_t::number_integer: write_i64(v.template get<std::int64_t>()); break;
    // Kept apart from the signed case so that integers above the int64 maximum keep their value.
    case nlohmann::json::value_t::number_unsigned: write_u64(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: write_f64(v.template get<double>()); break;
    case nlohmann::json::value_t::string: write_string(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& e : v) write_json_impl(e);
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        write_json_impl(it.value());
      }
      end_object();
      break;
    case nlohmann::json::value_t::binary:
      // JSON has no binary type, so the bytes become an array of numbers from 0 to 255.
      begin_array();
      for (auto b : v.get_binary()) write_u64(b);
      end_array();
      break;
  }
}

void Writer::write_json(const nlohmann::json& v) { write_json_impl(v); }
void Writer::write_json(const nlohmann::ordered_json& v) { write_json_impl(v); }

}  // namespace tovrane::json
