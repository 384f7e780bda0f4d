// RFC 3339: exact writing in UTC, lenient reading with the reader's fault texts.
#include "json/rfc3339.h"

#include <gtest/gtest.h>

namespace tovrane::json::rfc3339 {
namespace {

// Converts between text and signed 64-bit nanoseconds since 1970-01-01T00:00:00Z, in both
// directions. Most cases are kBase or a small offset from it, so a wrong fraction or time zone
// shows up as a plain difference. Writing is checked against exact texts, reading against either
// the instant or the exact fault text. parse_parts keeps seconds and nanoseconds apart, which
// reaches dates that one 64-bit count cannot hold.
constexpr std::int64_t kBase = 1'740'903'330LL * 1'000'000'000LL;  // 2025-03-02T08:15:30Z

TEST(Rfc3339Format, AutomaticFractionUsesTheFewestExactDigits) {
  // The fraction has 0, 3, 6 or 9 digits. 1'500'000 ns is .0015 s, which does not fit in three and
  // is filled up to .001500; 100 ns needs all nine. For -1 the second is rounded down, giving
  // 23:59:59 plus 999'999'999 ns.
  struct Case {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {kBase, "2025-03-02T08:15:30Z"},
      {kBase + 500'000'000, "2025-03-02T08:15:30.500Z"},
      {kBase + 1'500'000, "2025-03-02T08:15:30.001500Z"},
      {kBase + 123'456'700, "2025-03-02T08:15:30.123456700Z"},
      {kBase + 100, "2025-03-02T08:15:30.000000100Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951'782'400LL * 1'000'000'000LL, "2000-02-29T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
      {std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc(c.nanos), c.text);
}

TEST(Rfc3339Format, FixedFractionsTruncate) {
  // The digits tell cutting from rounding: micros gives .123456, where rounding would give
  // .123457.
  const std::int64_t t = kBase + 123'456'789;
  EXPECT_EQ(format_utc(t, Fraction::seconds), "2025-03-02T08:15:30Z");
  EXPECT_EQ(format_utc(t, Fraction::millis), "2025-03-02T08:15:30.123Z");
  EXPECT_EQ(format_utc(t, Fraction::micros), "2025-03-02T08:15:30.123456Z");
  EXPECT_EQ(format_utc(t, Fraction::nanos), "2025-03-02T08:15:30.123456789Z");
  EXPECT_EQ(format_utc(kBase, Fraction::micros), "2025-03-02T08:15:30.000000Z");
}

TEST(Rfc3339Parse, AcceptsTheLenientForms) {
  // Offsets are subtracted to reach UTC: 13:45:30+05:30 and 03:15:30-05:00 are both 08:15:30. The
  // form with the Unicode minus sign is split so that the digits of 05 do not join the hex escape.
  const char* same[] = {
      "2025-03-02T08:15:30Z",       "2025-03-02t08:15:30z",      "2025-03-02 08:15:30Z",
      "2025-03-02T08:15:30 UTC",    "2025-03-02T08:15:30utc",    "2025-03-02T10:15:30+02:00",
      "2025-03-02T10:15:30+0200",   "2025-03-02T13:45:30+05:30", "2025-03-02T03:15:30-05:00",
      "2025-3-2T8:15:30Z",          "2025-03-02T03:15:30\xE2\x88\x92" "05:00",
      " 2025 - 03 - 02T 08 : 15 : 30 Z ", "2025-03-02T10:15:30+02 : : 00",
      "2025-03-02T08:15:30.000Z",
  };
  for (const char* text : same) {
    runtime::Result<std::int64_t> r = parse(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r.value(), kBase) << text;
  }
}

TEST(Rfc3339Parse, FractionKeepsNineDigits) {
  // The tenth digit is dropped, not rounded.
  EXPECT_EQ(parse("2025-03-02T08:15:30.1234567891Z").value(), kBase + 123'456'789);
  // A short fraction is filled on the right: .5 is 500'000'000 ns, not 5.
  EXPECT_EQ(parse("2025-03-02T08:15:30.5Z").value(), kBase + 500'000'000);
  EXPECT_EQ(parse("2025-03-02T08:15:30.000000001+00:00").value(), kBase + 1);
  // A leap second is held as the following second.
  EXPECT_EQ(parse("2016-12-31T23:59:60.5Z").value(), parse("2017-01-01T00:00:00.5Z").value());
}

TEST(Rfc3339Parse, FaultsNameTheirKind) {
  struct Case {
    const char* text;
    // Null marks a text that has to parse, such as 29 February 2024 set against the same day in
    // 2023.
    const char* error;
  } cases[] = {
      {"2025-03-02T08:15:30", "premature end of input"},
      {"2025-03-02", "premature end of input"},
      {"2025-03-02T08:15:30+02", "premature end of input"},
      {"", "premature end of input"},
      {"2025-03-02T08:15:30Zx", "trailing input"},
      {"2025-03-02T08:15:30Z 1", "trailing input"},
      {"2025-03-02X08:15:30Z", "input contains invalid characters"},
      {"2025-03-02T08:15:30.Z", "input contains invalid characters"},
      {"2025/03/02T08:15:30Z", "input contains invalid characters"},
      {"2025-03-02T08:15:30 +2:00", "input contains invalid characters"},
      {"2025-03-02T08:15:30+24:00", "input is out of range"},
      {"2025-03-02T08:15:30+01:60", "input is out of range"},
      {"2025-02-30T08:15:30Z", "input is out of range"},
      {"2025-13-02T08:15:30Z", "input is out of range"},
      {"2025-03-02T24:00:00Z", "input is out of range"},
      {"2025-03-02T08:60:00Z", "input is out of range"},
      {"2025-03-02T08:15:61Z", "input is out of range"},
      {"2024-02-29T00:00:00Z", nullptr},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      // Readable dates that int64 nanoseconds cannot hold.
      {"2263-01-01T00:00:00Z", "no possible date and time matching input"},
      {"+262143-12-31T23:59:59-01:00", "no possible date and time matching input"},
  };
  for (const Case& c : cases) {
    runtime::Result<std::int64_t> r = parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.text;
      continue;
    }
    // Checked first, because the fault text is only there to compare when parsing failed.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Rfc3339Parse, PartsCoverTheWholeCalendar) {
  auto far = parse_parts("+10000-01-01T00:00:00Z");
  ASSERT_TRUE(far) << far.error();
  // The first second after year 9999; times 1'000'000'000 it would be about 2.5e20, far over the
  // int64 limit of about 9.2e18.
  EXPECT_EQ(far->seconds, 253'402'300'800LL);
  auto before = parse_parts("-0001-12-31T23:59:59.25Z");
  ASSERT_TRUE(before) << before.error();
  // Year 0 begins at -62'167'219'200, so this is one second earlier. The nanoseconds count forward
  // from that second, even before 1970.
  EXPECT_EQ(before.value(), (Parts{-62'167'219'201LL, 250'000'000}));
}

TEST(Rfc3339, WritingThenReadingKeepsTheInstant) {
  // The automatic fraction loses nothing, so equality is exact. The negative value is split as
  // -124 s plus 543'210'988 ns and written as 23:57:56.543210988 on the last day of 1969.
  for (std::int64_t t : {kBase, kBase + 1, kBase + 999'999'999, std::int64_t{-123'456'789'012}, std::int64_t{0}}) {
    EXPECT_EQ(parse(format_utc(t)).value(), t);
  }
}

}  // namespace
}  // namespace tovrane::json::rfc3339
