// The text forms of the statistics records and the strict reader of "statistics.json".
#include <gtest/gtest.h>

#include <string>

#include "statistics/support.h"
#include "statistics/statistics_records.h"

namespace tovrane::statistics {
namespace {

using testing::utc;

// Pins the exact JSON text that the writers to_file_text and to_result_text produce, and what
// read_user_statistics accepts, refuses and reports. The writer tests compare with literal text,
// and one feeds both written forms back through the reader and demands an equal record. The reader
// tests build small documents from string helpers that keep the rest of the root valid, so that a
// case varies only the part it is about. A refusal carries a bare `reason` and a `message` that
// adds line and column; the tests check whichever of them matters.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"breaks\": {\n"
    "    \"history\": [],\n"
    "    \"currentStreak\": 0,\n"
    "    \"longestStreak\": 0\n"
    "  },\n"
    "  \"dailyWork\": [],\n"
    "  \"gamification\": {\n"
    "    \"initialized\": false,\n"
    "    \"earnedAchievementIds\": [],\n"
    "    \"seenAchievementIds\": [],\n"
    "    \"acknowledgedBestStreak\": 0\n"
    "  }\n"
    "}";

// Same members in the same order as the indented text, with no white space at all. Neither literal
// has an activeSession key, because a default record has no open session and the writer then
// leaves the key out instead of writing null.
constexpr std::string_view kDefaultCompact =
    R"({"breaks":{"history":[],"currentStreak":0,"longestStreak":0},"dailyWork":[],)"
    R"("gamification":{"initialized":false,"earnedAchievementIds":[],"seenAchievementIds":[],)"
    R"("acknowledgedBestStreak":0}})";

TEST(StatisticsFormat, DefaultFileIs14LinesOf251Bytes) {
  const std::string text = to_file_text(UserStatistics{});
  EXPECT_EQ(text, kDefaultFile);
  // The comparison above would still pass if the writer and the literal were changed together; the
  // fixed byte count makes such a change of format show up.
  EXPECT_EQ(text.size(), 251u);
  // Fourteen lines need only thirteen separators, since the text ends with the closing brace and
  // not with a line break.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
  EXPECT_NE(text.back(), '\n');
}

TEST(StatisticsFormat, DefaultResultIsOneLineOf190Bytes) {
  const std::string text = to_result_text(UserStatistics{});
  EXPECT_EQ(text, kDefaultCompact);
  EXPECT_EQ(text.size(), 190u);
}

// Two kinds of absence are written differently: a missing session drops its key, while a session
// that is still open keeps endTime and writes it as null.
TEST(StatisticsFormat, OpenSessionIsTheLastRootKeyWithNullEnd) {
  UserStatistics s;
  s.active_session = WorkSession{utc(2025, 3, 2, 8, 15, 30), std::nullopt, 42};
  const std::string text = to_result_text(s);
  // The last two braces close the session and then the root, so matching this at the very end
  // proves that no root key follows activeSession.
  const std::string tail =
      R"("activeSession":{"startTime":"2025-03-02T08:15:30Z","endTime":null,"durationSeconds":42}})";
  // Must stop the test on failure: with a shorter text the unsigned subtraction below would wrap
  // to a huge position and substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(StatisticsFormat, PrettyFormNestsRecordsInArrays) {
  UserStatistics s;
  // Half a second, which needs three fraction digits in the text checked below.
  s.breaks.history.push_back({utc(2025, 3, 2, 8, 15, 30, 500'000'000), BreakType::Long,
                              BreakOutcome::Skipped});
  s.daily_work.push_back({"2025-03-02",
                          {WorkSession{utc(2025, 3, 2, 8), utc(2025, 3, 2, 9, 0, 0, 1'500'000), 3600}},
                          3600});
  s.gamification.earned_achievement_ids = {"firstBreak"};
  const std::string text = to_file_text(s);
  // The leading spaces are part of the check. Two are added per level, so the key of the list
  // stands at 4, the record's brace at 6 and its members at 8.
  EXPECT_NE(text.find("    \"history\": [\n"
                      "      {\n"
                      "        \"timestamp\": \"2025-03-02T08:15:30.500Z\",\n"
                      "        \"breakType\": \"long\",\n"
                      "        \"outcome\": \"skipped\"\n"
                      "      }\n"
                      "    ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"endTime\": \"2025-03-02T09:00:00.001500Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("    \"earnedAchievementIds\": [\n      \"firstBreak\"\n    ],\n"),
            std::string::npos)
      << text;
  // Line ends are a bare \n on whichever platform wrote the text.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// The values sit at the edges of what the format can hold: the largest u32 and u64, and instants
// that differ from a whole second by 100 ns or 1 ns. A reader or writer that passed numbers
// through a double would lose them.
TEST(StatisticsFormat, WrittenTextReadsBackEqualToTheNanosecond) {
  UserStatistics s;
  s.breaks.history = {{utc(2025, 3, 2, 8, 15, 30, 123'456'700), BreakType::Short, BreakOutcome::Completed},
                      {utc(2025, 3, 2, 8, 15, 30, 100), BreakType::Long, BreakOutcome::Skipped}};
  s.breaks.current_streak = 4294967295u;
  s.breaks.longest_streak = 7;
  // Neither oddity here is an error to the reader: a day total of 5 that disagrees with its
  // session's seconds, and a date that is no date. Both must come back as they were and not be
  // recomputed or refused.
  s.daily_work = {{"2025-03-01", {WorkSession{utc(2025, 3, 1, 23), utc(2025, 3, 2, 1), 18446744073709551615ull}}, 5},
                  {"not a day", {}, 0}};
  // The ids are deliberately not in alphabetical order, so a round trip that sorted them would
  // fail the comparison.
  s.gamification = {true, {"onFire", "firstBreak"}, {"x"}, 3};
  s.active_session = WorkSession{utc(2025, 3, 2, 9, 0, 0, 1), std::nullopt, 61};
  for (const std::string& text : {to_file_text(s), to_result_text(s)}) {
    auto back = read_user_statistics(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, s);
  }
}

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing. 123,456,700
// ns is no whole number of microseconds, so it takes nine digits and keeps its two trailing zeros.
TEST(StatisticsFormat, InstantTextsPickTheFewestExactFractionDigits) {
  const struct {
    std::int64_t ns;
    std::string_view text;
  } cases[] = {
      {0, "2025-03-02T08:15:30Z"},
      {500'000'000, "2025-03-02T08:15:30.500Z"},
      {1'500'000, "2025-03-02T08:15:30.001500Z"},
      {123'456'700, "2025-03-02T08:15:30.123456700Z"},
      {100, "2025-03-02T08:15:30.000000100Z"},
  };
  for (const auto& c : cases) {
    std::vector<BreakRecord> list = {{utc(2025, 3, 2, 8, 15, 30, c.ns), BreakType::Short, BreakOutcome::Completed}};
    EXPECT_EQ(to_result_text(list),
              "[{\"timestamp\":\"" + std::string(c.text) + "\",\"breakType\":\"short\",\"outcome\":\"completed\"}]");
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

const std::string kBreaks = R"("breaks":{"history":[],"currentStreak":0,"longestStreak":0})";

std::string root(const std::string& members) { return "{" + members + "}"; }
// Takes the records as raw JSON, already separated by commas, and surrounds them with every
// required key, so a refusal can only come from the records themselves.
std::string with_history(const std::string& records) {
  return root(R"("breaks":{"history":[)" + records + R"(],"currentStreak":0,"longestStreak":0},"dailyWork":[])");
}
std::string with_days(const std::string& days) { return root(kBreaks + R"(,"dailyWork":[)" + days + "]"); }
std::string with_session(const std::string& session) {
  return root(kBreaks + R"(,"dailyWork":[],"activeSession":)" + session);
}
// The value is pasted in unquoted, so the caller decides its JSON type: `3.0` arrives as a number
// and `"3"`, quotes included, as a string.
std::string with_streak(const std::string& value) {
  return root(R"("breaks":{"history":[],"currentStreak":)" + value + R"(,"longestStreak":0},"dailyWork":[])");
}

// An empty reason means that only the refusal and the position in its message are checked, not the
// wording.
struct FailCase {
  std::string name;
  std::string text;
  std::string reason;
};

TEST(StatisticsReader, RefusesWithTheReasonOfTheFirstFault) {
  // Has neither braces nor an outcome, so one case can complete it for a good record and leave it
  // short for the bad one that follows.
  const std::string rec = R"("timestamp":"2025-03-02T08:15:30Z","breakType":"short")";
  // Some results are easy to misread. Keys match by exact case, so `Timestamp` is merely an
  // unknown member and the fault is the missing `timestamp`. A repeated key is refused even when
  // both values are null. The length in an array fault is not the number of elements present:
  // roots of two and of three elements both report 3. Unknown members are skipped but still
  // parsed, so broken JSON or 200 nested brackets inside one refuse the whole document.
  const FailCase cases[] = {
      {"no dailyWork", root(kBreaks), "missing field `dailyWork`"},
      {"neither required key", "{}", "missing field `breaks`"},
      {"second activeSession", root(kBreaks + R"(,"dailyWork":[],"activeSession":null,"activeSession":null)"),
       "duplicate field `activeSession`"},
      {"time key with capital T", with_history(R"({"Timestamp":"2025-03-02T08:15:30Z","breakType":"short","outcome":"completed"})"),
       "missing field `timestamp`"},
      {"record array of two", with_history(R"(["2025-03-02T08:15:30Z","short"])"),
       "invalid length 2, expected struct BreakRecord with 3 elements"},
      {"record array of four", with_history(R"(["2025-03-02T08:15:30Z","short","completed",1])"),
       "trailing characters"},
      {"root array of two", "[" + std::string(R"({"history":[],"currentStreak":0,"longestStreak":0})") + ",[]]",
       "invalid length 3, expected struct UserStatistics with 4 elements"},
      {"root array of three",
       "[" + std::string(R"({"history":[],"currentStreak":0,"longestStreak":0})") + ",[],{}]",
       "invalid length 3, expected struct UserStatistics with 4 elements"},
      {"record without outcome among good ones",
       with_history(R"({)" + rec + R"(,"outcome":"completed"},{)" + rec + "}"), "missing field `outcome`"},
      {"u32 above range", with_streak("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", with_streak("-1"), "invalid value: integer `-1`, expected u32"},
      {"u32 written with fraction", with_streak("3.0"), "invalid type: floating point `3.0`, expected u32"},
      {"u32 as string", with_streak("\"3\""), "invalid type: string \"3\", expected u32"},
      {"u64 negative", with_days(R"({"date":"2025-03-02","sessions":[],"totalSeconds":-5})"),
       "invalid value: integer `-5`, expected u64"},
      {"initialized null", root(kBreaks + R"(,"dailyWork":[],"gamification":{"initialized":null})"),
       "invalid type: null, expected a boolean"},
      {"durationSeconds null", with_session(R"({"startTime":"2025-03-02T08:15:30Z","durationSeconds":null})"),
       "invalid type: null, expected u64"},
      {"summary without totalSeconds", with_days(R"({"date":"2025-03-02","sessions":[]})"),
       "missing field `totalSeconds`"},
      {"date as number", with_days(R"({"date":5,"sessions":[],"totalSeconds":0})"),
       "invalid type: integer `5`, expected a string"},
      {"breakType capitalised", with_history(R"({"timestamp":"2025-03-02T08:15:30Z","breakType":"Short","outcome":"completed"})"),
       "unknown variant `Short`, expected `short` or `long`"},
      {"outcome unknown", with_history(R"({"timestamp":"2025-03-02T08:15:30Z","breakType":"long","outcome":"done"})"),
       "unknown variant `done`, expected `completed` or `skipped`"},
      {"breakType number", with_history(R"({"timestamp":"2025-03-02T08:15:30Z","breakType":1,"outcome":"completed"})"),
       "expected value"},
      {"history not a list", root(R"("breaks":{"history":{},"currentStreak":0,"longestStreak":0},"dailyWork":[])"),
       "invalid type: map, expected a sequence"},
      {"record as string", with_history(R"("x")"), "invalid type: string \"x\", expected struct BreakRecord"},
      {"root as number", "7", "invalid type: integer `7`, expected struct UserStatistics"},
      {"instant as number", with_history(R"({"timestamp":5,"breakType":"long","outcome":"completed"})"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"malformed unknown member", root(kBreaks + R"(,"dailyWork":[],"extra":[1,)"), ""},
      {"trailing characters", root(kBreaks + R"(,"dailyWork":[])") + " x", "trailing characters"},
      {"empty file", "", "EOF while parsing a value"},
      {"white space only", " \n\t", "EOF while parsing a value"},
      {"deep nesting", root(kBreaks + R"(,"dailyWork":[],"extra":)" + std::string(200, '[') + std::string(200, ']')),
       "recursion limit exceeded"},
  };
  for (const FailCase& c : cases) {
    auto r = read_user_statistics(c.text);
    // Ends the test at the first document that is wrongly accepted, because the checks after it
    // read the error of the result.
    ASSERT_FALSE(r.ok()) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.error().reason, c.reason) << c.name;
    }
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << c.name;
  }
}

TEST(StatisticsReader, ErrorsCarryLineAndColumn) {
  // Nothing has been consumed yet, hence column 0, while the line count already starts at 1.
  EXPECT_EQ(read_user_statistics("").error().message, "EOF while parsing a value at line 1 column 0");
  // A UTF-8 byte order mark is not skipped. Its first byte is already a fault, so the object
  // behind it is never reached.
  EXPECT_EQ(read_user_statistics("\xEF\xBB\xBF{}").error().message, "expected value at line 1 column 1");
  // An absent key is reported where its object closes.
  EXPECT_EQ(read_user_statistics("{\n  \"dailyWork\": []\n}").error().message,
            "missing field `breaks` at line 3 column 1");
}

TEST(StatisticsReader, AcceptsWhatTheRulesAllow) {
  {
    // White space after the root is allowed, unlike the ` x` that the refusal table reports as
    // trailing characters.
    auto r = read_user_statistics(root(kBreaks + R"(,"dailyWork":[])") + "\n  \n");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, UserStatistics{});
  }
  // The object and the array form may both be empty, and each member then takes its default. The
  // breaks and dailyWork keys have no such default and must be present.
  for (const std::string g : {"{}", "[]"}) {
    auto r = read_user_statistics(root(kBreaks + R"(,"dailyWork":[],"gamification":)" + g));
    ASSERT_TRUE(r.ok()) << g << ": " << r.error().message;
    EXPECT_EQ(r->gamification, GamificationState{});
  }
  {
    auto r = read_user_statistics(root(kBreaks + R"(,"dailyWork":[],"gamification":{"initialized":true})"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->gamification, (GamificationState{true, {}, {}, 0}));
  }
  {
    auto r = read_user_statistics(root(kBreaks + R"(,"dailyWork":[],"activeSession":null)"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(r->active_session);
  }
  // An endTime that is absent, null or followed by nothing in the array form gives the same open
  // session. A missing durationSeconds counts as 0, yet an explicit null for it is refused in the
  // table above.
  const WorkSession open_zero{utc(2025, 3, 2, 8, 15, 30), std::nullopt, 0};
  for (const std::string s : {R"({"startTime":"2025-03-02T08:15:30Z"})",
                              R"({"startTime":"2025-03-02T08:15:30Z","endTime":null})",
                              R"(["2025-03-02T08:15:30Z",null])"}) {
    auto r = read_user_statistics(with_session(s));
    ASSERT_TRUE(r.ok()) << s << ": " << r.error().message;
    EXPECT_EQ(r->active_session, open_zero) << s;
  }
  {
    // The largest u32 is still accepted; 4294967296, one more, is refused in the table above.
    auto r = read_user_statistics(with_streak("4294967295"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->breaks.current_streak, 4294967295u);
  }
  {
    // The date is kept as plain text and not checked, and two days with the same date stay two
    // entries. The nested unknown member `x` is skipped whole.
    auto r = read_user_statistics(with_days(
        R"({"date":"someday","sessions":[],"totalSeconds":18446744073709551615},)"
        R"({"date":"someday","sessions":[],"totalSeconds":1,"x":{"a":[1,{"b":null}]}})"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->daily_work.size(), 2u);
    EXPECT_EQ(r->daily_work[0].date, "someday");
    EXPECT_EQ(r->daily_work[0].total_seconds, 18446744073709551615ull);
    EXPECT_EQ(r->daily_work[1].total_seconds, 1u);
  }
  {
    // Shows two alternative spellings: a record as an array in field order, and an enum value as
    // an object with the variant as its only key and null as its value.
    auto r = read_user_statistics(with_history(
        R"(["2025-03-02T08:15:30Z",{"long":null},"completed"],)"
        R"({"timestamp":"2025-03-02T08:15:30Z","breakType":"short","outcome":"skipped","note":[{}]})"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->breaks.history.size(), 2u);
    EXPECT_EQ(r->breaks.history[0], (BreakRecord{utc(2025, 3, 2, 8, 15, 30), BreakType::Long, BreakOutcome::Completed}));
    // The unknown member is not kept: the next write leaves it out.
    EXPECT_EQ(to_result_text(r->breaks.history).find("note"), std::string::npos);
  }
}

// The first value is one above the largest u64. It no longer fits an integer and is taken for a
// float, so the fault is the type; 4294967296 for a u32 field still is an integer and is refused
// as a value. `12.0` and `1e3` are floats by their spelling, although both are whole numbers.
TEST(StatisticsReader, U64OutOfRangeOrWithFractionIsAFloat) {
  for (const std::string v : {"18446744073709551616", "12.0", "1e3"}) {
    auto r = read_user_statistics(with_days(R"({"date":"d","sessions":[],"totalSeconds":)" + v + "}"));
    ASSERT_FALSE(r.ok()) << v;
    // A search backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the printed digits open.
    EXPECT_EQ(r.error().reason.rfind("invalid type: floating point `", 0), 0u) << r.error().reason;
    EXPECT_NE(r.error().reason.find("expected u64"), std::string::npos) << r.error().reason;
  }
}

// Each spelling names the same instant once its offset is taken off: 13:45:30 at +05:30 and
// 03:15:30 at -05:00 are both 08:15:30 in UTC. The offset itself is not kept, and writing gives
// the one form with T and Z.
TEST(StatisticsReader, InstantsAreReadLenientlyAndHeldInUtc) {
  const Instant expected = utc(2025, 3, 2, 8, 15, 30);
  for (const std::string text :
       {"2025-03-02T08:15:30Z", "2025-03-02t08:15:30z", "2025-03-02 08:15:30Z", "2025-03-02T08:15:30 UTC",
        "2025-03-02T10:15:30+02:00", "2025-03-02T10:15:30+0200", "2025-03-02T13:45:30+05:30",
        "2025-03-02T03:15:30-05:00", "2025-3-2T8:15:30Z"}) {
    auto r = read_user_statistics(with_session(R"({"startTime":")" + text + R"("})"));
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
    EXPECT_EQ(r->active_session->start_time, expected) << text;
    EXPECT_NE(to_result_text(*r).find("\"2025-03-02T08:15:30Z\""), std::string::npos) << text;
  }
  // Ten fraction digits are accepted, but an instant holds nanoseconds, so the tenth is dropped
  // and 123,456,789 ns remain.
  auto tenth = read_user_statistics(with_session(R"({"startTime":"2025-03-02T08:15:30.1234567891Z"})"));
  ASSERT_TRUE(tenth.ok()) << tenth.error().message;
  EXPECT_EQ(tenth->active_session->start_time, expected + 123'456'789);

  // An offset or Z is required, so a text that stops after the seconds is premature and not taken
  // as local time. Well-formed text can still be out of range, as with 30 February or an offset of
  // 24 hours.
  const struct {
    std::string text, reason;
  } bad[] = {
      {"2025-03-02T08:15:30", "premature end of input"},
      {"2025-03-02", "premature end of input"},
      {"2025-03-02T08:15:30Zx", "trailing input"},
      {"2025-03-02X08:15:30Z", "input contains invalid characters"},
      {"2025-03-02T08:15:30+24:00", "input is out of range"},
      {"2025-02-30T08:15:30Z", "input is out of range"},
  };
  for (const auto& c : bad) {
    auto r = read_user_statistics(with_session(R"({"startTime":")" + c.text + R"("})"));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().reason, c.reason) << c.text;
  }
}

}  // namespace
}  // namespace tovrane::statistics
