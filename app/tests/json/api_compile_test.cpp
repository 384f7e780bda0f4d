// Compiles the usage example of json.h so the documented API stays valid.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/rfc3339.h"

namespace {
// Declares a small configuration and describes it to the JSON toolkit: names for the enum, a field
// list for each struct, then a read from text, a read from a parsed value and a write. The
// specializations stand before the test because they have to be seen before their first use. The
// results are not examined, so the test guards the shape of the API, not its values.
enum class Mode { simple, advanced };
struct Range {
  std::string start, end;
};
struct Config {
  bool enabled = false;
  Mode mode = Mode::simple;
  Range range;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::uint32_t minutes = 25;
  std::int64_t since = 0;
};
}  // namespace

template <>
struct tovrane::json::EnumNames<Mode> {
  // Same order as the enumerators: simple is 0, advanced is 1.
  static constexpr std::string_view names[] = {"simple", "advanced"};
};
template <>
struct tovrane::json::Codec<Range> : tovrane::json::RecordCodec<Range> {
  static Record<Range> describe() {
    return Record<Range>("Range").field("start", &Range::start, required).field("end", &Range::end, required);
  }
};
template <>
struct tovrane::json::Codec<Config> : tovrane::json::RecordCodec<Config> {
  static Record<Config> describe() {
    // The sample input below gives only enabled and mode, the two required fields.
    return Record<Config>("Config")
        .defaults([] { return Config{}; })
        .field("enabled", &Config::enabled, required)
        .field("mode", &Config::mode, required)
        .field("range", &Config::range, defaulted)
        .field("tags", &Config::tags, defaulted)
        .field("note", &Config::note, default_when_absent | omit_if_none)
        .field("minutes", &Config::minutes, defaulted)
        .field<Rfc3339>("since", &Config::since, defaulted);
  }
};

namespace tovrane::json {
namespace {
TEST(JsonApi, UsageExampleCompiles) {
  Result<Config> a = read_text<Config>(R"({"enabled": true, "mode": "advanced"})");
  Result<Config> b = read_value<Config>(nlohmann::json::parse(R"({"enabled": true, "mode": "advanced"})"));
  std::string text = to_text(Config{}, Style::pretty);
  (void)a;
  (void)b;
  (void)text;
  SUCCEED();
}
}  // namespace
}  // namespace tovrane::json
