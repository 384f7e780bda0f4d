#pragma once
// A record exercising every kind of field the toolkit offers, shared by the JSON tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace json_test {

enum class Shade { light, dark, system };
enum class Side { left, right };

struct Span {
  std::string start;
  std::string end;
  friend bool operator==(const Span&, const Span&) = default;
};

// Positions: 0 count (required), 1 shade (required), 2 on (defaulted), 3 span (defaulted),
// 4 total (required), 5 sides (defaulted), 6 label (defaulted only when the key is absent),
// 7 ratio (defaulted).
struct Sample {
  std::uint32_t count = 0;
  Shade shade = Shade::light;
  bool on = true;
  std::optional<Span> span;
  std::uint64_t total = 0;
  std::vector<Side> sides;
  std::optional<std::string> label;
  float ratio = 1.5f;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace json_test

template <>
struct tovrane::json::EnumNames<json_test::Shade> {
  static constexpr std::string_view names[] = {"light", "dark", "system"};
};
template <>
struct tovrane::json::EnumNames<json_test::Side> {
  static constexpr std::string_view names[] = {"left", "right"};
};
template <>
struct tovrane::json::Codec<json_test::Span> : tovrane::json::RecordCodec<json_test::Span> {
  static Record<json_test::Span> describe() {
    return Record<json_test::Span>("Span")
        .field("start", &json_test::Span::start, required)
        .field("end", &json_test::Span::end, required);
  }
};
template <>
struct tovrane::json::Codec<json_test::Sample> : tovrane::json::RecordCodec<json_test::Sample> {
  static Record<json_test::Sample> describe() {
    using json_test::Sample;
    return Record<Sample>("Sample")
        .field("count", &Sample::count, required)
        .field("shade", &Sample::shade, required)
        .field("on", &Sample::on, defaulted)
        .field("span", &Sample::span, defaulted)
        .field("total", &Sample::total, required)
        .field("sides", &Sample::sides, defaulted)
        .field("label", &Sample::label, default_when_absent)
        .field("ratio", &Sample::ratio, defaulted);
  }
};
