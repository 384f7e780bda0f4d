#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "runtime/ascii.h"
#include "runtime/base64.h"
#include "runtime/utf8.h"

namespace tovrane {
namespace {

struct DecodeCase {
  std::string bytes;
  std::size_t length;  // 0: not one well-formed sequence
  char32_t code_point;
};

TEST(Utf8Decode, AcceptsShortestFormsAndRejectsEverythingElse) {
  const std::vector<DecodeCase> cases = {
      {"A", 1, U'A'},
      {std::string("\0", 1), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA9tail", 2, 0xE9},  // only the first sequence is read
      // Overlong forms of "/" and of U+0000, U+07FF and U+FFFF.
      {"\xC0\xAF", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x80\x80", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // Surrogates, and past U+10FFFF.
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      // Lone continuation bytes, bytes that never start a sequence, cut-off and broken sequences.
      {"\x80", 0, 0},
      {"\xBF", 0, 0},
      {"\xF8\x88\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xC3", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xC3\x28", 0, 0},
      {"\xE2\x28\xA1", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0xDEAD;
    EXPECT_EQ(utf8::decode(c.bytes, 0, cp), c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(cp, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8Decode, ReadsAtAnOffsetWithoutLookingPastTheEnd) {
  const std::string text = "a\xE2\x82\xAC";
  char32_t cp = 0;
  EXPECT_EQ(utf8::decode(text, 1, cp), 3u);
  EXPECT_EQ(cp, 0x20AC);
  // The same lead byte with its last byte outside the view.
  EXPECT_EQ(utf8::decode(std::string_view(text).substr(0, 3), 1, cp), 0u);
}

TEST(Utf8Validity, WholeTexts) {
  EXPECT_TRUE(utf8::is_valid(""));
  EXPECT_TRUE(utf8::is_valid("plain"));
  EXPECT_TRUE(utf8::is_valid("ni\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(utf8::is_valid("ok\xC0\xAF"));
  EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80\xED\xB0\x80"));  // a surrogate pair written as two sequences
  EXPECT_FALSE(utf8::is_valid("end\xE2\x82"));
}

TEST(Utf8Append, WritesEachLengthAtItsBoundariesAndDecodesBack) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x00, std::string("\0", 1)}, {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x1F600, "\xF0\x9F\x98\x80"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    utf8::append(out, cp);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned long>(cp);
    char32_t back = 0;
    EXPECT_EQ(utf8::decode(out, 1, back), bytes.size());
    EXPECT_EQ(back, cp);
  }
}

TEST(Utf8Trim, UnicodeWhiteSpaceAtBothEndsAndMalformedBytesStopIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b"},  // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},              // line separator, next line
      {"\xC3\xA9", "\xC3\xA9"},
      {" \xC2 ", "\xC2"},        // a cut-off sequence is not white space
      {"\xC2\xA0\x80", "\x80"},  // neither is a stray continuation byte at the end
      {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong space is not a space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8::trim_white_space(in), out) << testing::PrintToString(in);
}

TEST(Base64, EncodesTheRfcTestVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64::encode(in), out) << in;
}

TEST(Base64, DecodesWithOrWithoutPaddingAndRefusesOtherText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},
      {"Zm8=", "fo"},
      {"Zm8", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"//4A", std::string("\xFF\xFE\x00", 3)},
      {"Zg=", "f"},
      {"Z", std::nullopt},        // no encoding is one character long
      {"Zm9vY", std::nullopt},
      {"Zm9v YmFy", std::nullopt},
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm=9v", std::nullopt},    // padding only at the end
      {"Zm9v-_", std::nullopt},   // the URL-safe alphabet is another encoding
      {"Zm9v!", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64::decode(in), out) << testing::PrintToString(in);
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t n : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    const std::string part = bytes.substr(0, n);
    EXPECT_EQ(base64::decode(base64::encode(part)), part) << n;
  }
}

TEST(Ascii, ChangesOnlyAsciiLettersWhateverTheBytesAround) {
  EXPECT_EQ(ascii::lower("Content-LENGTH 42"), "content-length 42");
  EXPECT_EQ(ascii::upper("no_proxy"), "NO_PROXY");
  // UTF-8 of "É" and a Latin-1 "É": no byte of either is touched.
  EXPECT_EQ(ascii::lower("\xC3\x89X\xC9"), "\xC3\x89x\xC9");
  EXPECT_EQ(ascii::upper("\xC3\xA9x\xE9"), "\xC3\xA9X\xE9");
  EXPECT_EQ(ascii::lower(""), "");
}

TEST(Ascii, TrimsTheGivenBlanksAtBothEndsOnly) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {" \t\n\v\f\ra b\r\n", std::string(ascii::kWhiteSpace), "a b"},
      {"", std::string(ascii::kWhiteSpace), ""},
      {" \t ", std::string(ascii::kWhiteSpace), ""},
      {"\xC2\xA0x\xC2\xA0", std::string(ascii::kWhiteSpace), "\xC2\xA0x\xC2\xA0"},  // not ASCII
      {"\t key \n", " \t", "key \n"},
      {"\fkey\v", " \t\r\n", "\fkey\v"},
  };
  for (const auto& [in, blanks, out] : cases) EXPECT_EQ(ascii::trim(in, blanks), out) << testing::PrintToString(in);
}

}  // namespace
}  // namespace tovrane
