/*
 * Table-driven checks of how log filtering is configured: parsing a directive list, deciding
 * whether a level and target pass, and reading the environment values that choose the directives,
 * the log file and .env loading. The functions under test take plain strings, with nullptr for an
 * unset variable, so the process environment is not touched. Directive text is first chosen, with
 * a fallback to the default, and parsed afterwards, which is why choosing leaves even odd text
 * unchanged.
 */
#include <gtest/gtest.h>

#include "logging/logging_dotenv.h"
#include "logging/logging_filter.h"
#include "logging/logging_init.h"

namespace tovrane::log {
namespace {

// One question put to a parsed list: does a record with this level and target pass?
struct MatchCase {
  const char* directives;
  Level level;
  const char* target;
  bool expected;
};

class FilterMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FilterMatch, DecidesByLongestMatchingTarget) {
  const auto& c = GetParam();
  std::string error;
  auto filter = Filter::parse(c.directives, &error);
  // Stops the case here, since the next check dereferences the filter.
  ASSERT_TRUE(filter) << error;
  EXPECT_EQ(filter->enabled(c.level, c.target), c.expected)
      << c.directives << " / " << level_name(c.level) << " " << c.target;
}

// With the default list, tovrane_updater::updater begins with both "tovrane" and
// "tovrane_updater". The longer one decides, so Debug passes there although tovrane stands at
// info. Matching goes by leading characters and not by whole "::" parts, which is how "tovrane"
// covers tovrane_lib::settings.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterMatch,
    ::testing::Values(
        // The built-in default.
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Info, "tovrane_lib::settings", true},
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Debug, "tovrane_lib::settings", false},
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Debug, "tovrane_updater::updater", true},
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Trace, "tovrane_updater::updater", false},
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Error, "qt.qpa.xcb", false},
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Error, "log", false},
        MatchCase{"tovrane=info,tovrane_lib=info,tovrane_updater=debug", Level::Warn, "tovrane", true},
        // Longest target wins, whatever the order of the list.
        MatchCase{"tovrane_lib::settings=trace,tovrane_lib=warn", Level::Trace, "tovrane_lib::settings::store", true},
        MatchCase{"tovrane_lib::settings=trace,tovrane_lib=warn", Level::Info, "tovrane_lib::statistics", false},
        MatchCase{"tovrane_lib=warn,tovrane_lib::settings=off", Level::Error, "tovrane_lib::settings", false},
        // A target matches every target that begins with it.
        MatchCase{"tovrane=debug", Level::Debug, "tovrane_lib::settings", true},
        // A bare level is the default for everything; a more specific directive still decides.
        MatchCase{"warn", Level::Warn, "anything::at_all", true},
        MatchCase{"warn", Level::Info, "anything::at_all", false},
        MatchCase{"error,tovrane_lib=debug", Level::Debug, "tovrane_lib::x", true},
        MatchCase{"error,tovrane_lib=debug", Level::Warn, "other", false},
        // A bare target enables all its levels.
        MatchCase{"tovrane_lib", Level::Trace, "tovrane_lib::x", true},
        // Level names in any case, blanks around items ignored, empty items skipped.
        MatchCase{" tovrane_lib = DEBUG ,, ", Level::Debug, "tovrane_lib::x", true},
        MatchCase{"Off", Level::Error, "tovrane_lib", false},
        // A later directive for the same target replaces the earlier one.
        MatchCase{"tovrane_lib=error,tovrane_lib=info", Level::Info, "tovrane_lib", true},
        // No directive matches: dropped.
        MatchCase{"tovrane_lib=info", Level::Error, "tovrane", false}));

class FilterParseError : public ::testing::TestWithParam<const char*> {};

// One bad item discards the whole list, even when valid items stand before it, as in
// "tovrane_lib=info,=debug". A partly applied filter would hide the mistake.
TEST_P(FilterParseError, WholeListRejected) {
  std::string error;
  EXPECT_FALSE(Filter::parse(GetParam(), &error)) << GetParam();
  EXPECT_NE(error.find("invalid filter directive"), std::string::npos) << error;
}

// The rejected forms are an unknown level (loud, verbose), an empty target, a second "=", an empty
// level after "=", square brackets, and a blank inside a target.
INSTANTIATE_TEST_SUITE_P(Table, FilterParseError,
                         ::testing::Values("tovrane=loud", "tovrane_lib=info,=debug", "a=b=c", "tovrane=",
                                           "tovrane[span]=info", "two words=info", "tovrane_lib=info,x=verbose"));

TEST(FilterParse, ErrorNamesTheBadItem) {
  std::string error;
  ASSERT_FALSE(Filter::parse("tovrane=info,tovrane_lib=loud", &error));
  // The message quotes the one faulty item rather than the list, then gives the reason.
  EXPECT_EQ(error, "invalid filter directive \"tovrane_lib=loud\": unknown level \"loud\"");
}

TEST(DefaultDirectives, ExactText) {
  EXPECT_EQ(default_directives(), "tovrane=info,tovrane_lib=info,tovrane_updater=debug");
  // The module target extends kUpdaterTarget, so a directive for the shorter name covers it by
  // prefix.
  EXPECT_EQ(std::string(kUpdaterModuleTarget), std::string(kUpdaterTarget) + "::updater");
}

// Trimming serves just to decide whether there is any text at all; the value handed back is the
// untrimmed one. Bytes that are not valid UTF-8 count as no value, so they lead to the default
// instead of a parse error.
TEST(ChooseDirectives, FallsBackToDefaultOnlyWhenNothingUsableIsGiven) {
  const std::string def = default_directives();
  EXPECT_EQ(choose_directives(nullptr), def);
  EXPECT_EQ(choose_directives(""), def);
  EXPECT_EQ(choose_directives("  \t "), def);
  EXPECT_EQ(choose_directives("\xC2\xA0\xE3\x80\x80"), def);  // no-break space, ideographic space
  EXPECT_EQ(choose_directives("tovrane=\xFF"), def);          // not UTF-8
  // A usable value is taken unchanged, blanks included.
  EXPECT_EQ(choose_directives(" tovrane=debug "), " tovrane=debug ");
  EXPECT_EQ(choose_directives("\xC2\xA0warn"), "\xC2\xA0warn");
}

TEST(TrimUnicodeWhitespace, BothEnds) {
  // An em space in front, then a line separator and a newline behind. These are multi-byte
  // characters, so trimming has to work on decoded characters, and the blank between a and b
  // stays.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 a b\xE2\x80\xA8\n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");  // é is not white space
}

// Shared by the two switches below, whose defaults are opposite.
struct EnvValueCase {
  const char* value;  // nullptr: unset
  bool expected;
};

class LogToFileValue : public ::testing::TestWithParam<EnvValueCase> {};
// The file stays on unless the value is exactly "0" or "off" in any case. Nothing is trimmed, so "
// 0" leaves it on, and so do "false", "no" and an empty value.
TEST_P(LogToFileValue, OnlyZeroAndOffTurnTheFileOff) {
  EXPECT_EQ(file_logging_enabled(GetParam().value), GetParam().expected)
      << (GetParam().value ? GetParam().value : "(unset)");
}
INSTANTIATE_TEST_SUITE_P(Table, LogToFileValue,
                         ::testing::Values(EnvValueCase{nullptr, true}, EnvValueCase{"0", false},
                                           EnvValueCase{"off", false}, EnvValueCase{"OFF", false},
                                           EnvValueCase{"oFf", false}, EnvValueCase{" 0", true},
                                           EnvValueCase{"0 ", true}, EnvValueCase{"false", true},
                                           EnvValueCase{"no", true}, EnvValueCase{"", true},
                                           EnvValueCase{"1", true}, EnvValueCase{"offf", true},
                                           EnvValueCase{"\xFF", true}));

class LoadDotenvValue : public ::testing::TestWithParam<EnvValueCase> {};
// Here the default is off: unset, empty and unknown words all mean no. Blanks are not trimmed
// either, so "true " does not switch it on, and "yes" is not among the accepted words.
TEST_P(LoadDotenvValue, OneTrueOrOnInAnyCase) {
  EXPECT_EQ(dotenv_requested(GetParam().value), GetParam().expected)
      << (GetParam().value ? GetParam().value : "(unset)");
}
INSTANTIATE_TEST_SUITE_P(Table, LoadDotenvValue,
                         ::testing::Values(EnvValueCase{nullptr, false}, EnvValueCase{"1", true},
                                           EnvValueCase{"true", true}, EnvValueCase{"TRUE", true},
                                           EnvValueCase{"tRuE", true}, EnvValueCase{"On", true},
                                           EnvValueCase{"ON", true}, EnvValueCase{"yes", false},
                                           EnvValueCase{" true", false}, EnvValueCase{"true ", false},
                                           EnvValueCase{"", false}, EnvValueCase{"0", false},
                                           EnvValueCase{"off", false}));

}  // namespace
}  // namespace tovrane::log
