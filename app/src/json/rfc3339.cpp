// RFC 3339 texts: strict writing, lenient reading.
#include "json/rfc3339.h"

#include <cstdio>
#include <limits>
#include <optional>

namespace tovrane::json::rfc3339 {
namespace {

// Converts between RFC 3339 text and Unix time in both directions. Reading runs as a cursor: each
// helper takes a string_view by reference, removes what it accepted and throws Failed on a fault,
// so the helpers must be called in the order of the text. parse_parts turns that exception into an
// error result, and parse builds on it to give a single nanosecond count, with a narrower range.
// Writing splits the count back into day, second and fraction. Both directions share the
// day-number arithmetic, which counts in 400-year eras of 146097 days.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (valid month and day).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the very
  // end of the shifted year, so month lengths before it never depend on leap years.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to get the floor: y =
  // -1 gives era -1 and year-of-era 399, never a negative remainder.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil for negative day numbers too; the results come back through the
// references.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far so that a plain division by 365 gives the year. On the
  // last day of an era, doe 146096 becomes 146096 - 100 + 4 - 1 = 145999, which gives year 399 and
  // not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March = 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the line below adds that year back.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be in 1..12, as it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// ---- reading ----------------------------------------------------------------------------------

enum class Fault { out_of_range, impossible, not_enough, invalid, too_short, too_long };

const char* message(Fault f) {
  switch (f) {
    case Fault::out_of_range: return "input is out of range";
    case Fault::impossible: return "no possible date and time matching input";
    case Fault::not_enough: return "input is not enough for unique date and time";
    case Fault::invalid: return "input contains invalid characters";
    case Fault::too_short: return "premature end of input";
    case Fault::too_long: return "trailing input";
  }
  return "";
}

// Thrown by the reading helpers to leave the parse at the first fault; parse_parts catches it, so
// callers see a result instead.
struct Failed {
  Fault fault;
};

// Length in bytes of a leading Unicode white-space character, or 0.
std::size_t space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 < 0x80) return 0;
  // Yields 0 past the end, so a multi-byte character cut short by the end of the text matches none
  // of the cases below.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                     // U+0085, U+00A0
  if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                       // U+1680
  if (b0 == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    // The test above also lets through third bytes below 0x80, including the 0 of a missing byte;
    // these are not white space and give 0 here.
    return at(2) >= 0x80 ? 3 : 0;                                                  // U+2000..200A, 2028, 2029, 202F
  }
  if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                       // U+205F
  if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                       // U+3000
  return 0;
}

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = space_length(s)) s.remove_prefix(n);
  return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Up to `max` digits, at least `min`.
std::int64_t number(std::string_view& s, std::size_t min, std::size_t max) {
  if (s.size() < min) throw Failed{Fault::too_short};
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < s.size() && i < max; ++i) {
    if (!digit(s[i])) {
      // Too few digits is a fault, while a non-digit after the minimum just ends the number and
      // stays in the text for the next helper.
      if (i < min) throw Failed{Fault::invalid};
      break;
    }
    const int d = s[i] - '0';
    // Checked before multiplying, because the signed year form sets no digit limit and overflow of
    // a signed integer is undefined.
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) throw Failed{Fault::out_of_range};
    n = n * 10 + d;
  }
  s.remove_prefix(i);
  return n;
}

// Reads one or two digits after optional white space, so "5" and "05" are the same; both bounds
// are inclusive.
std::int64_t field(std::string_view& s, std::int64_t lo, std::int64_t hi) {
  s = trim_start(s);
  const std::int64_t v = number(s, 1, 2);
  if (v < lo || v > hi) throw Failed{Fault::out_of_range};
  return v;
}

void literal(std::string_view& s, char c) {
  s = trim_start(s);
  if (s.empty()) throw Failed{Fault::too_short};
  if (s[0] != c) throw Failed{Fault::invalid};
  s.remove_prefix(1);
}

// The offset in seconds east of UTC.
std::int64_t offset(std::string_view& s) {
  if (s.size() >= 3) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(s[0]) == 'U' && up(s[1]) == 'T' && up(s[2]) == 'C') {
      s.remove_prefix(3);
      return 0;
    }
  }
  if (!s.empty() && (s[0] == 'Z' || s[0] == 'z')) {
    s.remove_prefix(1);
    return 0;
  }
  bool negative;
  if (s.empty()) throw Failed{Fault::too_short};
  if (s[0] == '+') {
    negative = false;
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (s.substr(0, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
    negative = true;
    s.remove_prefix(3);
  } else {
    throw Failed{Fault::invalid};
  }
  if (s.size() < 2) throw Failed{Fault::too_short};
  if (!digit(s[0]) || !digit(s[1])) throw Failed{Fault::invalid};
  const int hours = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  for (;;) {  // any run of colons and white space
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
    } else if (std::size_t n = space_length(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  if (s.size() < 2) throw Failed{Fault::too_short};
  int minutes;
  if (s[0] >= '0' && s[0] <= '5' && digit(s[1])) {
    minutes = (s[0] - '0') * 10 + (s[1] - '0');
  } else if (s[0] >= '6' && s[0] <= '9' && digit(s[1])) {
    throw Failed{Fault::out_of_range};
  } else {
    throw Failed{Fault::invalid};
  }
  s.remove_prefix(2);
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  // The hour digits are not limited when read, so this is what refuses "+24:00" and above.
  if (seconds >= kSecondsPerDay) throw Failed{Fault::out_of_range};
  return negative ? -seconds : seconds;
}

// Earliest and latest years a calendar date may carry.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

// Reads the complete text before checking the date as a whole, so a syntax fault anywhere is
// reported ahead of a day the month does not have.
Parts parse_or_throw(std::string_view s) {
  // Date.
  s = trim_start(s);
  std::int64_t year;
  if (!s.empty() && s[0] == '-') {
    s.remove_prefix(1);
    year = -number(s, 1, std::numeric_limits<std::size_t>::max());
  } else if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    year = number(s, 1, std::numeric_limits<std::size_t>::max());
  } else {
    // Without a sign at most four digits are taken: "12345-01-01" stops after 1234 and fails on
    // the 5 where '-' is expected. Longer years need a sign.
    year = number(s, 1, 4);
  }
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
    throw Failed{Fault::out_of_range};
  }
  literal(s, '-');
  const auto month = static_cast<unsigned>(field(s, 1, 12));
  literal(s, '-');
  const auto day = static_cast<unsigned>(field(s, 1, 31));

  // Separator.
  if (s.empty()) throw Failed{Fault::too_short};
  // Exactly one separator is taken here, directly after the day, but the hour skips leading white
  // space, so several spaces also pass.
  if (s[0] != 'T' && s[0] != 't' && s[0] != ' ') throw Failed{Fault::invalid};
  s.remove_prefix(1);

  // Time.
  const std::int64_t hour = field(s, 0, 23);
  literal(s, ':');
  const std::int64_t minute = field(s, 0, 59);
  literal(s, ':');
  const std::int64_t second = field(s, 0, 60);
  std::int64_t nanos = 0;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    const std::size_t before = s.size();
    const std::int64_t v = number(s, 1, 9);
    static constexpr std::int64_t kScale[] = {0, 100'000'000, 10'000'000, 1'000'000, 100'000,
                                              10'000, 1'000, 100, 10, 1};
    // The digits consumed select the scale: ".25" reads v = 25 from two digits, and 25 *
    // 10,000,000 gives 250,000,000 ns. Index 0 cannot occur because number demands a digit.
    nanos = v * kScale[before - s.size()];
    while (!s.empty() && digit(s[0])) s.remove_prefix(1);  // digits past the ninth are dropped
  }

  // Offset.
  s = trim_start(s);
  const std::int64_t off = offset(s);
  if (!trim_start(s).empty()) throw Failed{Fault::too_long};

  // Validity of the whole.
  if (year < kMinYear || year > kMaxYear) throw Failed{Fault::out_of_range};
  // The day was only checked against 31 so far; this refuses dates such as 2023-02-29.
  if (day > days_in_month(year, month)) throw Failed{Fault::out_of_range};
  const std::int64_t days = days_from_civil(year, month, day);
  // A leap second (:60) is held as the 59th second plus one more second of nanoseconds.
  const std::int64_t sod = hour * 3600 + minute * 60 + (second == 60 ? 59 : second);
  if (second == 60) nanos += kNanosPerSecond;
  const std::int64_t utc_days_limit_lo = days_from_civil(kMinYear, 1, 1);
  const std::int64_t utc_days_limit_hi = days_from_civil(kMaxYear, 12, 31);
  // Local time minus the eastward offset gives UTC, which may fall on another day: 01:00 at +02:00
  // is 23:00 the day before.
  std::int64_t secs = days * kSecondsPerDay + sod - off;
  if (secs < utc_days_limit_lo * kSecondsPerDay || secs >= (utc_days_limit_hi + 1) * kSecondsPerDay) {
    throw Failed{Fault::impossible};
  }
  // Carries the extra second of a :60 reading, so 23:59:60.5 becomes 00:00:00.5 of the next day
  // and the returned nanos stay below one second.
  secs += nanos / kNanosPerSecond;
  return Parts{secs, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

}  // namespace

runtime::Result<Parts> parse_parts(std::string_view text) {
  try {
    return parse_or_throw(text);
  } catch (const Failed& f) {
    return runtime::failure(std::string(message(f.fault)));
  }
}

// Instants that parse_parts accepts can still be too far from 1970 for 64-bit nanoseconds; these
// fail as impossible.
runtime::Result<std::int64_t> parse(std::string_view text) {
  auto r = parse_parts(text);
  if (!r) return runtime::failure(r.error());
  const Parts p = r.value();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Tested before the multiplication so that it cannot overflow. At 9223372036 seconds the largest
  // nanos that pass are 854775807, since one more drops the quotient to 9223372035.
  if (p.seconds > (kMax - static_cast<std::int64_t>(p.nanos)) / kNanosPerSecond ||
      p.seconds < kMin / kNanosPerSecond) {
    return runtime::failure(std::string(message(Fault::impossible)));
  }
  const std::int64_t whole = p.seconds * kNanosPerSecond;
  if (whole > kMax - static_cast<std::int64_t>(p.nanos)) return runtime::failure(std::string(message(Fault::impossible)));
  return whole + static_cast<std::int64_t>(p.nanos);
}

std::string format_utc(std::int64_t unix_nanos, Fraction fraction) {
  std::int64_t secs = unix_nanos / kNanosPerSecond;
  std::int64_t nanos = unix_nanos % kNanosPerSecond;
  // Remainders of negative counts are negative, so one second is borrowed here and one day below.
  // For -1 this gives nanos 999999999, second 86399 and day -1, written as
  // 1969-12-31T23:59:59.999999999Z.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs;
  }
  std::int64_t days = secs / kSecondsPerDay;
  std::int64_t sod = secs % kSecondsPerDay;
  if (sod < 0) {
    sod += kSecondsPerDay;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[80];
  int n;
  if (y >= 0 && y <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
  } else {
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(y));
  }
  n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "-%02u-%02uT%02lld:%02lld:%02lld", m, d,
                     static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                     static_cast<long long>(sod % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  int digits = 0;
  switch (fraction) {
    case Fraction::automatic:
      // Picks the shortest form that loses nothing: 250,000,000 takes 3 digits, 1,500 takes all 9.
      digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
      break;
    case Fraction::seconds: digits = 0; break;
    case Fraction::millis: digits = 3; break;
    case Fraction::micros: digits = 6; break;
    case Fraction::nanos: digits = 9; break;
  }
  if (digits > 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
    out += '.';
    // A fixed precision cuts the nine zero-padded digits without rounding: 999,999,999 as millis
    // gives ".999", so the seconds already written never need a carry.
    out.append(frac, static_cast<std::size_t>(digits));
  }
  out += 'Z';
  return out;
}

}  // namespace tovrane::json::rfc3339
