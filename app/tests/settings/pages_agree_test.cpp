// The pages keep their own list of languages and their own settings defaults; these read the
// pages' files and hold them to the back end's, so neither side can gain a language or change a
// default alone.
#include "settings/languages.h"
#include "settings/settings.h"
#include "settings/settings_json.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace tovrane::settings {
namespace {

// The build names the checkout; __FILE__ may be relative to a build folder under a compiler cache.
std::filesystem::path source_dir() { return TOVRANE_SOURCE_DIR; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PagesAgree, OnTheSupportedLanguagesAndTheirFiles) {
  const std::string source = read_file(source_dir() / "web/src/lib/languages.ts");
  ASSERT_FALSE(source.empty());
  std::vector<std::string> page_tags;
  const std::regex tag_re(R"(\btag:\s*'([^']*)')");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), tag_re); it != std::sregex_iterator(); ++it) {
    page_tags.push_back((*it)[1].str());
  }
  const std::vector<std::string> ours(std::begin(kSupportedLocales), std::end(kSupportedLocales));
  EXPECT_EQ(page_tags, ours) << "same tags in the same order: the first is the fallback on both sides";

  for (const std::string& tag : ours) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(std::filesystem::is_regular_file(source_dir() / "web/src/locales" / (tag + ".json")));
    EXPECT_TRUE(std::filesystem::is_regular_file(source_dir() / "app/i18n" / tag / "core.ftl"));
  }
}

TEST(PagesAgree, OnTheDefaultSettingsFieldForField) {
  // The pages' test of normalizeAppSettings({}) reads the same file.
  const std::string fixture = read_file(source_dir() / "web/src/lib/testing/default-settings.json");
  ASSERT_FALSE(fixture.empty());
  auto env = test::english_system();
  const auto ours = nlohmann::ordered_json::parse(write_settings_pretty(default_app_settings()));
  const auto pages = nlohmann::ordered_json::parse(fixture);
  ASSERT_EQ(pages.size(), kAppSettingsFieldCount);
  EXPECT_EQ(pages, ours) << "keys in the same order, values of the same JSON type";
  EXPECT_EQ(pages["locale"], std::string(kFallbackLocale));
}

TEST(SupportedLocale, ForATextOrACode) {
  struct Case {
    std::string_view text;
    std::string_view locale;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"es", "es-ES"}, {"ES_mx.UTF-8", "es-ES"}, {"Español", "es-ES"}, {"en-GB", "en-US"},
           {"EN", "en-US"}, {"fr-FR", "en-US"}, {"e", "en-US"}, {"", "en-US"}, {" es", "en-US"}}) {
    EXPECT_EQ(supported_locale_for(c.text), c.locale) << c.text;
  }
  EXPECT_EQ(supported_locale_for_code("es"), "es-ES");
  EXPECT_EQ(supported_locale_for_code("en"), "en-US");
  for (std::string_view code : {"ES", "est", "e", "", "es-ES"}) EXPECT_EQ(supported_locale_for_code(code), std::nullopt) << code;
  EXPECT_TRUE(is_supported_locale("es-ES"));
  for (std::string_view tag : {"es-es", " es-ES", "es", "fr-FR"}) EXPECT_FALSE(is_supported_locale(tag)) << tag;
}

TEST(LanguageTag, OnlyTheShapeOfATagPasses) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    bool tag;
  };
  for (const Case& c : std::initializer_list<Case>{
           // Every tag the program ships, and others of every shape.
           {"en-US", true}, {"es-ES", true}, {"xx", true}, {"es", true}, {"ES-es", true}, {"ast", true},
           {"es-419", true}, {"zh-Hant-TW", true}, {"sr-Latn", true}, {"zh-yue-HK", true}, {"de-CH-1996", true},
           {"sl-rozaj-biske", true}, {"en-US-u-ca-gregory-nu-latn", true}, {"en-a-bbb-x-a-ccc", true},
           {"x-whatever", true}, {"en-x-1", true}, {"qaa-Qaaa-QM-x-southern", true}, {"abcdefgh", true},
           // Empty, blank, other separators, stray hyphens.
           {"", false}, {" ", false}, {" en-US", false}, {"en-US ", false}, {"en_US", false}, {"en.US", false},
           {"-en", false}, {"en-", false}, {"en--US", false}, {"en US", false},
           // A NUL, a control, a letter outside ASCII, markup, a path.
           {"en-US\0x"sv, false}, {"en\n", false}, {"\0"sv, false}, {"en-\xc3\xa9", false}, {"Espa\xc3\xb1ol", false},
           {"<script>", false}, {"../../etc", false},
           // Subtags of the wrong size or kind.
           {"e", false}, {"abcdefghi", false}, {"1234", false}, {"en-US-1", false}, {"en-a", false}, {"en-a-x-b", false},
           {"x", false}, {"en-x", false}, {"en-US-abcdefghi", false}, {"en-Latn-US-Cyrl", false},
           {std::string_view("eeeeeeeee"), false}}) {
    EXPECT_EQ(is_language_tag(c.text), c.tag) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tovrane::settings
