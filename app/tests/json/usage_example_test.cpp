// The usage example at the top of json.h, plus the custom-field pattern other modules rely on:
// a text that tells "absent", "null" and a value apart, and a value check whose fault is placed
// after the string it read.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/rfc3339.h"

namespace example {

// The enumerators are in the same order as the strings in EnumNames<Mode> below; a new one needs
// its string at the matching place.
enum class Mode { simple, advanced };
struct Range {
  std::string start, end;
};

// Absent keeps the default accelerator; null means "no shortcut"; a text is taken as it is.
struct Shortcut {
  // The read callback of "pause" sets only null or text, so absent can come only from the default
  // and means that the key was not met.
  enum class State { absent, null, text } state = State::absent;
  // Has a meaning only in State::text, where it may also be empty; the null branch clears it.
  std::string text;
};

// The initialisers double as the defaults for reading, because describe() hands out a plain
// Config{} through defaults().
struct Config {
  bool enabled = false;
  Mode mode = Mode::simple;
  Range range{"09:00", "18:00"};
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::uint32_t minutes = 25;
  // Nanoseconds since the Unix epoch, written as RFC 3339 text by the codec named in describe().
  std::int64_t since = 0;
  Shortcut pause;
  std::string clock = "12:00";
};

}  // namespace example

// The specialisations stand between the two namespaces because they must follow the complete types
// and come before the first test that would instantiate them.
template <>
struct tovrane::json::EnumNames<example::Mode> {
  static constexpr std::string_view names[] = {"simple", "advanced"};
};
template <>
struct tovrane::json::Codec<example::Range> : tovrane::json::RecordCodec<example::Range> {
  static Record<example::Range> describe() {
    using example::Range;
    // Both ends are required, so a range that is given replaces the default pair as a whole; one
    // end alone is a missing field.
    return Record<Range>("Range").field("start", &Range::start, required).field("end", &Range::end, required);
  }
};
template <>
struct tovrane::json::Codec<example::Config> : tovrane::json::RecordCodec<example::Config> {
  // The order of the calls is the order in which keys are written and in which missing ones are
  // reported, so moving a line changes the output text.
  static Record<example::Config> describe() {
    using example::Config;
    using example::Shortcut;
    return Record<Config>("Config")
        .defaults([] { return Config{}; })
        .field("enabled", &Config::enabled, required)
        .field("mode", &Config::mode, required)
        .field("range", &Config::range, defaulted)
        .field("tags", &Config::tags, defaulted)
        .field("note", &Config::note, default_when_absent | omit_if_none)
        .field("minutes", &Config::minutes, defaulted)
        .field<Rfc3339>("since", &Config::since, defaulted)
        .custom(
            "pause", defaulted,
            [](Source& s, Config& c) {
              // read_null takes the value only if it is null and says so; otherwise the value is
              // still there for read_string, which then reports a number as not being a string.
              if (s.read_null()) {
                c.pause = {Shortcut::State::null, {}};
              } else {
                c.pause = {Shortcut::State::text, s.read_string()};
              }
            },
            [](Writer& w, const Config& c) {
              // Null and absent are both written as null, so an absent shortcut comes back as
              // State::null after a round trip.
              if (c.pause.state == Shortcut::State::text) w.write_string(c.pause.text);
              else w.write_null();
            })
        .custom(
            "clock", defaulted,
            [](Source& s, Config& c) {
              // Calling fail inside the callback, while the string has just been read, is what
              // places the fault at the closing quote.
              s.read_string("a string", [&](std::string_view v) {
                // The length is tested first, so v[2] is looked at only when it exists. "9:00" has
                // four bytes and is refused, "12:00" passes.
                if (v.size() != 5 || v[2] != ':') fail("invalid time `" + std::string(v) + "`");
                c.clock = std::string(v);
              });
            },
            [](Writer& w, const Config& c) { w.write_string(c.clock); });
  }
};

namespace tovrane::json {
namespace {

using example::Config;
using example::Mode;
using example::Shortcut;

// The missing mode is reported at the closing brace, column 17, since it could still have appeared
// until then.
TEST(UsageExample, ReadsFromTextAndFromAValue) {
  Result<Config> a = read_text<Config>(R"({"enabled": true, "mode": "advanced"})");
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->mode, Mode::advanced);
  EXPECT_EQ(a->range.end, "18:00");
  Result<Config> b = read_value<Config>(nlohmann::json::parse(R"({"enabled": true, "mode": {"simple": null}})"));
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->mode, Mode::simple);
  Result<Config> c = read_text<Config>(R"({"enabled": true})");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message, "missing field `mode` at line 1 column 17");
}

TEST(UsageExample, CustomFieldTellsAbsentNullAndTextApart) {
  auto absent = read_text<Config>(R"({"enabled": true, "mode": "simple"})");
  auto null = read_text<Config>(R"({"enabled": true, "mode": "simple", "pause": null})");
  auto empty = read_value<Config>(nlohmann::json::parse(R"({"enabled": true, "mode": "simple", "pause": ""})"));
  // All three results must hold a value before the arrows below reach into them.
  ASSERT_TRUE(absent.ok() && null.ok() && empty.ok());
  EXPECT_EQ(absent->pause.state, Shortcut::State::absent);
  EXPECT_EQ(null->pause.state, Shortcut::State::null);
  EXPECT_EQ(empty->pause.state, Shortcut::State::text);
  EXPECT_EQ(empty->pause.text, "");
  EXPECT_EQ(read_text<Config>(R"({"enabled": true, "mode": "simple", "pause": 1})").error().message,
            "invalid type: integer `1`, expected a string at line 1 column 46");
}

// The string starts at column 46 and its closing quote is at 51. Reading from a value gives the
// same reason with no place after it.
TEST(UsageExample, CustomFaultIsPlacedAfterTheString) {
  auto r = read_text<Config>(R"({"enabled": true, "mode": "simple", "clock": "9:00"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid time `9:00` at line 1 column 51");
  auto v = read_value<Config>(nlohmann::json{{"enabled", true}, {"mode", "simple"}, {"clock", "9:00"}});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "invalid time `9:00`");
}

// The unset note leaves no key at all because of omit_if_none, while the empty tags list is
// written as [].
TEST(UsageExample, WritesInDeclaredOrder) {
  Config c;
  c.enabled = true;
  c.since = 1'740'903'330'000'000'000;
  c.pause = {Shortcut::State::text, "CmdOrCtrl+Shift+P"};
  EXPECT_EQ(to_text(c),
            R"({"enabled":true,"mode":"simple","range":{"start":"09:00","end":"18:00"},"tags":[],"minutes":25,)"
            R"("since":"2025-03-02T08:15:30Z","pause":"CmdOrCtrl+Shift+P","clock":"12:00"})");
  // The first 36 bytes end in the middle of "simple", enough to show the line breaks and the
  // indent.
  EXPECT_EQ(to_text(c, Style::pretty).substr(0, 36), "{\n  \"enabled\": true,\n  \"mode\": \"simp");
}

}  // namespace
}  // namespace tovrane::json
