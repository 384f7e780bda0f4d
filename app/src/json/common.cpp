// Fault messages, value descriptions and the typed conveniences every source shares.
#include <charconv>
#include <cmath>
#include <limits>

#include "json/internal.h"
#include "json/json.h"
#include "json/rfc3339.h"
#include "runtime/utf8.h"

namespace tovrane::json {

using internal::found_float;
using internal::found_signed;
using internal::found_unsigned;

// Every fault raised here leaves as a ReadFailure exception carrying just the reason;
// internal::to_error later turns it into an Error, with the place if there is one.
void fail(std::string reason) { throw ReadFailure{std::move(reason)}; }

void fail_missing_field(std::string_view key) { fail("missing field `" + std::string(key) + "`"); }

void fail_duplicate_field(std::string_view key) { fail("duplicate field `" + std::string(key) + "`"); }

void fail_invalid_length(std::size_t length, std::string_view expected) {
  fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void fail_unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  // The ending depends on how many names there are: with a and b it reads "expected `a` or `b`",
  // with three "expected one of `a`, `b`, `c`".
  std::string msg = "unknown variant `" + std::string(found) + "`";
  if (names.empty()) {
    msg += ", there are no variants";
  } else if (names.size() == 1) {
    msg += ", expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    msg += ", expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    msg += ", expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
  }
  fail(std::move(msg));
}

// ---------------------------------------------------------------------------------------------

std::uint32_t Source::read_u32() {
  std::uint32_t out = 0;
  read_number("u32", [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        // The range check has to precede the cast, which would wrap: 4294967295 passes, while
        // 4294967296 would otherwise come out as 0.
        if (n.u > std::numeric_limits<std::uint32_t>::max()) internal::fail_invalid_value(found_unsigned(n.u), "u32");
        out = static_cast<std::uint32_t>(n.u);
        return;
      case Number::Kind::negative_integer:
        // Does not return, so control cannot run on into the floating case.
        internal::fail_invalid_value(found_signed(n.i), "u32");
      case Number::Kind::floating:
        // A floating number is the wrong type even when it is whole: 5.0 gives "invalid type:
        // floating point `5.0`, expected u32", whereas -5 is an invalid value.
        internal::fail_invalid_type(found_float(n.f), "u32");
    }
  });
  return out;
}

std::uint64_t Source::read_u64() {
  std::uint64_t out = 0;
  read_number("u64", [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        out = n.u;
        return;
      case Number::Kind::negative_integer:
        internal::fail_invalid_value(found_signed(n.i), "u64");
      case Number::Kind::floating:
        internal::fail_invalid_type(found_float(n.f), "u64");
    }
  });
  return out;
}

std::int64_t Source::read_i64() {
  std::int64_t out = 0;
  read_number("i64", [&](const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        // The limit is compared as unsigned, so 9223372036854775808 is caught here before the cast
        // could turn it negative.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          internal::fail_invalid_value(found_unsigned(n.u), "i64");
        }
        out = static_cast<std::int64_t>(n.u);
        return;
      case Number::Kind::negative_integer:
        // Taken without a check, since n.i already has the width of the result.
        out = n.i;
        return;
      case Number::Kind::floating:
        internal::fail_invalid_type(found_float(n.f), "i64");
    }
  });
  return out;
}

float Source::read_f32() {
  float out = 0;
  read_number("f32", [&](const Number& n) {
    switch (n.kind) {
      // Integers are accepted for a float and rounded to the nearest one, so large values can lose
      // digits: 16777217 becomes 16777216.
      case Number::Kind::unsigned_integer: out = static_cast<float>(n.u); return;
      case Number::Kind::negative_integer: out = static_cast<float>(n.i); return;
      // IEEE conversion: nearest float, infinity beyond the float range.
      case Number::Kind::floating: out = static_cast<float>(n.f); return;
    }
  });
  return out;
}

double Source::read_f64() {
  double out = 0;
  read_number("f64", [&](const Number& n) {
    switch (n.kind) {
      // Exact up to 2 to the power 53; beyond that the value is rounded, so 9007199254740993
      // becomes 9007199254740992.
      case Number::Kind::unsigned_integer: out = static_cast<double>(n.u); return;
      case Number::Kind::negative_integer: out = static_cast<double>(n.i); return;
      case Number::Kind::floating: out = n.f; return;
    }
  });
  return out;
}

std::string Source::read_string(std::string_view expected) {
  std::string out;
  // The text is copied inside the callback, so the result does not depend on how long the view
  // stays valid.
  read_string(expected, [&](std::string_view s) { out.assign(s); });
  return out;
}

void Rfc3339::read(Source& s, std::int64_t& v) {
  s.read_string("an RFC 3339 formatted date and time string", [&](std::string_view text) {
    auto r = rfc3339::parse(text);
    // A text that does not parse throws out of the callback before the assignment, leaving v as it
    // was.
    if (!r) fail(r.error());
    v = r.value();
  });
}

void Rfc3339::write(Writer& w, std::int64_t v) { w.write_string(rfc3339::format_utc(v)); }

// ---------------------------------------------------------------------------------------------

namespace internal {

std::string found_null() { return "null"; }
std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string found_float(double v) {
  std::string text;
  // NaN and the infinities are named here because format_double takes finite values only.
  if (std::isnan(v)) text = "NaN";
  else if (std::isinf(v)) text = v < 0 ? "-inf" : "inf";
  else text = format_double(v);
  return "floating point `" + text + "`";
}

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return found_unsigned(n.u);
    case Number::Kind::negative_integer: return found_signed(n.i);
    case Number::Kind::floating: return found_float(n.f);
  }
  // Reached only if kind holds a value outside the enumeration, as each named case returns.
  return {};
}

namespace {

// The code point at s[i], advancing i past it, or -1 (advancing one byte) where the bytes there
// are not well-formed UTF-8.
long decode_utf8(std::string_view s, std::size_t& i) {
  char32_t cp;
  const std::size_t n = utf8::decode(s, i, cp);
  if (n == 0) {
    ++i;
    return -1;
  }
  i += n;
  return static_cast<long>(cp);
}

}  // namespace

// Debug-style quoting: the found text between double quotes, with \t \r \n \\ \" \0 escaped
// and other invisible characters as \u{hex}.
std::string found_string(std::string_view v) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < v.size()) {
    // decode_utf8 moves i past the character, so its start is kept for copying the original bytes
    // below.
    std::size_t start = i;
    long cp = decode_utf8(v, i);
    switch (cp) {
      // Here continue goes on with the while loop, so an escaped character skips both the control
      // test and the plain copy.
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD) {
      // Ample room: the largest code point, 10ffff, needs six hex digits.
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, cp < 0 ? 0xFFFD : cp, 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += "}";
      continue;
    }
    out.append(v.substr(start, i - start));
  }
  out += "\"";
  return out;
}

void fail_invalid_type(const std::string& found, std::string_view expected) {
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

void fail_invalid_value(const std::string& found, std::string_view expected) {
  fail("invalid value: " + found + ", expected " + std::string(expected));
}

Error to_error(ReadFailure&& f) {
  Error e;
  e.reason = std::move(f.reason);
  e.line = f.line;
  e.column = f.column;
  // Copied from e.reason because f.reason has just been moved from.
  e.message = e.reason;
  if (e.line > 0) e.message += " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  return e;
}

}  // namespace internal
}  // namespace tovrane::json
