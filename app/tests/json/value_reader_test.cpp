// Reading records from an already parsed value (command arguments): members are taken in the
// byte order of their keys, faults have no place, and an over-long array has its own message.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/sample_record.h"

namespace tovrane::json {
namespace {

using json_test::Sample;
using json_test::Shade;
using json_test::Span;

// A row is judged by its message alone, which carries no place here because a parsed value no
// longer knows where its parts stood.
struct ValueCase {
  const char* name;
  // Must be valid JSON: nlohmann::json::parse throws on bad syntax, so syntax faults belong to the
  // text reader's table.
  std::string text;   // parsed first, then read as a value
  const char* error;  // "" when the value reads
};

const std::vector<ValueCase>& value_cases() {
  // nlohmann::json keeps object members sorted by key, and that order decides which fault is met
  // first: count, then shade, then total. Upper case sorts before lower case, so "Z" is passed
  // over first as unknown, and the bad count is then reported before the bad shade. Because a
  // parsed array knows its size, nine elements give "invalid length 9", where the text reader
  // finds trailing characters at the ninth. Enum objects without exactly one key also get a
  // message of their own.
  static const std::vector<ValueCase> cases = {
    {"empty_object", std::string("{}"),
     "missing field `count`"},
    {"byte_order_decides_first_fault", std::string("{\"total\": -1, \"shade\": \"grey\", \"count\": 1}"),
     "unknown variant `grey`, expected one of `light`, `dark`, `system`"},
    {"byte_order_upper_case_first", std::string("{\"count\": \"x\", \"Z\": 1, \"shade\": 5}"),
     "invalid type: string \"x\", expected u32"},
    {"array_too_long", std::string("[1, \"dark\", true, null, 7, [], null, 2.5, 0]"),
     "invalid length 9, expected fewer elements in array"},
    {"array_too_short", std::string("[1]"),
     "invalid length 1, expected struct Sample with 8 elements"},
    {"enum_empty_object", std::string("{\"count\": 1, \"shade\": {}}"),
     "invalid value: map, expected map with a single key"},
    {"enum_two_keys", std::string("{\"count\": 1, \"shade\": {\"dark\": null, \"light\": null}}"),
     "invalid value: map, expected map with a single key"},
    {"enum_payload", std::string("{\"count\": 1, \"shade\": {\"dark\": 1}}"),
     "invalid type: integer `1`, expected unit"},
    {"enum_number", std::string("{\"count\": 1, \"shade\": 1}"),
     "invalid type: integer `1`, expected string or map"},
    {"enum_unknown", std::string("{\"count\": 1, \"shade\": \"grey\"}"),
     "unknown variant `grey`, expected one of `light`, `dark`, `system`"},
    {"u32_float", std::string("{\"count\": 25.0}"),
     "invalid type: floating point `25.0`, expected u32"},
    {"u32_negative", std::string("{\"count\": -1}"),
     "invalid value: integer `-1`, expected u32"},
    {"record_null", std::string("null"),
     "invalid type: null, expected struct Sample"},
    {"nested_long_array", std::string("{\"count\": 1, \"shade\": \"dark\", \"total\": 0, \"span\": [\"a\", \"b\", \"c\"]}"),
     "invalid length 3, expected fewer elements in array"},
    {"missing_field", std::string("{\"count\": 1, \"shade\": \"dark\"}"),
     "missing field `total`"},
  };
  return cases;
}

// Registered under the prefix Table/, which keeps it apart from the plain tests of the same name
// below.
class ValueReading : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueReading, ReportsTheFirstFaultInKeyOrder) {
  const ValueCase& c = GetParam();
  // Parsing happens outside the code under test; only the walk over the finished value is checked.
  Result<Sample> r = read_value<Sample>(nlohmann::json::parse(c.text));
  if (*c.error == '\0') {
    EXPECT_TRUE(r.ok()) << r.error().message;
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(r.error().line, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ValueReading, ::testing::ValuesIn(value_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against making the two readers agree by accident: the order of members in the text
// matters to one and is already lost for the other.
TEST(ValueReading, SameJsonReportsDifferentFaultsInTextAndValue) {
  // "count" sorts before "shade": the value reader names the count, the text reader the shade
  // (it comes first in the document).
  const char* text = R"({"shade": "grey", "count": "x", "total": 0})";
  EXPECT_EQ(read_value<Sample>(nlohmann::json::parse(text)).error().message,
            "invalid type: string \"x\", expected u32");
  EXPECT_EQ(read_text<Sample>(text).error().message,
            "unknown variant `grey`, expected one of `light`, `dark`, `system` at line 1 column 16");
}

// Without faults the order no longer matters, so both readers must build equal records, including
// the enum as an object, the span as an array and the skipped key "zz".
TEST(ValueReading, ReadsTheSameRecordAsText) {
  const char* text = R"({"count": 3, "shade": {"system": null}, "on": false, "span": ["9", "5"],
                         "total": 12, "sides": ["left"], "label": "x", "ratio": 0.25, "zz": [1]})";
  auto from_value = read_value<Sample>(nlohmann::json::parse(text));
  auto from_text = read_text<Sample>(text);
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  ASSERT_TRUE(from_text.ok()) << from_text.error().message;
  EXPECT_EQ(*from_value, *from_text);
  EXPECT_EQ(from_value->shade, Shade::system);
  EXPECT_EQ(from_value->span, (Span{"9", "5"}));
}

// nlohmann::json stores a plain int as signed and a uint64_t as unsigned, while its parser stores
// 5 as unsigned. The reader must go by the value: a signed 5 fits count, a signed -1 does not, and
// an integer is fine for the float ratio.
TEST(ValueReading, IntegersBuiltInCodeAreAcceptedWhateverTheirStorage) {
  nlohmann::json v = {{"count", 5}, {"shade", "dark"}, {"total", std::uint64_t{7}}, {"ratio", -3}};
  auto r = read_value<Sample>(v);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->count, 5u);
  EXPECT_EQ(r->total, 7u);
  EXPECT_EQ(r->ratio, -3.0f);
  // A parsed "-0" is the integer zero.
  auto zero = read_value<Sample>(nlohmann::json::parse(R"({"count": -0, "shade": "dark", "total": 0})"));
  ASSERT_TRUE(zero.ok()) << zero.error().message;
  EXPECT_EQ(zero->count, 0u);
}

// Codecs also work at the root without a record around them, and the messages then name the
// expected kind instead of a struct. An element fault in a list does not say which element it was.
TEST(ValueReading, NonRecordRootsAndLists) {
  EXPECT_EQ(read_value<std::vector<std::string>>(nlohmann::json::parse(R"(["a", 2])")).error().message,
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(read_value<std::vector<std::string>>(nlohmann::json::object()).error().message,
            "invalid type: map, expected a sequence");
  EXPECT_EQ(read_value<std::uint32_t>(nlohmann::json(2.5)).error().message,
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(read_value<bool>(nlohmann::json("yes")).error().message,
            "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace tovrane::json
