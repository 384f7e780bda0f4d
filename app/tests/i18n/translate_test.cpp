// The back end's translation: which language a locale text reads, what happens to arguments
// and to messages that are missing, and how a broken file falls back.
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::i18n {
namespace {

// Follows a translation from the locale text to the final string. A table of locales shows which
// ones read Spanish and which English, and parse_language_tag is checked by itself for what counts
// as a tag. The free translate() is tested on the application's real messages, while two_files
// builds small catalogues to show the order of fallback: the chosen language, then English, then
// the id itself. The last test calls translate() from several threads at once.
struct LocaleCase {
  std::string locale;
  std::string expected;  // the text of "tray-quit"
};

class LocaleTags : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTags, PickTheCatalogueOfTheirLanguage) {
  // "tray-quit" differs between the languages, so its text tells which one was read. The quotes in
  // the message keep an empty locale visible.
  EXPECT_EQ(translate(GetParam().locale, "tray-quit"), GetParam().expected) << "locale \"" << GetParam().locale << "\"";
}

// The whole text has to parse: "es-ES.UTF-8" starts like Spanish but reads English. The
// three-letter "spa" is not taken for "es" either.
INSTANTIATE_TEST_SUITE_P(
    Table, LocaleTags,
    ::testing::Values(
        // Spanish of any region or script reads es-ES.
        LocaleCase{"es", "Salir"}, LocaleCase{"es-ES", "Salir"}, LocaleCase{"es-MX", "Salir"},
        LocaleCase{"es_419", "Salir"}, LocaleCase{"es-Latn-ES", "Salir"}, LocaleCase{"ES", "Salir"},
        LocaleCase{"es_mx", "Salir"},
        // English of any region, every other language and every text that does not parse read en-US.
        LocaleCase{"en-US", "Quit"}, LocaleCase{"en-GB", "Quit"}, LocaleCase{"EN_us", "Quit"},
        LocaleCase{"fr-FR", "Quit"}, LocaleCase{"de", "Quit"}, LocaleCase{"zh-Hant-TW", "Quit"},
        LocaleCase{"und", "Quit"}, LocaleCase{"spa", "Quit"}, LocaleCase{"", "Quit"}, LocaleCase{"e", "Quit"},
        LocaleCase{"es ES", "Quit"}, LocaleCase{"es-ES.UTF-8", "Quit"}, LocaleCase{"en-US-u-ca-gregory", "Quit"},
        LocaleCase{"es-", "Quit"}, LocaleCase{"es--ES", "Quit"}, LocaleCase{"x-private", "Quit"}));

struct TagCase {
  std::string text;
  std::optional<std::string> canonical;  // none: does not parse
};

TEST(LanguageTag, ParsesIdentifiersInTheirCanonicalCasesAndRefusesTheRest) {
  // Language goes to lower case, script to title case, region to upper case, and "_" becomes "-".
  // Order counts too: "en-US-Latn" is refused because the script comes after the region.
  const std::vector<TagCase> cases = {
      {"es_mx", "es-MX"},         {"ZH-hant-tw", "zh-Hant-TW"}, {"es-419", "es-419"},   {"und", "und"},
      {"und-US", "und-US"},       {"sl-rozaj-biske", "sl-rozaj-biske"}, {"de-CH-1996", "de-CH-1996"},
      {"", std::nullopt},         {"e", std::nullopt},          {"en-", std::nullopt},  {"en--US", std::nullopt},
      {"Latn", std::nullopt},     {"en-US-Latn", std::nullopt}, {"en-u-ca", std::nullopt}, {"en US", std::nullopt},
      {"es-ES.UTF-8", std::nullopt}, {"abcdefghi", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tag = parse_language_tag(c.text);
    // Stops the test on a mismatch, so canonical surely holds a value when it is read below.
    ASSERT_EQ(tag.has_value(), c.canonical.has_value()) << c.text;
    if (tag) {
      EXPECT_EQ(tag->text(), *c.canonical) << c.text;
    }
  }
  // "und" is a valid tag, but it leaves the language empty.
  EXPECT_FALSE(parse_language_tag("und")->language.has_value());
}

TEST(Translate, ArgumentsAreInsertedAsTheyAreWithoutIsolationMarks) {
  const std::string text = translate("es-ES", "tray-update-available", {{"version", "1.14.0-beta.2"}});
  EXPECT_EQ(text, "Actualización Disponible 1.14.0-beta.2");
  // The formatter wraps a value that stands beside text in these two marks; translate() has to
  // take them out again.
  EXPECT_EQ(text.find("\xE2\x81\xA8"), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x81\xA9"), std::string::npos);
  // Digits are not grouped; marks inside a value go too; the later of two values wins; an unused
  // argument changes nothing.
  EXPECT_EQ(translate("en-US", "tray-gamification-summary",
                      {{"streak", "1"}, {"best", "10000"}, {"rate", "\xE2\x81\xA8" "85\xE2\x81\xA9"}, {"streak", "3"},
                       {"unused", "x"}}),
            "Streak: 3 \xC2\xB7 Best: 10000 \xC2\xB7 Week: 85%");
}

TEST(Translate, AMissingVariableKeepsTheTextWithTheVariableInBraces) {
  EXPECT_EQ(translate("en-US", "tray-next-short"), "Next short break: {$mmss}");
  // The message asks for time, so a value given under mmss does not fill it.
  EXPECT_EQ(translate("es-ES", "tray-clock-out", {{"mmss", "00:10"}}), "Fin de jornada en: {$time}");
}

TEST(Translate, AnUnknownIdComesBackUnchangedCaseSensitively) {
  // The real id is "tray-quit"; with a capital T it matches nothing in either language.
  EXPECT_EQ(translate("es-ES", "Tray-quit", {{"x", "1"}}), "Tray-quit");
  EXPECT_EQ(translate("en-US", "no such message \xF0\x9F\x8E\xA5"), "no such message \xF0\x9F\x8E\xA5");
}

// A catalogue of hand-made files shows the fallbacks between files.
Catalogue two_files(std::string_view en, std::string_view es) {
  // The parameters come English first, the list Spanish first; swapping them would turn the
  // fallback tests round.
  return Catalogue({{"es-ES/core.ftl", es}, {"en-US/core.ftl", en}});
}

TEST(Translate, AMessageMissingInSpanishReadsEnglish) {
  const Catalogue c = two_files("only-en = Only English\nboth = Both\n", "both = Ambos\n");
  EXPECT_EQ(c.translate("es-ES", "only-en"), "Only English");
  EXPECT_EQ(c.translate("es-AR", "both"), "Ambos");
}

TEST(Translate, AFileWithOneSyntaxErrorSilencesItsWholeLanguage) {
  const Catalogue broken_es = two_files("a = A\nb = B\n", "a = AA\nb = { -term }\n");
  EXPECT_FALSE(broken_es.errors("es-ES/core.ftl").empty());
  // "a = AA" is well formed, but the error on the next line drops the whole Spanish file, so
  // English answers.
  EXPECT_EQ(broken_es.translate("es-ES", "a"), "A");
  const Catalogue broken_en = two_files("a = A\n}\n", "b = BB\n");
  EXPECT_EQ(broken_en.translate("en-US", "a"), "a");
  // Spanish has no "a" and the English file is dropped for its stray brace, so only the id is
  // left. "b" below shows that Spanish still works.
  EXPECT_EQ(broken_en.translate("es-ES", "a"), "a");
  EXPECT_EQ(broken_en.translate("es-ES", "b"), "BB");
}

TEST(Translate, ResourcesAreFoundByExactPathWithBackslashesAsSlashes) {
  const Catalogue c = two_files("a = A\n", "a = AA\n");
  EXPECT_TRUE(c.find_resource("es-ES\\core.ftl").has_value());
  EXPECT_FALSE(c.find_resource("es-es/core.ftl").has_value());
  // The lookup by path does not fall back by language, although translate() reads es-ES for es-MX.
  EXPECT_FALSE(c.find_resource("es-MX/core.ftl").has_value());
}

TEST(Translate, SafeFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it while the threads run; wrong is shared by reference
    // and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The parity switches language on each call, and at the same i neighbouring threads ask
        // for different ones.
        const bool spanish = (t + i) % 2 == 0;
        if (translate(spanish ? "es" : "en", "tray-settings") != (spanish ? "Ajustes" : "Settings")) ++wrong;
      }
    });
  }
  // Joined before the count is read; destroying a thread that is still joinable would end the
  // program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tovrane::i18n
