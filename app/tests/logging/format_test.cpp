/*
 * Pins down the exact text of log output: UTC timestamps and dates, the JSON line for the file,
 * the plain console line, and the shortening of oversized values. The formatters are called
 * directly with fixed nanosecond instants, so whole strings can be compared.
 */
#include <gtest/gtest.h>

#include "logging/logging_format.h"

namespace tovrane::log {
namespace {

// 2026-12-14T20:01:33Z
constexpr std::int64_t kSeconds = 1797278493;
// The last three digits lie below a microsecond. Rounding would print .123457, so the expected
// .123456 shows that they are cut off.
constexpr std::int64_t kInstant = kSeconds * 1'000'000'000LL + 123'456'789;

TEST(Timestamp, SixFractionalDigitsTruncatedAndZ) {
  EXPECT_EQ(format_timestamp(kInstant), "2026-12-14T20:01:33.123456Z");
  EXPECT_EQ(format_timestamp(kSeconds * 1'000'000'000LL), "2026-12-14T20:01:33.000000Z");
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00.000000Z");
  // An instant before 1970 must round down to the earlier second; dividing towards zero would land
  // in 1970.
  EXPECT_EQ(format_timestamp(-1), "1969-12-31T23:59:59.999999Z");
}

TEST(UtcDate, DayBoundary) {
  const std::int64_t midnight = 1797292800LL * 1'000'000'000LL;  // 2026-12-15T00:00:00Z
  // A tenth of a second before midnight UTC, so the result must not depend on the local time zone.
  EXPECT_EQ(format_utc_date(midnight - 100'000'000), "2026-12-14");
  EXPECT_EQ(format_utc_date(midnight), "2026-12-15");
  EXPECT_EQ(format_utc_date(midnight + 100'000'000), "2026-12-15");
}

TEST(JsonLine, ExactShapeAndKeyOrder) {
  const Fields fields{{"source", "tray"}, {"count", 3}, {"ok", true}, {"ratio", 0.5}};
  EXPECT_EQ(format_json_line(kInstant, Level::Info, "tovrane_lib::settings", "Settings saved", fields),
            R"({"timestamp":"2026-12-14T20:01:33.123456Z","level":"INFO",)"
            R"("fields":{"message":"Settings saved","source":"tray","count":3,"ok":true,"ratio":0.5},)"
            R"("target":"tovrane_lib::settings"})");
}

TEST(JsonLine, NoFieldsStillHasMessageOnly) {
  const auto line = nlohmann::ordered_json::parse(format_json_line(kInstant, Level::Warn, "t", "m", {}));
  std::vector<std::string> keys;
  // ordered_json keeps the keys as written, whereas plain nlohmann::json would sort them and hide
  // a wrong order.
  for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_EQ(line["fields"], nlohmann::ordered_json({{"message", "m"}}));
  EXPECT_EQ(line["level"], "WARN");
}

TEST(JsonLine, LevelNames) {
  const std::pair<Level, const char*> cases[] = {{Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"},
                                                 {Level::Info, "INFO"},   {Level::Warn, "WARN"},
                                                 {Level::Error, "ERROR"}};
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(nlohmann::json::parse(format_json_line(0, level, "t", "m", {}))["level"], name);
  }
}

TEST(JsonLine, MessageFieldCannotBeOverriddenAndBadUtf8IsReplaced) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  const Fields fields{{"message", "other"}, {"path", std::string("a\xFF" "b")}};
  const auto line = format_json_line(0, Level::Error, "t\xFE", "bad \xC3", fields);
  const auto j = nlohmann::json::parse(line);  // still valid JSON
  // The real message wins over a field of the same name, which is dropped, leaving two fields. The
  // lone lead byte C3 becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(j["fields"]["message"], "bad \xEF\xBF\xBD");
  EXPECT_EQ(j["fields"]["path"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(j["fields"].size(), 2u);
  EXPECT_EQ(j["target"], "t\xEF\xBF\xBD");
}

TEST(ConsoleLine, PlainTextWithRightAlignedLevel) {
  const Fields fields{{"source", "tray"}, {"count", 3}};
  // Levels are padded to five characters, hence two blanks before INFO and one before ERROR.
  // Strings are quoted and numbers are not.
  EXPECT_EQ(format_console_line(kInstant, Level::Info, "tovrane_lib::settings", "Settings saved", fields),
            "2026-12-14T20:01:33.123456Z  INFO tovrane_lib::settings: Settings saved source=\"tray\" count=3");
  EXPECT_EQ(format_console_line(kInstant, Level::Error, "x", "boom", {}),
            "2026-12-14T20:01:33.123456Z ERROR x: boom");
  const auto line = format_console_line(kInstant, Level::Warn, "x", "m", {{"k", "v"}});
  EXPECT_EQ(line.find('\x1b'), std::string::npos);  // never a colour code
}

TEST(CutValues, ShortValuesStayAndLongOnesKeepTheirStartWholeCharactersAndSize) {
  const std::string limit(kMaxLogTextBytes, 'a');
  // nullopt means nothing had to be cut; a text of exactly the limit still fits.
  EXPECT_EQ(cut_long_text(limit), std::nullopt);
  EXPECT_EQ(cut_long_value(nlohmann::ordered_json{{"a", limit}, {"b", {1, 2, "x"}}}), std::nullopt);
  EXPECT_EQ(cut_long_value(nlohmann::ordered_json(std::vector<int>(kMaxLogListEntries, 7))), std::nullopt);

  EXPECT_EQ(cut_long_text(limit + "b"), limit + "… (" + std::to_string(kMaxLogTextBytes + 1) + " bytes in all)");
  // "é" is two bytes: a cut that would fall between them falls before the character.
  const std::string accents = std::string(kMaxLogTextBytes - 1, 'a') + "é" + "zzz";
  // The "é" would take the last byte inside the limit and the first one beyond it, so the cut
  // moves back by one byte. The size given is that of the uncut text.
  EXPECT_EQ(cut_long_text(accents), std::string(kMaxLogTextBytes - 1, 'a') + "… (" +
                                        std::to_string(accents.size()) + " bytes in all)");

  const nlohmann::ordered_json nested{{"keep", 1}, {"deep", {{"list", {limit + "b", "short"}}}}};
  const auto cut = cut_long_value(nested);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["keep"], 1);
  EXPECT_EQ((*cut)["deep"]["list"][1], "short");
  // Strings are cut wherever they sit in the value, by the same rule as cut_long_text, and their
  // neighbours are left alone.
  EXPECT_EQ((*cut)["deep"]["list"][0], *cut_long_text(limit + "b"));
}

}  // namespace
}  // namespace tovrane::log
