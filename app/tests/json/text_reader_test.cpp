// Reading records from JSON text: every fault kind with its exact message and position.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/sample_record.h"

namespace tovrane::json {
namespace {

using json_test::Sample;
using json_test::Shade;
using json_test::Side;
using json_test::Span;

// One row of the fault table. The text goes through read_text<Sample> and the whole message is
// compared, reason and place together, so a row depends on the exact spacing of its text: one more
// blank before the fault moves the column by one.
struct TextCase {
  // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
  // and must be unique within the table; gtest stops on a bad or repeated name.
  const char* name;
  // Owns its characters because the recursion_limit row joins its text at run time; a plain
  // pointer into that temporary would dangle.
  std::string text;
  const char* error;  // "" when the text reads
};

// The messages and places match what serde_json reports for the same record, so files checked
// by other tools and by this program name the same fault at the same place.
const std::vector<TextCase>& text_cases() {
  // Columns count bytes from 1 and start again after a newline. A wrong value or repeated key that
  // has been consumed is placed on its last byte: in {"count": 1, "count": 1} the second key fills
  // columns 14 to 20, so the duplicate is reported at 20, before its value is looked at. A fault
  // seen by peeking can sit on the peeked byte, as with the number given for shade at column 23.
  // An array given for a u32 is refused before its bracket at column 11 is consumed, which leaves
  // column 10.
  static const std::vector<TextCase> cases = {
    {"empty_object", std::string("{}"),
     "missing field `count` at line 1 column 2"},
    {"missing_second_required", std::string("{\"count\": 1}"),
     "missing field `shade` at line 1 column 12"},
    {"missing_in_declared_order", std::string("{\"shade\": \"dark\", \"on\": false}"),
     "missing field `count` at line 1 column 30"},
    {"missing_placed_at_closing_brace", std::string("{\n  \"count\": 1,\n  \"shade\": \"dark\"\n}"),
     "missing field `total` at line 4 column 1"},
    {"duplicate_known_key", std::string("{\"count\": 1, \"count\": 1}"),
     "duplicate field `count` at line 1 column 20"},
    {"duplicate_reported_before_value", std::string("{\"count\": 1, \"count\": \"x\"}"),
     "duplicate field `count` at line 1 column 20"},
    {"duplicate_inside_nested_record", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": {\"start\": \"a\", \"end\": \"b\", \"end\": \"c\"}}"),
     "duplicate field `end` at line 1 column 82"},
    {"unknown_keys_repeat_freely", std::string("{\"x\": 1, \"x\": [1, {\"y\": null}], \"count\": 1, \"shade\": \"dark\", \"total\": 0}"),
     ""},
    {"key_case_matters", std::string("{\"Count\": 1, \"shade\": \"dark\", \"total\": 0}"),
     "missing field `count` at line 1 column 41"},
    {"bad_value_before_missing_keys", std::string("{\"shade\": \"Dark\"}"),
     "unknown variant `Dark`, expected one of `light`, `dark`, `system` at line 1 column 16"},
    {"unknown_variant_three_names", std::string("{\"count\": 1, \"shade\": \"grey\"}"),
     "unknown variant `grey`, expected one of `light`, `dark`, `system` at line 1 column 28"},
    {"unknown_variant_two_names", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"sides\": [\"left\", \"up\"]}"),
     "unknown variant `up`, expected `left` or `right` at line 1 column 64"},
    {"enum_as_object_with_payload", std::string("{\"count\": 1, \"shade\": {\"dark\": 0}}"),
     "invalid type: integer `0`, expected unit at line 1 column 32"},
    {"enum_as_empty_object", std::string("{\"count\": 1, \"shade\": {}}"),
     "expected value at line 1 column 24"},
    {"enum_as_object_with_two_entries", std::string("{\"count\": 1, \"shade\": {\"dark\": null, \"light\": null}}"),
     "expected value at line 1 column 35"},
    {"enum_as_number", std::string("{\"count\": 1, \"shade\": 1}"),
     "expected value at line 1 column 23"},
    {"enum_as_null", std::string("{\"count\": 1, \"shade\": null}"),
     "expected value at line 1 column 23"},
    {"u32_from_string", std::string("{\"count\": \"25\"}"),
     "invalid type: string \"25\", expected u32 at line 1 column 14"},
    {"u32_from_float", std::string("{\"count\": 25.0}"),
     "invalid type: floating point `25.0`, expected u32 at line 1 column 14"},
    {"u32_from_exponent", std::string("{\"count\": 1e0}"),
     "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
    {"u32_negative", std::string("{\"count\": -1}"),
     "invalid value: integer `-1`, expected u32 at line 1 column 12"},
    {"u32_too_large", std::string("{\"count\": 4294967296}"),
     "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
    {"u32_from_null", std::string("{\"count\": null}"),
     "invalid type: null, expected u32 at line 1 column 14"},
    {"u32_from_bool", std::string("{\"count\": true}"),
     "invalid type: boolean `true`, expected u32 at line 1 column 14"},
    {"u32_from_array", std::string("{\"count\": [1]}"),
     "invalid type: sequence, expected u32 at line 1 column 10"},
    {"u64_negative", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": -5}"),
     "invalid value: integer `-5`, expected u64 at line 1 column 41"},
    {"u64_beyond_range", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 18446744073709551616}"),
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 59"},
    {"bool_from_number", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"on\": 5}"),
     "invalid type: integer `5`, expected a boolean at line 1 column 49"},
    {"bool_from_string", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"on\": \"true\"}"),
     "invalid type: string \"true\", expected a boolean at line 1 column 54"},
    {"string_from_null", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": {\"start\": null, \"end\": \"b\"}}"),
     "invalid type: null, expected a string at line 1 column 64"},
    {"string_with_escapes_shown", std::string("{\"count\": \"a\\\"b\\n\\u00e9\"}"),
     "invalid type: string \"a\\\"b\\n\xC3\xA9""\", expected u32 at line 1 column 24"},
    {"f32_from_null", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"ratio\": null}"),
     "invalid type: null, expected f32 at line 1 column 55"},
    {"f32_from_string", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"ratio\": \"1\"}"),
     "invalid type: string \"1\", expected f32 at line 1 column 54"},
    {"list_from_null", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"sides\": null}"),
     "invalid type: null, expected a sequence at line 1 column 55"},
    {"list_from_string", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"sides\": \"left\"}"),
     "invalid type: string \"left\", expected a sequence at line 1 column 57"},
    {"list_element_number", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"sides\": [0]}"),
     "expected value at line 1 column 53"},
    {"list_trailing_comma", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"sides\": [\"left\",]}"),
     "trailing comma at line 1 column 60"},
    {"nested_record_from_string", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": \"9-5\"}"),
     "invalid type: string \"9-5\", expected struct Span at line 1 column 55"},
    {"nested_record_missing", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": {\"start\": \"a\"}}"),
     "missing field `end` at line 1 column 64"},
    {"nested_array_short", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": [\"a\"]}"),
     "invalid length 1, expected struct Span with 2 elements at line 1 column 55"},
    {"nested_array_long", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": [\"a\", \"b\", \"c\"]}"),
     "trailing characters at line 1 column 62"},
    {"nested_array_trailing_comma", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": [\"a\", \"b\",]}"),
     "trailing comma at line 1 column 61"},
    {"array_form_too_short_at_required", std::string("[1]"),
     "invalid length 1, expected struct Sample with 8 elements at line 1 column 3"},
    {"array_form_defaults_then_required", std::string("[1, \"dark\"]"),
     "invalid length 4, expected struct Sample with 8 elements at line 1 column 11"},
    {"array_form_short_before_option", std::string("[1, \"dark\", true, null, 7, []]"),
     "invalid length 6, expected struct Sample with 8 elements at line 1 column 30"},
    {"array_form_too_long", std::string("[1, \"dark\", true, null, 7, [], null, 2.5, 0]"),
     "trailing characters at line 1 column 43"},
    {"array_form_trailing_comma", std::string("[1, \"dark\", true, null, 7, [], null, 2.5,]"),
     "trailing comma at line 1 column 42"},
    {"record_from_null", std::string("null"),
     "invalid type: null, expected struct Sample at line 1 column 4"},
    {"record_from_number", std::string("42"),
     "invalid type: integer `42`, expected struct Sample at line 1 column 2"},
    {"record_from_string", std::string("\"settings\""),
     "invalid type: string \"settings\", expected struct Sample at line 1 column 10"},
    {"record_from_bool", std::string("false"),
     "invalid type: boolean `false`, expected struct Sample at line 1 column 5"},
    {"empty_text", std::string(""),
     "EOF while parsing a value at line 1 column 0"},
    {"white_space_only", std::string(" \n "),
     "EOF while parsing a value at line 2 column 1"},
    {"byte_order_mark", std::string("\xEF\xBB\xBF""{}"),
     "expected value at line 1 column 1"},
    {"trailing_characters", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0} x"),
     "trailing characters at line 1 column 43"},
    {"trailing_white_space_ok", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0}\n  \n"),
     ""},
    {"eof_in_object", std::string("{\"count\": 1"),
     "EOF while parsing an object at line 1 column 11"},
    {"eof_after_comma", std::string("{\"count\": 1,"),
     "EOF while parsing a value at line 1 column 12"},
    {"eof_in_string", std::string("{\"count"),
     "EOF while parsing a string at line 1 column 7"},
    {"missing_colon", std::string("{\"count\" 1}"),
     "expected `:` at line 1 column 10"},
    {"missing_comma", std::string("{\"count\": 1 \"shade\": \"dark\"}"),
     "expected `,` or `}` at line 1 column 13"},
    {"object_trailing_comma", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0,}"),
     "trailing comma at line 1 column 42"},
    {"key_not_a_string", std::string("{count: 1}"),
     "key must be a string at line 1 column 2"},
    {"bad_literal", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"on\": tru}"),
     "expected ident at line 1 column 52"},
    {"bad_literal_in_skipped_value", std::string("{\"x\": nul}"),
     "expected ident at line 1 column 10"},
    {"bare_word", std::string("{\"x\": yes}"),
     "expected value at line 1 column 7"},
    {"invalid_escape", std::string("{\"x\": \"\\q\"}"),
     "invalid escape at line 1 column 9"},
    {"control_character_in_string", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"label\": \"a\tb\"}"),
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 54"},
    {"lone_leading_surrogate", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"label\": \"\\udc00\"}"),
     "lone leading surrogate in hex escape at line 1 column 58"},
    {"unpaired_high_surrogate", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"label\": \"\\ud800x\"}"),
     "unexpected end of hex escape at line 1 column 59"},
    {"number_leading_zero", std::string("{\"count\": 01}"),
     "invalid number at line 1 column 12"},
    {"number_without_fraction_digits", std::string("{\"count\": 1.}"),
     "invalid number at line 1 column 13"},
    {"number_out_of_range", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"ratio\": 1e400}"),
     "number out of range at line 1 column 56"},
    {"multi_line_position", std::string("{\n  \"count\": 1,\n  \"shade\": \"dark\",\n  \"total\": \"zero\"\n}"),
     "invalid type: string \"zero\", expected u64 at line 4 column 17"},
    {"malformed_skipped_value", std::string("{\"x\": [1, 2}"),
     "expected `,` or `]` at line 1 column 12"},
    {"recursion_limit", "{\"x\": " + std::string(130, '[') + std::string(130, ']') + "}",
     "recursion limit exceeded at line 1 column 133"},
  };
  // The function-local static is filled on the first call and lives until the program ends, so the
  // reference stays valid for gtest and no other static object has to be initialised before it.
  return cases;
}

// gtest registers the instantiated suite as Table/TextReading, so the plain TEST cases below can
// share the name TextReading without clashing with this fixture.
class TextReading : public ::testing::TestWithParam<TextCase> {};

// Faults are met in document order, while missing keys are looked for only at the closing brace
// and then in declared order. That is why {"shade": "Dark"} reports the unknown variant although
// count is missing too, and why a text with only shade and on reports count rather than total.
// Unknown keys take no part in this: they may repeat, but their values must still be well-formed
// JSON.
TEST_P(TextReading, ReportsTheFirstFaultWithItsPlace) {
  const TextCase& c = GetParam();
  Result<Sample> r = read_text<Sample>(c.text);
  // An empty error string marks a row that must read without a fault.
  if (*c.error == '\0') {
    // gtest evaluates the streamed part only when the check fails, so error() is asked for only
    // when the result holds one.
    EXPECT_TRUE(r.ok()) << r.error().message;
  } else {
    // ASSERT leaves the test at once; with EXPECT the next line would go on to ask a successful
    // result for its error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
}

// The lambda replaces the default numeric suffix with the row's name, so a failing row shows up
// as, for example, Table/TextReading.ReportsTheFirstFaultWithItsPlace/u32_negative and can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, TextReading, ::testing::ValuesIn(text_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The message is the reason followed by the place, and callers can also take the parts one by one.
// On the second line two blanks, the key, the colon and a blank fill columns 1 to 11, so true ends
// at column 15.
TEST(TextReading, ErrorCarriesReasonLineAndColumnSeparately) {
  Result<Sample> r = read_text<Sample>("{\n  \"count\": true\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().reason, "invalid type: boolean `true`, expected u32");
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_EQ(r.error().column, 15u);
}

// The keys stand in another order than the declared one, which the object form allows. The count
// is the largest u32; the table row with one more, 4294967296, is refused as an invalid value.
TEST(TextReading, ObjectWithOnlyRequiredKeysTakesDefaults) {
  Result<Sample> r = read_text<Sample>(R"({"total": 9, "shade": "system", "count": 4294967295})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Starting from a default Sample makes the comparison cover the fields the text leaves out, such
  // as on, which stays true, and ratio, which stays 1.5.
  Sample want;
  want.count = 4294967295u;
  want.shade = Shade::system;
  want.total = 9;
  EXPECT_EQ(*r, want);
}

// Uses the less common spellings that are still accepted: an enum as an object whose single key
// holds null, a nested record as an array in field order, an integer for a float field, and an
// unknown key holding nested values, which is skipped.
TEST(TextReading, EveryValueKindIsDecoded) {
  // The raw string passes the backslashes on to the reader, so the JSON escapes are decoded by the
  // code under test and not by the C++ compiler.
  Result<Sample> r = read_text<Sample>(R"({
    "count": 0, "shade": {"dark": null}, "on": false,
    "span": ["08:30", "17:00"], "total": 18446744073709551615,
    "sides": ["right", "left", "right"], "label": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00",
    "ratio": 8, "extra": {"nested": [1, 2.5e3, -0, "x", null, true, {}]}
  })");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->shade, Shade::dark);
  EXPECT_FALSE(r->on);
  // The outer parentheses keep the comma between the braces from being taken as a separator of
  // macro arguments.
  EXPECT_EQ(r->span, (Span{"08:30", "17:00"}));
  // The largest u64 must arrive exactly; a detour through double would round it up to
  // 18446744073709551616, which the u64_beyond_range row refuses as a floating point number.
  EXPECT_EQ(r->total, 18446744073709551615ull);
  EXPECT_EQ(r->sides, (std::vector<Side>{Side::right, Side::left, Side::right}));
  EXPECT_EQ(r->label, std::optional<std::string>("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_EQ(r->ratio, 8.0f);
}

TEST(TextReading, NullAndAbsentOptionalsDiffer) {
  // An optional key that is absent or null holds nothing; a null where a default applies
  // replaces the default only for optional fields.
  auto absent = read_text<Sample>(R"({"count": 1, "shade": "dark", "total": 0})");
  // Null is accepted here because both fields are optional. The same null for sides or ratio is an
  // invalid type, even though those keys may be left out altogether.
  auto null = read_text<Sample>(R"({"count": 1, "shade": "dark", "total": 0, "label": null, "span": null})");
  ASSERT_TRUE(absent.ok());
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(absent->label, std::nullopt);
  EXPECT_EQ(null->label, std::nullopt);
  EXPECT_EQ(null->span, std::nullopt);
}

// In array form the position picks the field, counted from 0, and some missing positions are
// filled with defaults. Reading stops at the first position that cannot be filled, and that index
// is the length in the message, not the number of elements given: [1, "dark"] fills on and span at
// 2 and 3, then fails at total with length 4. The label at position 6 must be present even if
// null, so six elements fail with length 6, while the seven given here leave only ratio to its
// default.
TEST(TextReading, ArrayFormFillsTrailingDefaults) {
  auto r = read_text<Sample>(R"([7, "light", false, {"start": "a", "end": "b"}, 3, ["left"], null])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->on);
  EXPECT_EQ(r->span, (Span{"a", "b"}));
  EXPECT_EQ(r->total, 3u);
  EXPECT_EQ(r->sides, std::vector<Side>{Side::left});
  EXPECT_EQ(r->ratio, 1.5f);  // position 7 left out: default
}

// The value is first held to the range of double and then narrowed. So 1e39, which fits a double
// but not a float, becomes infinity, whereas 1e400 in the table is out of range and a fault.
// 16777217 is 2^24 + 1, halfway between two floats, and goes to the even neighbour 16777216.
TEST(TextReading, FloatFieldsRoundToNearestAndOverflowToInfinity) {
  struct Case {
    // Kept as text and pasted into the document, so the reader does the conversion from decimal
    // digits itself.
    const char* ratio;
    float want;
  } cases[] = {
      {"0.1", 0.1f},
      {"3.4028235e38", 3.4028235e38f},
      {"1e39", std::numeric_limits<float>::infinity()},
      {"-1e39", -std::numeric_limits<float>::infinity()},
      {"1e-50", 0.0f},
      {"16777217", 16777216.0f},
      {"-2", -2.0f},
  };
  for (const Case& c : cases) {
    auto r = read_text<Sample>(std::string(R"({"count": 1, "shade": "dark", "total": 0, "ratio": )") + c.ratio + "}");
    ASSERT_TRUE(r.ok()) << c.ratio << ": " << r.error().message;
    // An exact comparison is intended: a result that is one float off would be a rounding error,
    // and infinities compare equal to themselves.
    EXPECT_EQ(r->ratio, c.want) << c.ratio;
  }
}

// The bad total ends at column 12, before the shade is reached. The value reader gets the same
// document in its own table and names the shade instead, because it goes by key order.
TEST(TextReading, TheFirstFaultWinsAndNothingIsKept) {
  // Both values are wrong; in text the one met first is reported.
  auto r = read_text<Sample>(R"({"total": -1, "shade": "grey", "count": 1})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid value: integer `-1`, expected u64 at line 1 column 12");
}

// The place is the closing quote at column 55, not the bad byte at 54, so the bytes are checked
// once the whole string has been read. A raw control character is different: the table has it
// reported on its own column.
TEST(TextReading, InvalidUtf8InAStringIsRefused) {
  auto r = read_text<Sample>("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"label\": \"a\xFF\"}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid unicode code point at line 1 column 55");
}

// At most 127 containers may be open at once. The object plus 126 arrays makes exactly 127 and
// reads. In the second text the 128th bracket is one too many and is reported at its own column,
// 128. The table row agrees: six bytes and the object come first, so its 127th bracket, at column
// 133, opens the 128th container.
TEST(TextReading, NestingJustBelowTheLimitReads) {
  const std::string ok = "{\"x\": " + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(parse(ok).ok());
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse(too_deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 128");
}

// parse has no record to check against, so it yields a plain JSON value and only syntax can fail.
// White space around the value is accepted, but a second value after it is not.
TEST(Parse, KeepsAnyValueAndReportsSyntaxFaults) {
  auto v = parse(R"( {"b": [1, -2, 2.5, "s", null, true], "a": {"x": 18446744073709551615}} )");
  ASSERT_TRUE(v.ok()) << v.error().message;
  // The number kinds are kept apart: a negative integer, a fraction and the largest u64 each come
  // back exactly through their own type.
  EXPECT_EQ((*v)["b"][1].get<std::int64_t>(), -2);
  EXPECT_EQ((*v)["b"][2].get<double>(), 2.5);
  EXPECT_EQ((*v)["a"]["x"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(parse("[1, 2").error().message, "EOF while parsing a list at line 1 column 5");
  EXPECT_EQ(parse("[1, 2,]").error().message, "trailing comma at line 1 column 7");
  EXPECT_EQ(parse("{\"a\": 1,}").error().message, "trailing comma at line 1 column 9");
  EXPECT_EQ(parse("[] []").error().message, "trailing characters at line 1 column 4");
}

}  // namespace
}  // namespace tovrane::json
