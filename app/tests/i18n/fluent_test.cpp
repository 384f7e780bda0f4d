// The Fluent reader: the forms a resource may take, the ones it refuses, and how patterns are
// formatted before the translation layer strips the isolation marks.
#include "i18n/fluent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tovrane::i18n {
namespace {

// Runs the parser, the formatter and the UTF-8 decoder on small texts held in the test. bundle_of
// parses a text, expects no error and moves the resource into a Bundle, which format() then reads
// by id; tests about faults call parse_resource directly because they need its error list. The
// isolation marks U+2068 and U+2069 are spelled as bytes, so expected texts show exactly where
// they fall.
const std::string FSI = "\xE2\x81\xA8";
const std::string PDI = "\xE2\x81\xA9";

Bundle bundle_of(std::string_view text) {
  ParseResult parsed = parse_resource(text);
  EXPECT_TRUE(parsed.errors.empty()) << (parsed.errors.empty() ? "" : parsed.errors.front());
  return Bundle(std::make_shared<const Resource>(std::move(parsed.resource)));
}

TEST(Fluent, PlaceablesAreIsolatedOnlyWhenThePatternHasMoreThanOneElement) {
  const Bundle b = bundle_of("one = Next: { $mmss }\nalone = { $mmss }\nplain = Just text\n");
  // Text plus a placeable makes two elements, so the value is wrapped; "alone" is a single
  // placeable and gets no marks.
  EXPECT_EQ(b.format("one", {{"mmss", "04:59"}}), "Next: " + FSI + "04:59" + PDI);
  EXPECT_EQ(b.format("alone", {{"mmss", "04:59"}}), "04:59");
  EXPECT_EQ(b.format("plain", {}), "Just text");
  EXPECT_EQ(b.format("missing", {}), std::nullopt);
}

TEST(Fluent, CommentsBlankLinesIndentedContinuationsAndCrlf) {
  const Bundle b = bundle_of(
      "### Resource comment\r\n"
      "# Message comment\r\n"
      "multi =\r\n"
      "    First line\r\n"
      "\r\n"
      "      indented more   \r\n"
      "\r\n"
      "after = Inline\r\n"
      "  and more\r\n");
  // The common indent of four spaces is cut from both lines, so the one with six keeps two.
  // Trailing spaces and the last blank line go, and CRLF becomes LF.
  EXPECT_EQ(b.format("multi", {}), "First line\n\n  indented more");
  EXPECT_EQ(b.format("after", {}), "Inline\nand more");
}

TEST(Fluent, LiteralsReferencesAndAttributes) {
  const Bundle b = bundle_of(
      "brand = Tovrane\n"
      "title = { brand } { \"\\u00E9\" } { 42 } { -1.5 } {{ $x }}\n"
      "attrs-only =\n"
      "    .label = Label of { brand }\n"
      "uses-attr = { attrs-only.label }!\n"
      "broken = { nope } and { attrs-only }\n"
      "loop-a = { loop-b }\n"
      "loop-b = { loop-a }\n");
  EXPECT_EQ(b.format("title", {{"x", "X"}}),
            FSI + "Tovrane" + PDI + " " + FSI + "\xC3\xA9" + PDI + " " + FSI + "42" + PDI + " " + FSI + "-1.5" + PDI + " " +
                FSI + "X" + PDI);
  EXPECT_EQ(b.format("attrs-only", {}), std::nullopt);
  // Marks nest: the label's own pattern wraps the brand, then the outer pattern wraps the whole
  // label.
  EXPECT_EQ(b.format("uses-attr", {}), FSI + "Label of " + FSI + "Tovrane" + PDI + PDI + "!");
  EXPECT_EQ(b.format("broken", {}), FSI + "{nope}" + PDI + " and " + FSI + "{attrs-only}" + PDI);
  // loop-a asks for loop-b, which asks for loop-a again; the cycle ends in this fixed text.
  EXPECT_EQ(b.format("loop-a", {}), "{???}");
}

TEST(Fluent, AnIdDefinedTwiceKeepsItsFirstDefinition) {
  const Bundle b = bundle_of("dup = First\ndup = Second\n");
  EXPECT_EQ(b.format("dup", {}), "First");
}

TEST(Fluent, WhatTheCatalogueDoesNotUseIsASyntaxError) {
  // Terms, functions and selects are valid Fluent, yet they are refused here along with plain
  // mistakes.
  for (const char* text : {
           "-term = Term\n",
           "a = { -term }\n",
           "a = { NUMBER($n) }\n",
           "a = { $n ->\n   *[other] Many\n}\n",
           "a = Text }\n",
           "a = { $n\n",
           "a =\n",
           "a Text\n",
           "#comment without a space\n",
           "  indented = at the top\n",
           "a = { \"unterminated }\n",
       }) {
    EXPECT_FALSE(parse_resource(text).errors.empty()) << text;
  }
}

TEST(Fluent, OneBadEntryIsReportedWithItsLineAndTheOthersStillParse) {
  const ParseResult r = parse_resource("good = Fine\nbad = { \n\nalso-good = Fine too\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].rfind("line 2: ", 0), 0u) << r.errors[0];
  EXPECT_EQ(r.resource.messages.size(), 2u);
}

TEST(Utf8, IllFormedSequencesBecomeOneReplacementCharacterEach) {
  const std::string R = "\xEF\xBF\xBD";
  EXPECT_EQ(decode_utf8_lossy("plain \xC3\xA9"), "plain \xC3\xA9");
  // The literal is split because b is a hex digit and would be read as part of the escape.
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a" + R + "b");
  EXPECT_EQ(decode_utf8_lossy("cut \xE2\x81"), "cut " + R);
  EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), R + R);
  // In UTF-8, ED may only be followed by 80 to 9F, so this encoded surrogate is replaced byte by
  // byte, unlike the cut sequence above, which gives one mark.
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), R + R + R);
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x8E\xA5"), "\xF0\x9F\x8E\xA5");
}

}  // namespace
}  // namespace tovrane::i18n
