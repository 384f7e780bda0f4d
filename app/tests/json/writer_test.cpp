// Writing: key order, compact and pretty layout, number and string texts, and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"
#include "json/sample_record.h"

namespace tovrane::json {
namespace {

using json_test::Sample;
using json_test::Shade;
using json_test::Side;
using json_test::Span;

// Each of the eight fields differs from its default, so a field that the writer or a reader drops
// shows up as a difference. The total is the largest u64, which a double cannot hold, and the
// label needs escaping for its tab and quotes.
Sample filled() {
  Sample s;
  s.count = 25;
  s.shade = Shade::dark;
  s.on = false;
  s.span = Span{"09:00", "18:00"};
  s.total = 18446744073709551615ull;
  s.sides = {Side::right, Side::right};
  s.label = "tab\there \"quoted\"";
  s.ratio = 0.1f;
  return s;
}

// Both optional fields of a default Sample are written as null, not left out. In the raw strings
// \t is a backslash and a letter, the escape expected for the real tab in the label.
TEST(Writer, CompactKeepsDeclaredOrderAndWritesAbsentAsNull) {
  EXPECT_EQ(to_text(Sample{}),
            R"({"count":0,"shade":"light","on":true,"span":null,"total":0,"sides":[],"label":null,"ratio":1.5})");
  EXPECT_EQ(to_text(filled()),
            R"({"count":25,"shade":"dark","on":false,"span":{"start":"09:00","end":"18:00"},)"
            R"("total":18446744073709551615,"sides":["right","right"],"label":"tab\there \"quoted\"","ratio":0.1})");
}

// Indentation grows by two blanks per level for nested records and lists alike.
TEST(Writer, PrettyUsesTwoSpacesAndNoFinalNewline) {
  EXPECT_EQ(to_text(filled(), Style::pretty),
            "{\n"
            "  \"count\": 25,\n"
            "  \"shade\": \"dark\",\n"
            "  \"on\": false,\n"
            "  \"span\": {\n"
            "    \"start\": \"09:00\",\n"
            "    \"end\": \"18:00\"\n"
            "  },\n"
            "  \"total\": 18446744073709551615,\n"
            "  \"sides\": [\n"
            "    \"right\",\n"
            "    \"right\"\n"
            "  ],\n"
            "  \"label\": \"tab\\there \\\"quoted\\\"\",\n"
            "  \"ratio\": 0.1\n"
            "}");
  // An empty list stays on one line as [] even in pretty style.
  EXPECT_EQ(to_text(Sample{}, Style::pretty),
            "{\n  \"count\": 0,\n  \"shade\": \"light\",\n  \"on\": true,\n  \"span\": null,\n  \"total\": 0,\n"
            "  \"sides\": [],\n  \"label\": null,\n  \"ratio\": 1.5\n}");
}

TEST(Writer, PrettyMatchesTheClassicLayoutForSplicedValues) {
  // ordered_json keeps the keys in the order given here. The inner {1, 2} becomes an array because
  // its elements are not pairs that start with a string.
  nlohmann::ordered_json v = {{"a", 1}, {"b", {1, 2}}, {"c", nlohmann::json::object()}, {"d", nlohmann::json::array()}};
  Writer w(Style::pretty);
  w.write_json(v);
  EXPECT_EQ(w.text(), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  // A Writer made without a style writes compact text.
  Writer c;
  c.write_json(v);
  EXPECT_EQ(c.text(), R"({"a":1,"b":[1,2],"c":{},"d":[]})");
}

// Whole numbers keep a ".0" so that they still read as floating point. The switch to an exponent
// depends on the type: a float is written out up to 1e12 and down to 1e-6, a double up to 1e15 and
// down to 1e-5. Values that JSON cannot express become null. Floats need their own function, since
// 0.1f widened to double would print as 0.10000000149011612.
TEST(Writer, FloatsAreShortestRoundTripTexts) {
  struct F32 {
    float v;
    const char* text;
  } f32s[] = {
      {0.1f, "0.1"},
      {8.0f, "8.0"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {-0.0f, "-0.0"},
      {0.3f, "0.3"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.000001f, "0.000001"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const F32& c : f32s) EXPECT_EQ(format_f32(c.v), c.text) << c.text;
  struct F64 {
    double v;
    const char* text;
  } f64s[] = {
      {0.1, "0.1"},
      {8.0, "8.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
  };
  for (const F64& c : f64s) EXPECT_EQ(format_f64(c.v), c.text) << c.text;
  // Every float text reads back to the same float.
  for (float f : {0.1f, 1e-7f, 3.4028235e38f, 1.1754944e-38f, 123.456f, 7e-45f}) {
    // The samples include the smallest normal float and 7e-45, a subnormal with very few bits
    // left, where a digit too few would land on a neighbour.
    auto back = read_text<float>(format_f32(f));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, f);
  }
}

// This null does not read back: the text reader refuses null for an f32 field.
TEST(Writer, NonFiniteFieldsBecomeNull) {
  Sample s;
  s.ratio = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(to_text(s),
            R"({"count":0,"shade":"light","on":true,"span":null,"total":0,"sides":[],"label":null,"ratio":null})");
}

TEST(Writer, StringsUseStandardEscapes) {
  Writer w;
  w.write_string("a\"b\\c\n\x01\x1f\x7f \xC3\xA9/\t\r\b\f");
  EXPECT_EQ(w.text(), "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f \xC3\xA9/\\t\\r\\b\\f\"");
}

// Covers what Sample does not: instants held as nanoseconds and an optional field that is left out
// when empty.
struct Session {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;
  std::optional<std::uint64_t> note;
  friend bool operator==(const Session&, const Session&) = default;
};

}  // namespace
}  // namespace tovrane::json

// A specialisation cannot stand inside the unnamed namespace, so that is closed first and opened
// again afterwards. Session is still found by its plain path, because names from an unnamed
// namespace are visible in the enclosing one.
template <>
struct tovrane::json::Codec<tovrane::json::Session> : tovrane::json::RecordCodec<tovrane::json::Session> {
  // Rfc3339 replaces the number codec that int64_t would get by itself, and Optional wraps it for
  // end. Only note carries omit_if_none, so an empty end is still written as null.
  static Record<Session> describe() {
    return Record<Session>("Session")
        .field<Rfc3339>("start", &Session::start, required)
        .field<Optional<Rfc3339>>("end", &Session::end, default_when_absent)
        .field("note", &Session::note, default_when_absent | omit_if_none);
  }
};

namespace tovrane::json {
namespace {

// The fraction is as long as the instant needs: half a second takes three digits, and 100
// nanoseconds more take nine.
TEST(Writer, OmitIfNoneLeavesTheKeyOut) {
  Session s;
  s.start = 1'740'903'330'500'000'000;  // 2025-03-02T08:15:30.500Z
  EXPECT_EQ(to_text(s), R"({"start":"2025-03-02T08:15:30.500Z","end":null})");
  s.note = 3;
  s.end = s.start + 100;
  EXPECT_EQ(to_text(s), R"({"start":"2025-03-02T08:15:30.500Z","end":"2025-03-02T08:15:30.500000100Z","note":3})");
}

// Two records in two styles through two readers make eight round trips, so neither the layout nor
// the key order may change what is read.
TEST(RoundTrip, WrittenRecordsReadBackEqualWithBothReaders) {
  for (const Sample& s : {Sample{}, filled()}) {
    for (Style style : {Style::compact, Style::pretty}) {
      const std::string text = to_text(s, style);
      auto from_text = read_text<Sample>(text);
      ASSERT_TRUE(from_text.ok()) << from_text.error().message;
      EXPECT_EQ(*from_text, s);
      auto from_value = read_value<Sample>(nlohmann::json::parse(text));
      ASSERT_TRUE(from_value.ok()) << from_value.error().message;
      EXPECT_EQ(*from_value, s);
    }
  }
  // A start of -1 lies one nanosecond before the epoch, and the end has a fraction down to the
  // last nanosecond; both would be lost by rounding or by unsigned arithmetic.
  Session s{-1, 1'000'000'123'456'789, 4};
  auto back = read_text<Session>(to_text(s, Style::pretty));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
}

// The date alone is a proper JSON string, so the fault comes from the instant codec and is placed
// at the closing quote, column 22. A number is refused earlier as a wrong type.
TEST(RoundTrip, InstantFieldsReportBadTextsAtTheEndOfTheString) {
  EXPECT_EQ(read_text<Session>(R"({"start": "2025-03-02"})").error().message,
            "premature end of input at line 1 column 22");
  EXPECT_EQ(read_text<Session>(R"({"start": 5})").error().message,
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 11");
  EXPECT_EQ(read_value<Session>(nlohmann::json{{"start", "2025-03-02T08:15:30Z"}, {"end", "soon"}}).error().message,
            "input contains invalid characters");
}

}  // namespace
}  // namespace tovrane::json
